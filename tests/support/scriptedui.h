#pragma once

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <functional>

#include "core/uiseam.h"

// A UI seam backend for tests: records what the program shows and answers from a script.
// Installs itself on construction and restores the program's own backend when destroyed.
class ScriptedUi final : public uiseam::Backend {
public:
    struct Shown {
        QString text;
        QString caption;
        bool noByDefault = false;  // a question whose default button is No
    };

    ScriptedUi();
    ~ScriptedUi() override;

    QList<Shown> messages;   // every message box, in order
    QList<Shown> questions;  // every Yes/No question, in order
    QList<bool> answers;     // next answers to questions; a question beyond them fails
    QStringList fileNames;   // next answers to file dialogs; cancel when it runs out
    QList<uiseam::FileDialogRequest> fileRequests;  // every file dialog asked for, in order
    QStringList openedFiles;                        // files opened with their default application
    bool openFileWorks = true;   // false: no application can open a file (none set up)
    QList<QStringList> started;  // program followed by its arguments
    bool startWorks = true;      // false: no program can be started
    // Called for every modal run; returns the dialog's result. Default: reject.
    std::function<int(QDialog *)> onModal;
    // Shows each dialog for real before onModal answers it (and hides it after), so the steps
    // a form runs when it is shown run too.
    bool showDialogs = false;
    QDateTime clock = QDateTime(QDate(2026, 3, 2), QTime(10, 0));
    int sleptMs = 0;
    int programExitCode = 0;
    QStringList notes;  // lines for the run's log, in order

    void message(const QString &text, const QString &caption) override;
    bool question(const QString &text, const QString &caption) override;
    bool questionNoByDefault(const QString &text, const QString &caption) override;
    int runModal(QDialog *dialog) override;
    QString saveFileName(QWidget *parent, const uiseam::FileDialogRequest &request) override;
    QString openFileName(QWidget *parent, const uiseam::FileDialogRequest &request) override;
    bool openFile(const QString &path) override;
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory) override;
    // Recorded in `started` like a detached start; ends with programExitCode when startWorks.
    uiseam::ProgramRun runProgram(const QString &program, const QStringList &arguments,
                                  int timeoutMs) override;
    QDateTime now() override { return clock; }
    // Sleeping moves the test clock on instead of waiting.
    void sleepMs(int milliseconds) override;
    void note(const QString &text) override { notes.append(text); }
};
