#pragma once

#include <QDate>
#include <QWidget>

class QCalendarWidget;
class QLineEdit;
class QToolButton;

// A date typed as dd/mm/yyyy, or picked from a calendar. What is typed is kept exactly as
// typed: a text that names no real date (31/02/2026) reads as an invalid date, never as a
// nearby one, so the form can refuse it.
class DatePicker : public QWidget {
    Q_OBJECT
public:
    explicit DatePicker(QWidget *parent = nullptr);

    void setDate(const QDate &date);
    // Invalid unless the text is a real date written day, month, year.
    QDate date() const;
    QString text() const;
    QLineEdit *lineEdit() const { return m_edit; }

    static QDate parse(const QString &text);

signals:
    // The text now names this (valid) date: typed, picked or set.
    void dateChanged(const QDate &date);

private:
    void showCalendar();

    QLineEdit *m_edit;
    QToolButton *m_button;
};
