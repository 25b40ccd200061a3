/*
 * Passes what the program asks of a person or of the system to one replaceable backend. A
 * replacement set with setBackend comes first, then the program's own, then a PlainBackend made on
 * first use. Once an end is asked for, messages, questions, dialogs and starting or opening things
 * are answered here without reaching the backend, while runProgram, the clock, sleeping and notes
 * still go through. PlainBackend::runProgram therefore watches for the end itself while it waits.
 */
#include "core/uiseam.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cstdio>

#include "core/childsignals.h"
#include "core/termination.h"

namespace uiseam {

void PlainBackend::message(const QString &text, const QString &caption) {
    Q_UNUSED(caption);
    std::fprintf(stderr, "%s\n", qPrintable(text));
}
bool PlainBackend::question(const QString &text, const QString &caption) {
    message(text, caption);
    return false;
}
int PlainBackend::runModal(QDialog *dialog) {
    Q_UNUSED(dialog);
    return kRejected;
}
QString PlainBackend::saveFileName(QWidget *parent, const FileDialogRequest &request) {
    Q_UNUSED(parent);
    Q_UNUSED(request);
    return QString();
}
QString PlainBackend::openFileName(QWidget *parent, const FileDialogRequest &request) {
    Q_UNUSED(parent);
    Q_UNUSED(request);
    return QString();
}
bool PlainBackend::openFile(const QString &path) {
    Q_UNUSED(path);
    return false;
}
ProgramRun PlainBackend::runProgram(const QString &program, const QStringList &arguments,
                                    int timeoutMs) {
    ProgramRun run;
    QProcess process;
    // The child writes straight to this program's own output and error streams, so nothing has to
    // be read from it while waiting.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    {
        const EndSignalsForChildren forChildren;  // the mailer can be ended as any program
        process.start(program, arguments);
        // Returns with the defaults: not started, not finished, exit code -1.
        if (!process.waitForStarted(30000)) return run;
    }
    run.started = true;
    // Waited for in short slices: the program ends the wait when it is asked to end.
    QElapsedTimer waited;
    waited.start();
    while (!process.waitForFinished(200)) {
        // waitForFinished also returns false for a process that has already ended, for instance
        // while its start was awaited. Without this test a quick program would be waited for until
        // the limit and reported as stopped.
        if (process.state() == QProcess::NotRunning) break;
        // Looked at once per slice, so the stop can come about 200 ms after the limit. A negative
        // limit stops the program after the first slice instead of waiting for ever.
        if (waited.elapsed() >= timeoutMs || termination::requested()) {
            process.kill();
            // Gives the killed process time to go before the QProcess is destroyed; the result
            // says started but not finished.
            process.waitForFinished(5000);
            return run;
        }
    }
    run.finished = true;
    // A crash leaves the exit code at -1 although finished is true.
    if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
    return run;
}
bool PlainBackend::startDetached(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory) {
    const EndSignalsForChildren forChildren;
    return QProcess::startDetached(program, arguments, workingDirectory);
}
QDateTime PlainBackend::now() {
    return QDateTime::currentDateTime();
}
void PlainBackend::sleepMs(int milliseconds) {
    QThread::msleep(milliseconds);
}

namespace {

// Plain null pointers, set before any start-up code runs, so a backend registered during start-up
// is not wiped afterwards.
Backend *own = nullptr;
Backend *current = nullptr;

PlainBackend &plainBackend() {
    static PlainBackend instance;
    return instance;
}

}  // namespace

Backend &backend() {
    if (current) return *current;
    return own ? *own : plainBackend();
}
void setBackend(Backend *replacement) {
    current = replacement;
}
void setOwnBackend(Backend *replacement) {
    own = replacement;
}

// Once the program is ending nobody answers: a message goes to standard error, a question
// is No, a dialog is cancelled, nothing is opened or started.
void showMessage(const QString &text, const QString &caption) {
    if (termination::requested()) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return;
    }
    backend().message(text, caption);
}
bool askYesNo(const QString &text, const QString &caption) {
    if (termination::requested()) return false;
    return backend().question(text, caption);
}
bool askYesNoDefaultNo(const QString &text, const QString &caption) {
    if (termination::requested()) return false;
    return backend().questionNoByDefault(text, caption);
}
int runModal(QDialog *dialog) {
    if (termination::requested()) return kRejected;
    return backend().runModal(dialog);
}
QString saveFileName(QWidget *parent, const FileDialogRequest &request) {
    if (termination::requested()) return QString();
    return backend().saveFileName(parent, request);
}
QString openFileName(QWidget *parent, const FileDialogRequest &request) {
    if (termination::requested()) return QString();
    return backend().openFileName(parent, request);
}
bool openFile(const QString &path) {
    if (termination::requested()) return false;
    return backend().openFile(path);
}
bool startDetached(const QString &program, const QStringList &arguments,
                   const QString &workingDirectory) {
    if (termination::requested()) return false;
    return backend().startDetached(program, arguments, workingDirectory);
}
ProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs) {
    return backend().runProgram(program, arguments, timeoutMs);
}

QDateTime now() {
    return backend().now();
}
void sleepMs(int milliseconds) {
    backend().sleepMs(milliseconds);
}

void note(const QString &text) {
    backend().note(text);
}

}  // namespace uiseam
