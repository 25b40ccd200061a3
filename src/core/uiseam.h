#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// Everything that waits for a person or touches the world outside the program goes through here,
// so that tests can replace it with a script. Forms call these functions; nothing else does.
namespace uiseam {

struct FileDialogRequest {
    QString caption;
    QString directory;
    QString filter;  // Qt notation: "CSV File (*.csv);;All files (*)"
    QString defaultSuffix;
};

// How a program run and waited for ended.
struct ProgramRun {
    bool started = false;
    bool finished = false;  // false: still running at the time limit, and stopped
    int exitCode = -1;      // -1 when it did not end normally
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual void message(const QString &text, const QString &caption) = 0;
    // Yes/No question; true for Yes.
    virtual bool question(const QString &text, const QString &caption) = 0;
    // The same for a question whose careless answer would lose work: No is the default
    // button, so that Enter keeps what was done.
    virtual bool questionNoByDefault(const QString &text, const QString &caption) {
        return question(text, caption);
    }
    // Shows the dialog modally and returns its result code.
    virtual int runModal(QDialog *dialog) = 0;
    // Empty text when the person cancels.
    virtual QString saveFileName(QWidget *parent, const FileDialogRequest &request) = 0;
    virtual QString openFileName(QWidget *parent, const FileDialogRequest &request) = 0;
    // Opens a file with its default application.
    virtual bool openFile(const QString &path) = 0;
    virtual bool startDetached(const QString &program, const QStringList &arguments,
                               const QString &workingDirectory) = 0;
    // Runs the program and waits for it, at most timeoutMs.
    virtual ProgramRun runProgram(const QString &program, const QStringList &arguments,
                                  int timeoutMs) = 0;
    virtual QDateTime now() = 0;
    virtual void sleepMs(int milliseconds) = 0;
    // A line for the run's log, shown to nobody: only a run without a person keeps one.
    virtual void note(const QString &text) { Q_UNUSED(text); }
};

// The program's own backend without a screen: programs are run and started and the clock is
// read as usual, but nobody is there to answer: a message goes to standard error, a question
// is answered No, a dialog is cancelled, no file dialog or file is opened. The widget ground's
// backend builds on it.
class PlainBackend : public Backend {
public:
    void message(const QString &text, const QString &caption) override;
    bool question(const QString &text, const QString &caption) override;
    int runModal(QDialog *dialog) override;
    QString saveFileName(QWidget *parent, const FileDialogRequest &request) override;
    QString openFileName(QWidget *parent, const FileDialogRequest &request) override;
    bool openFile(const QString &path) override;
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory) override;
    ProgramRun runProgram(const QString &program, const QStringList &arguments,
                          int timeoutMs) override;
    QDateTime now() override;
    void sleepMs(int milliseconds) override;
};

// The result code of a cancelled modal run (QDialog::Rejected, which the core cannot name).
inline constexpr int kRejected = 0;

// The backend in use; the program's own until a test installs another. Not owned.
Backend &backend();
void setBackend(Backend *replacement);  // nullptr restores the program's own

// Makes a backend the program's own: the widget ground does so as a program that links it
// starts (widgets/widgetseam.cpp); without it the program's own is a PlainBackend. Not owned.
void setOwnBackend(Backend *own);

void showMessage(const QString &text, const QString &caption = QString());
bool askYesNo(const QString &text, const QString &caption);
// A question with No as its default button (see Backend::questionNoByDefault).
bool askYesNoDefaultNo(const QString &text, const QString &caption);
int runModal(QDialog *dialog);
QString saveFileName(QWidget *parent, const FileDialogRequest &request);
QString openFileName(QWidget *parent, const FileDialogRequest &request);
bool openFile(const QString &path);
bool startDetached(const QString &program, const QStringList &arguments,
                   const QString &workingDirectory = QString());
ProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs);
QDateTime now();
void sleepMs(int milliseconds);
void note(const QString &text);

}  // namespace uiseam
