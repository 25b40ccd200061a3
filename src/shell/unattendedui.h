#pragma once

#include <QString>

#include "core/uiseam.h"

// The UI seam of a run without a person: nothing waits. A message is written to standard
// error and appended, with date and time, to the log file; a question is answered No and a
// dialog is cancelled, both logged. Starting programs, the clock and sleeping go on through
// the backend that was in place. Installs itself while it lives.
class UnattendedUi final : public uiseam::Backend {
public:
    explicit UnattendedUi(QString logFile);
    ~UnattendedUi() override;
    UnattendedUi(const UnattendedUi &) = delete;
    UnattendedUi &operator=(const UnattendedUi &) = delete;

    // Writes one line to standard error and the log.
    void log(const QString &text) const;

    void message(const QString &text, const QString &caption) override;
    bool question(const QString &text, const QString &caption) override;
    int runModal(QDialog *dialog) override;
    QString saveFileName(QWidget *parent, const uiseam::FileDialogRequest &request) override;
    QString openFileName(QWidget *parent, const uiseam::FileDialogRequest &request) override;
    bool openFile(const QString &path) override;
    uiseam::ProgramRun runProgram(const QString &program, const QStringList &arguments,
                                  int timeoutMs) override;
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory) override;
    QDateTime now() override;
    void sleepMs(int milliseconds) override;
    void note(const QString &text) override { log(text); }

private:
    QString noFileChosen(const uiseam::FileDialogRequest &request) const;

    QString m_logFile;
    uiseam::Backend &m_inner;
};
