#pragma once

#include <QString>
#include <functional>
#include <stdexcept>

// The one error type of the program: carries a message meant for the person at the screen.
class QuilletError : public std::runtime_error {
public:
    explicit QuilletError(const QString &message);
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// A database statement or connection failed; the message is the database's own.
class DbError : public QuilletError {
public:
    DbError(const QString &message, const QString &nativeCode);
    const QString &nativeCode() const { return m_nativeCode; }

private:
    QString m_nativeCode;
};

// Text of any exception, for showing it.
QString errorText(const std::exception &error);

// Runs a handler's body; an error that escapes it is shown in a message box (empty caption) and
// the program goes on. Qt must never see an exception leave a slot.
void runGuarded(const std::function<void()> &body);
