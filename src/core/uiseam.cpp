#include "core/uiseam.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <cstdio>

#include "core/childsignals.h"
#include "core/termination.h"

namespace uiseam {
namespace {

// The program's own backend: real dialogs, real clock, real processes.
// A message or question is answered with the ordinary pointer, also when it comes up while
// the program shows the hourglass.
class PlainCursor {
public:
    PlainCursor() : m_busy(QGuiApplication::overrideCursor() != nullptr) {
        if (m_busy) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~PlainCursor() {
        if (m_busy) QGuiApplication::restoreOverrideCursor();
    }

private:
    bool m_busy;
};

class QtBackend final : public Backend {
public:
    void message(const QString &text, const QString &caption) override {
        const PlainCursor plain;
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }
    bool question(const QString &text, const QString &caption) override {
        const PlainCursor plain;
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        return box.exec() == QMessageBox::Yes;
    }
    int runModal(QDialog *dialog) override { return dialog->exec(); }
    QString saveFileName(QWidget *parent, const FileDialogRequest &request) override {
        QFileDialog dialog(parent, request.caption, request.directory, request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(request.defaultSuffix);
        // The overwrite question belongs to the caller (the Excel export asks its own).
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().constFirst();
    }
    QString openFileName(QWidget *parent, const FileDialogRequest &request) override {
        QFileDialog dialog(parent, request.caption, request.directory, request.filter);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().constFirst();
    }
    bool openFile(const QString &path) override {
        const EndSignalsForChildren forChildren;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        // The desktop opener reports success as soon as it starts, also when no application
        // is set up for the file's type: ask it first whether there is one.
        QProcess query;
        query.start(QStringLiteral("xdg-mime"),
                    {QStringLiteral("query"), QStringLiteral("filetype"), path});
        if (query.waitForFinished(3000) && query.exitCode() == 0) {
            const QString type = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
            QProcess handler;
            handler.start(QStringLiteral("xdg-mime"),
                          {QStringLiteral("query"), QStringLiteral("default"), type});
            if (handler.waitForFinished(3000) && handler.exitCode() == 0 &&
                handler.readAllStandardOutput().trimmed().isEmpty())
                return false;
        }
#endif
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    ProgramRun runProgram(const QString &program, const QStringList &arguments,
                          int timeoutMs) override {
        ProgramRun run;
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        {
            const EndSignalsForChildren forChildren;  // the mailer can be ended as any program
            process.start(program, arguments);
            if (!process.waitForStarted(30000)) return run;
        }
        run.started = true;
        // Waited for in short slices: the program ends the wait when it is asked to end.
        QElapsedTimer waited;
        waited.start();
        while (!process.waitForFinished(200)) {
            if (process.state() == QProcess::NotRunning) break;
            if (waited.elapsed() >= timeoutMs || termination::requested()) {
                process.kill();
                process.waitForFinished(5000);
                return run;
            }
        }
        run.finished = true;
        if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
        return run;
    }
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory) override {
        const EndSignalsForChildren forChildren;
        return QProcess::startDetached(program, arguments, workingDirectory);
    }
    QDateTime now() override {
        return QDateTime::currentDateTime();
    }
    void sleepMs(int milliseconds) override {
        QThread::msleep(milliseconds);
    }
};

QtBackend &ownBackend() {
    static QtBackend instance;
    return instance;
}

Backend *current = nullptr;

}  // namespace

Backend &backend() {
    return current ? *current : ownBackend();
}
void setBackend(Backend *replacement) {
    current = replacement;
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
int runModal(QDialog *dialog) {
    if (termination::requested()) return QDialog::Rejected;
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
