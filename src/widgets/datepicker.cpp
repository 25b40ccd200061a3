/*
 * The text in the line edit is the single source of truth: typing, setDate and a calendar pick all
 * change that text, and date() parses it again on each call. Every change of text passes through
 * one textChanged handler, which announces the date when it parses.
 */
#include "widgets/datepicker.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

namespace {
constexpr char kFormat[] = "dd/MM/yyyy";
}

DatePicker::DatePicker(QWidget *parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_edit->setPlaceholderText(QStringLiteral("dd/mm/yyyy"));
    m_edit->setMaxLength(10);
    m_button->setText(QStringLiteral("..."));
    m_button->setToolTip(QStringLiteral("Pick a date"));
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    setFocusProxy(m_edit);
    connect(m_button, &QToolButton::clicked, this, &DatePicker::showCalendar);
    connect(m_edit, &QLineEdit::textChanged, this, [this] {
        const QDate now = date();
        if (now.isValid()) emit dateChanged(now);
    });
}

// An invalid date formats to an empty string, so passing one clears the field and no dateChanged
// follows.
void DatePicker::setDate(const QDate &date) {
    m_edit->setText(date.toString(QLatin1String(kFormat)));
}

QDate DatePicker::parse(const QString &text) {
    const QString trimmed = text.trimmed();
    QDate date = QDate::fromString(trimmed, QLatin1String(kFormat));
    // Second try for single digits: 5/3/2024 fails the two-digit pattern but reads here as 5 March
    // 2024.
    if (!date.isValid()) date = QDate::fromString(trimmed, QStringLiteral("d/M/yyyy"));
    return date;
}

QDate DatePicker::date() const {
    return parse(m_edit->text());
}

QString DatePicker::text() const {
    return m_edit->text();
}

void DatePicker::showCalendar() {
    QMenu popup(this);
    auto *calendar = new QCalendarWidget(&popup);
    if (date().isValid()) calendar->setSelectedDate(date());
    auto *action = new QWidgetAction(&popup);
    action->setDefaultWidget(calendar);
    popup.addAction(action);
    // Capturing popup by reference works because exec() below blocks until the menu closes, so
    // both outlive the connection.
    connect(calendar, &QCalendarWidget::clicked, &popup, [this, &popup](const QDate &picked) {
        setDate(picked);
        popup.close();
    });
    popup.exec(m_edit->mapToGlobal(QPoint(0, m_edit->height())));
}
