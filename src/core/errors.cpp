/*
 * Builds the program's exceptions and, through runGuarded, turns a std::exception that escapes a
 * handler into a message on screen.
 */
#include "core/errors.h"

#include "core/uiseam.h"

QuilletError::QuilletError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

DbError::DbError(const QString &message, const QString &nativeCode, DbErrorKind kind)
    : QuilletError(message), m_nativeCode(nativeCode), m_kind(kind) {}

QString errorText(const std::exception &error) {
    // Own errors return their stored QString, since what() holds it as UTF-8, which the local
    // 8-bit decoding below could misread.
    if (auto *own = dynamic_cast<const QuilletError *>(&error)) return own->message();
    return QString::fromLocal8Bit(error.what());
}

void runGuarded(const std::function<void()> &body) {
    try {
        body();
    } catch (const std::exception &error) {
        uiseam::showMessage(errorText(error));
    }
}
