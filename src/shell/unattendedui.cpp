/*
 * Stands in for the interactive UI backend: the constructor puts this object in its place and the
 * destructor puts the old one back. Requests that need a person end in log() and return a refusal
 * at once, while programs, clock and sleep are forwarded to the saved backend. That backend is
 * held by reference, so it must outlive this object, and nested replacements must end in reverse
 * order.
 */
#include "shell/unattendedui.h"

#include <QDialog>
#include <QFile>
#include <cstdio>

UnattendedUi::UnattendedUi(QString logFile)
    : m_logFile(std::move(logFile)), m_inner(uiseam::backend()) {
    // The member initialiser has already saved the current backend; read after this call, it would
    // be this object, and forwarded calls would recurse.
    uiseam::setBackend(this);
}

UnattendedUi::~UnattendedUi() {
    uiseam::setBackend(&m_inner);  // back to what was there: the program's own, or a test's
}

void UnattendedUi::log(const QString &text) const {
    // Line breaks and runs of spaces become single spaces, so a message of several lines stays one
    // log entry.
    QString line = text.simplified();
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
    QFile file(m_logFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;  // said on stderr anyway
    // The time comes from the saved backend, so a replaced clock also dates the log.
    line = m_inner.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1String("  ") +
           line + QLatin1Char('\n');
    file.write(line.toUtf8());
}

void UnattendedUi::message(const QString &text, const QString &caption) {
    Q_UNUSED(caption);
    log(text);
}

bool UnattendedUi::question(const QString &text, const QString &caption) {
    Q_UNUSED(caption);
    log(text + QStringLiteral(" (nobody to answer: No)"));
    return false;
}

int UnattendedUi::runModal(QDialog *dialog) {
    log(QStringLiteral("The window \"%1\" was not shown: nobody is there to use it.")
            .arg(dialog->windowTitle()));
    // The dialog is never executed, so callers get the same result as from a cancel.
    return QDialog::Rejected;
}

QString UnattendedUi::noFileChosen(const uiseam::FileDialogRequest &request) const {
    log(QStringLiteral("No file was chosen for \"%1\": nobody is there to choose.")
            .arg(request.caption));
    return QString();
}

QString UnattendedUi::saveFileName(QWidget *, const uiseam::FileDialogRequest &request) {
    return noFileChosen(request);
}

QString UnattendedUi::openFileName(QWidget *, const uiseam::FileDialogRequest &request) {
    return noFileChosen(request);
}

bool UnattendedUi::openFile(const QString &path) {
    log(QStringLiteral("The file %1 was not opened: nobody is there to look at it.").arg(path));
    return false;
}

bool UnattendedUi::startDetached(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory) {
    return m_inner.startDetached(program, arguments, workingDirectory);
}

uiseam::ProgramRun UnattendedUi::runProgram(const QString &program, const QStringList &arguments,
                                            int timeoutMs) {
    return m_inner.runProgram(program, arguments, timeoutMs);
}

QDateTime UnattendedUi::now() {
    return m_inner.now();
}

void UnattendedUi::sleepMs(int milliseconds) {
    m_inner.sleepMs(milliseconds);
}
