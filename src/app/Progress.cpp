/*
 * Builds a small window with a message line and a bar from 0 to 100, and moves the bar on by one
 * per call. A long job calls stepIt() between items. That call can throw, so the job must be in a
 * state it can leave there.
 */
#include "app/Progress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include "app/errors.h"
#include "app/termination.h"

TfrmProgress::TfrmProgress(QWidget *parent) : TfrmBasDialog(parent) {
    resize(673, 157);
    cmdOK->hide();
    cmdCancel->hide();
    lblMessage = new QLabel(this);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    lblMessage->setFont(font);
    lblMessage->setGeometry(24, 47, 625, 24);
    Meter = new QProgressBar(this);
    Meter->setGeometry(32, 81, 633, 33);
    Meter->setTextVisible(false);
    Meter->setRange(0, 100);
    Meter->setValue(0);
    FormCreate();
    lblMessage->clear();
}

void TfrmProgress::stepIt() {
    if (Meter->value() < Meter->maximum()) Meter->setValue(Meter->value() + 1);
    // Lets the window repaint while the caller's loop holds the thread; other slots can run inside
    // this call.
    QCoreApplication::processEvents();
    // A long run stops between two items when the system ends the program.
    if (termination::requested())
        throw QuilletError(
            QStringLiteral("Quillet was asked to end; the work in progress "
                           "stopped before it was complete."));
}
