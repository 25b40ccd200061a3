#pragma once

#include <QString>
#include <QStringList>

class ColumnGrid;

// The hand-off of the expired list to the mailer in the unattended run.

// The mailer beside the program: smtpmailer.exe on Windows, smtpmailer elsewhere.
QString mailerProgram();

// The recipients part of the parameter string: the run's words from the third on, joined by
// blanks, so that several words give what one argument holding them gives. The mailer splits
// them and expands list names.
QString mailerRecipients(const QStringList &words);

// The mailer's parameter string: "-AUTO ", the run's third argument as received, then
// ' Training_report "please find the training attached" "' and the list file's path and '"';
// then ' -AND "' path '"' for each further file.
QString mailerParameters(const QString &thirdArgument, const QString &listFile,
                         const QStringList &furtherFiles = {});

// Splits a parameter string into arguments as a Windows program's start-up code does: blanks
// and tabs separate arguments; double quotes group and are removed; within quotes a doubled
// quote is one quote; backslashes are literal except before a quote, where 2n of them give n and
// the quote acts as a quote, 2n+1 give n and a literal quote.
QStringList splitWindowsCommandLine(const QString &parameters);

enum class ExpiryMailOutcome {
    NothingExpired,    // only the header row (in each list): no file written, no mailer started
    MailAccepted,      // expire.csv written, the mailer ended with exit code 0
    MailerNotStarted,  // expire.csv written, but the mailer could not be started
    MailerFailed,      // the mailer ended with another exit code (the mail was not accepted)
    MailerTimedOut,    // the mailer was still running at the time limit and was stopped
};

// How long the mailer may take to hand the list to the mail server.
inline constexpr int kMailerTimeoutMs = 5 * 60 * 1000;

// With at least one expired line: writes the list to listFile as the grids' CSV export (under
// a temporary name, then renamed, so it never shows half-written), runs the mailer on it and
// waits for it, at most kMailerTimeoutMs; its exit code tells whether the mail was accepted.
// Throws QuilletError when the list file cannot be written. exitCode receives the mailer's;
// mailerSaid what it wrote to smtpmailer.log meanwhile (its recipients, or why it failed),
// without its date and time, lines joined by "; ".
ExpiryMailOutcome wpMailExpired(const ColumnGrid &grdExpire, const QString &listFile,
                                const QString &thirdArgument, int *exitCode = nullptr,
                                QString *mailerSaid = nullptr);

// The same with the list of those expiring soon beside it (warndays on): when either list has
// a line, both are written, the expiring one to expiringFile, and mailed together, the
// expired list first.
ExpiryMailOutcome wpMailExpired(const ColumnGrid &grdExpire, const QString &listFile,
                                const ColumnGrid &grdExpiring, const QString &expiringFile,
                                const QString &thirdArgument, int *exitCode = nullptr,
                                QString *mailerSaid = nullptr);
