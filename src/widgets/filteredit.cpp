/*
 * A line edit that reports a plain Down as a signal and keeps Enter to itself.
 */
#include "widgets/filteredit.h"

#include <QKeyEvent>

FilterEdit::FilterEdit(QWidget *parent) : QLineEdit(parent) {
    setPlaceholderText(QStringLiteral("Filter"));
}

void FilterEdit::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit downPressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
    // Must follow the base call, which leaves Enter ignored.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
}
