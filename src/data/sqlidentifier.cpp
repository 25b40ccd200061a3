/*
 * Checks names against a fixed rule before they are put into SQL text, where they cannot be bound
 * as parameters; requireIdentifier turns a refusal into an exception.
 */
#include "data/sqlidentifier.h"

#include "core/errors.h"

namespace {
// Firebird 3 limits identifiers to 31 bytes.
constexpr int kMaxIdentifierLength = 31;

// QChar::isLetter would also accept accented letters. With ASCII alone each character is one byte,
// so size() can be held against the byte limit.
bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}
bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
}  // namespace

bool isPlainIdentifier(const QString &name) {
    // The empty test comes first because name[0] is read next.
    if (name.isEmpty() || name.size() > kMaxIdentifierLength) return false;
    if (!isAsciiLetter(name[0])) return false;
    for (QChar c : name)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != QLatin1Char('_') && c != QLatin1Char('$'))
            return false;
    return true;
}

QString requireIdentifier(const QString &name, const QString &source) {
    if (!isPlainIdentifier(name))
        throw QuilletError(QStringLiteral("%1 holds \"%2\", which is not a plain column name. "
                                          "Please ask IT to correct it.")
                               .arg(source, name));
    return name;
}
