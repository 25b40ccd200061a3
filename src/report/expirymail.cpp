/*
 * Saves the expiry lists as CSV, runs the mailer on them and turns the result into an
 * ExpiryMailOutcome. Both wpMailExpired forms check for lines, write their files, build one
 * parameter string with mailerParameters and pass it to mailLists. That splits the string into
 * arguments, waits for the mailer, and reads what was added to its log during the run. The log's
 * size must therefore be taken before the start.
 */
#include "report/expirymail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/uglobal.h"
#include "core/uiseam.h"
#include "widgets/columngrid.h"
#include "widgets/gridexport.h"

QString mailerProgram() {
#ifdef Q_OS_WIN
    return programFile(QStringLiteral("smtpmailer.exe"));
#else
    return programFile(QStringLiteral("smtpmailer"));
#endif
}

QString mailerRecipients(const QStringList &words) {
    return words.join(QLatin1Char(' '));
}

// The third argument goes in unquoted, so its blanks separate recipients: "Desk a@x" becomes two
// arguments. The body and the paths are quoted because they may hold blanks; the mailer tells
// subject, body and attachment from the recipients by their position.
QString mailerParameters(const QString &thirdArgument, const QString &listFile,
                         const QStringList &furtherFiles) {
    QString parameters =
        QStringLiteral("-AUTO ") + thirdArgument +
        QStringLiteral(" Training_report \"please find the training attached\" \"") +
        QDir::toNativeSeparators(listFile) + QLatin1Char('"');
    for (const QString &file : furtherFiles)
        parameters +=
            QStringLiteral(" -AND \"") + QDir::toNativeSeparators(file) + QLatin1Char('"');
    return parameters;
}

QStringList splitWindowsCommandLine(const QString &parameters) {
    QStringList arguments;
    QString current;
    // inArgument is kept apart from current being empty, so that a pair of quotes with nothing
    // between them still counts as an argument.
    bool inArgument = false, quoted = false;
    const qsizetype size = parameters.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = parameters[i];
        if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (inArgument) arguments.append(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('\\')) {
            // Counts the whole run of backslashes first, as their meaning depends on what follows.
            // Three before a quote give one backslash and a literal quote; two give one backslash
            // and leave the quote for the next turn of the loop. Those in C:\out\expire.csv stay
            // as they are.
            qsizetype slashes = 0;
            while (i < size && parameters[i] == QLatin1Char('\\')) ++slashes, ++i;
            if (i < size && parameters[i] == QLatin1Char('"')) {
                current += QString(slashes / 2, QLatin1Char('\\'));
                if (slashes % 2) {
                    current += QLatin1Char('"');
                    ++i;
                }
                // An even count leaves the quote to act as a quote below.
            } else {
                current += QString(slashes, QLatin1Char('\\'));
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Both quotes are consumed and the quoted state stays on, so "a""b" gives a"b as one
            // argument.
            if (quoted && i + 1 < size && parameters[i + 1] == QLatin1Char('"')) {
                current += QLatin1Char('"');  // a doubled quote within quotes
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // The last argument has no blank after it to end it. A quote left open also ends here, with
    // the rest of the string in its argument.
    if (inArgument) arguments.append(current);
    return arguments;
}

namespace {

// Must name the same file the mailer appends to, which it keeps in its own program folder.
QString mailerLog() {
    return QFileInfo(mailerProgram()).absoluteDir().filePath(QStringLiteral("smtpmailer.log"));
}

qint64 logSize() {
    return QFileInfo(mailerLog()).size();  // 0 when there is none yet
}

// The lines the mailer added to its log since it had `from` bytes, without their date and time.
QString loggedSince(qint64 from) {
    QFile log(mailerLog());
    if (!log.open(QIODevice::ReadOnly)) return {};
    // A log now shorter than before cannot be the old one with lines added, so it is read from its
    // start.
    if (log.size() < from) from = 0;  // replaced meanwhile
    log.seek(from);
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\s+"));
    QStringList lines;
    // Bounded: the reason of one run is a line or two.
    for (const QByteArray &line : log.read(16 * 1024).split('\n')) {
        // Trimming comes first, so that the stamp stands at the very start where the pattern
        // expects it; it also drops a carriage return at the line's end.
        const QString text = QString::fromUtf8(line).trimmed().remove(stamp);
        if (!text.isEmpty()) lines.append(text);
    }
    return lines.join(QStringLiteral("; "));
}

ExpiryMailOutcome mailLists(const QString &parameters, int *exitCode, QString *mailerSaid) {
    // What the mailer says goes to smtpmailer.log; the part of this run is passed on.
    const qint64 logged = logSize();
    // Waited for: only its exit code tells whether the mail server took the list.
    const uiseam::ProgramRun run =
        uiseam::runProgram(mailerProgram(), splitWindowsCommandLine(parameters), kMailerTimeoutMs);
    // Set even when the mailer did not start or finish, so callers should go by the outcome first.
    if (exitCode) *exitCode = run.exitCode;
    if (mailerSaid) *mailerSaid = run.started ? loggedSince(logged) : QString();
    // The exit code is judged last, as it says something about the mail only once the mailer has
    // started and ended by itself.
    if (!run.started) return ExpiryMailOutcome::MailerNotStarted;
    if (!run.finished) return ExpiryMailOutcome::MailerTimedOut;
    return run.exitCode == 0 ? ExpiryMailOutcome::MailAccepted : ExpiryMailOutcome::MailerFailed;
}

}  // namespace

ExpiryMailOutcome wpMailExpired(const ColumnGrid &grdExpire, const QString &listFile,
                                const QString &thirdArgument, int *exitCode, QString *mailerSaid) {
    // Returns before anything is written; exitCode and mailerSaid keep what the caller had in
    // them.
    if (grdExpire.rowCount() <= 1) return ExpiryMailOutcome::NothingExpired;
    saveGridCsv(grdExpire, listFile);
    return mailLists(mailerParameters(thirdArgument, listFile), exitCode, mailerSaid);
}

ExpiryMailOutcome wpMailExpired(const ColumnGrid &grdExpire, const QString &listFile,
                                const ColumnGrid &grdExpiring, const QString &expiringFile,
                                const QString &thirdArgument, int *exitCode, QString *mailerSaid) {
    if (grdExpire.rowCount() <= 1 && grdExpiring.rowCount() <= 1)
        return ExpiryMailOutcome::NothingExpired;
    // Both files are written even if one list has just its header row: 1 row expired and 4
    // expiring still mail two attachments. They must be complete before the mailer starts, and a
    // throw here means it is not run.
    saveGridCsv(grdExpire, listFile);
    saveGridCsv(grdExpiring, expiringFile);
    return mailLists(mailerParameters(thirdArgument, listFile, {expiringFile}), exitCode,
                     mailerSaid);
}
