// The splitter of the mailer's parameter string, over any text: the arguments it gives, quoted
// back as a Windows program expects them, split into the same arguments again.
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "report/expirymail.h"

namespace {

// The usual quoting for a Windows command line: bare when nothing needs quoting, else in double
// quotes with backslashes doubled before a quote or the closing quote, and quotes escaped.
QString quoted(const QString &argument) {
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
        !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('"')))
        return argument;
    QString out(QLatin1Char('"'));
    int slashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            out += QString(2 * slashes + 1, QLatin1Char('\\')) + c;
        } else {
            out += QString(slashes, QLatin1Char('\\')) + c;
        }
        slashes = 0;
    }
    out += QString(2 * slashes, QLatin1Char('\\')) + QLatin1Char('"');
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList arguments = splitWindowsCommandLine(line);
    QStringList requoted;
    for (const QString &argument : arguments) requoted.append(quoted(argument));
    const QStringList again = splitWindowsCommandLine(requoted.join(QLatin1Char(' ')));
    if (again != arguments) {
        fprintf(stderr, "fuzz_commandline: %d arguments became %d when quoted back\n",
                int(arguments.size()), int(again.size()));
        abort();
    }
    return 0;
}
