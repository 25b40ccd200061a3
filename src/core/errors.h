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

// What a failed database call means for whoever decides what to do next. Decided once, where
// the error is made from the engine's report; policies ask this, never the engine's code.
enum class DbErrorKind {
    Other,
    ConnectionLost,  // the network, a shutdown, or the server ending the attachment
    LockConflict,    // another transaction changed the row first (update conflict, deadlock)
    UniqueClash,     // a primary or unique key already taken
    WaitLimit,       // cut off at the wait limit (data/waitlimit.h)
};

// A database statement or connection failed; the message is the database's own.
class DbError : public QuilletError {
public:
    // nativeCode is the engine's own code, kept as detail only.
    DbError(const QString &message, const QString &nativeCode,
            DbErrorKind kind = DbErrorKind::Other);
    DbErrorKind kind() const { return m_kind; }
    const QString &nativeCode() const { return m_nativeCode; }

private:
    QString m_nativeCode;
    DbErrorKind m_kind;
};

// Text of any exception, for showing it.
QString errorText(const std::exception &error);

// Runs a handler's body; an error that escapes it is shown in a message box (empty caption) and
// the program goes on. Qt must never see an exception leave a slot.
void runGuarded(const std::function<void()> &body);
