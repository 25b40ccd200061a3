#include "shell/startup.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <memory>
#include <optional>

#include "core/errors.h"
#include "core/termination.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/dMain.h"
#include "report/expirymail.h"
#include "report/fmatrix.h"
#include "shell/flogin.h"
#include "shell/signalwatch.h"
#include "shell/unattendedui.h"
#include "signoff/signerimages.h"

RunMode runModeFor(const QString &argument1) {
    const QString mode = argument1.toUpper();
    if (mode == QLatin1String("-EMAIL")) return RunMode::Email;
    if (mode == QLatin1String("-EMAILSYNCH")) return RunMode::EmailSynch;
    return RunMode::Interactive;
}

Startup::Startup(QStringList arguments) : m_arguments(std::move(arguments)) {}

QString Startup::argument(int position) const {
    return m_arguments.value(position);
}

int Startup::run() {
    // A system signal ends the run as closing its last window would, from the first message on.
    const SignalWatch signalWatch;
    // Nothing reads config.ini before this.
    gsIniFile = programFile(QStringLiteral("config.ini"));
    const RunMode mode = runModeFor(argument(1));
    // Nobody is there in an unattended run: messages go to standard error and the log.
    std::optional<UnattendedUi> unattendedUi;
    if (mode != RunMode::Interactive)
        unattendedUi.emplace(programFile(QLatin1String(kUnattendedLogFile)));

    // Signatures and the record page are scratch files in the program folder: two interactive
    // copies on one folder would sign with each other's images. The lock goes with the process,
    // also when it dies. A scheduled run uses none of them and shares the working database with
    // the window (the engine runs shared, data/embeddedengine.h); its synchronisation takes its
    // turn with the window's through the working database's own lock (data/synclock.h).
    QLockFile folderLock(programFile(QLatin1String(kFolderLockFile)));
    folderLock.setStaleLockTime(0);
    if (mode == RunMode::Interactive && !folderLock.tryLock(0) &&
        folderLock.error() == QLockFile::LockFailedError) {
        uiseam::showMessage(QStringLiteral("Quillet is already running from this folder (%1). "
                                           "Please use the Quillet window that is open, or close "
                                           "it before starting Quillet again.")
                                .arg(QDir::toNativeSeparators(programFolder())));
        return 1;
    }
    if (mode == RunMode::Interactive) removeSignatureScratch();

    // Created first and freed last: every form may use the connections it owns.
    auto dataModule = std::make_unique<TdmMain>();
    try {
        dataModule->DataModuleCreate();
    } catch (const std::exception &error) {
        // The program goes on offline; the login reports its own database errors.
        uiseam::showMessage(errorText(error));
    }

    const int result = mode == RunMode::Interactive ? runInteractive() : runUnattended(mode);
    dataModule.reset();
    if (mode == RunMode::Interactive) removeSignatureScratch();
    if (termination::requested()) return 128 + termination::signalNumber();
    return result;
}

int Startup::runInteractive() {
    if (termination::requested()) return 0;  // asked to end while the start-up was still busy
    auto login = std::make_unique<TfrmLogin>(m_arguments);
    // The login ends the run however it closes; it may be hidden by then (while the workspace
    // was open), so closing it would not count as closing the last window.
    QObject::connect(login.get(), &QDialog::finished, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    login->show();
    const int result = QApplication::exec();
    login.reset();  // the login dialog goes before the data module
    return result;
}

int Startup::runUnattended(RunMode mode) {
    gsExpireFile = programFile(QStringLiteral("expire.csv"));
    std::unique_ptr<TfrmMatrix> report;
    bool synchronised = true;
    try {
        // A user code that names no user leaves the report unrestricted.
        dmMain->wfSetLogin(argument(2));
        // A record file that could not be filed was logged; the report then runs on the working
        // copy as it stands, and the exit code says the run did not do all it should.
        if (mode == RunMode::EmailSynch) synchronised = dmMain->wpGetInfo();
        report = std::make_unique<TfrmMatrix>();  // never shown
        // What "Run Report" does, with its errors reaching this run instead of a message box.
        report->cmdFinishClick();
        int mailerExit = -1;
        QString mailerSaid;
        // Every word after the user code names recipients.
        const QString recipients = mailerRecipients(m_arguments.mid(3));
        // With warnings on, those expiring soon go out beside the expired list.
        const ExpiryMailOutcome outcome =
            report->grdExpiring
                ? wpMailExpired(*report->grdExpire, gsExpireFile, *report->grdExpiring,
                                programFile(QStringLiteral("expiring.csv")), recipients,
                                &mailerExit, &mailerSaid)
                : wpMailExpired(*report->grdExpire, gsExpireFile, recipients, &mailerExit,
                                &mailerSaid);
        report.reset();
        const QString list = QDir::toNativeSeparators(gsExpireFile);
        const QString mailer = QDir::toNativeSeparators(mailerProgram());
        // Why it failed, or to whom it went: the mailer's own words, from its log.
        const QString mailerReason =
            mailerSaid.isEmpty()
                ? QStringLiteral("Its reason is in smtpmailer.log beside the program.")
                : QStringLiteral("smtpmailer: %1").arg(mailerSaid);
        switch (outcome) {
            case ExpiryMailOutcome::NothingExpired:
                break;
            case ExpiryMailOutcome::MailAccepted:
                // Lists expand in the mailer, so only it knows the addresses used.
                if (!mailerSaid.isEmpty())
                    uiseam::note(QStringLiteral("The expired list (%1) was mailed. smtpmailer: %2")
                                     .arg(list, mailerSaid));
                break;
            case ExpiryMailOutcome::MailerNotStarted:
                uiseam::showMessage(
                    QStringLiteral("The expired list was written to %1, but the mailer "
                                   "%2 could not be started.")
                        .arg(list, mailer));
                return 1;
            case ExpiryMailOutcome::MailerFailed:
                if (mailerExit < 0) {
                    uiseam::showMessage(QStringLiteral("The expired list (%1) was not sent: the "
                                                       "mailer %2 ended abnormally.")
                                            .arg(list, mailer));
                    return 1;
                }
                uiseam::showMessage(
                    QStringLiteral("The expired list (%1) was not sent: the mailer %2 "
                                   "ended with exit code %3. %4")
                        .arg(list, mailer, QString::number(mailerExit), mailerReason));
                return 1;
            case ExpiryMailOutcome::MailerTimedOut:
                uiseam::showMessage(
                    QStringLiteral("The expired list (%1) was not sent: the mailer %2 "
                                   "was still running after %3 minutes and was "
                                   "stopped. %4")
                        .arg(list, mailer, QString::number(kMailerTimeoutMs / 60000),
                             mailerReason));
                return 1;
        }
    } catch (const std::exception &error) {
        report.reset();
        uiseam::showMessage(errorText(error));
        return 1;  // the scheduler learns that the run did not do its work
    }
    return synchronised ? 0 : 1;
}
