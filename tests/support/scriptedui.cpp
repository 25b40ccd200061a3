/*
 * Takes the place of the program's message boxes, dialogs, file choosers, program starts and clock
 * during a test. Calls are recorded in lists for the test to inspect, while replies come from
 * queues, flags or a callback that the test fills beforehand. The object is the installed backend
 * from construction to destruction, so it has to outlive the code that uses the seam.
 */
#include "scriptedui.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTest>

ScriptedUi::ScriptedUi() {
    uiseam::setBackend(this);
}
ScriptedUi::~ScriptedUi() {
    uiseam::setBackend(nullptr);
    // An answer scripted for a question that never came: the question is gone unnoticed.
    if (!answers.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("%1 scripted answer(s) to questions never asked")
                                    .arg(answers.size())),
                     __FILE__, __LINE__);
}

void ScriptedUi::message(const QString &text, const QString &caption) {
    messages.append({text, caption});
}

bool ScriptedUi::question(const QString &text, const QString &caption) {
    questions.append({text, caption});
    // Answers are used up in order, the first one for the first question.
    if (!answers.isEmpty()) return answers.takeFirst();
    // A question the test did not expect fails it: a new confirmation never passes unnoticed.
    QTest::qFail(qPrintable(QStringLiteral("unscripted question: ") + text), __FILE__, __LINE__);
    return false;
}

bool ScriptedUi::questionNoByDefault(const QString &text, const QString &caption) {
    const bool answer = question(text, caption);
    // question() has just appended its entry, scripted or not, so last() is the one to mark.
    questions.last().noByDefault = true;
    return answer;
}

int ScriptedUi::runModal(QDialog *dialog) {
    if (showDialogs) {
        dialog->show();
        // Lets the events that showing causes be handled before onModal acts on the dialog.
        QCoreApplication::processEvents();
    }
    const int result = onModal ? onModal(dialog) : int(QDialog::Rejected);
    if (showDialogs) dialog->hide();
    return result;
}

QString ScriptedUi::saveFileName(QWidget *, const uiseam::FileDialogRequest &request) {
    fileRequests.append(request);
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}

QString ScriptedUi::openFileName(QWidget *, const uiseam::FileDialogRequest &request) {
    fileRequests.append(request);
    return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}

bool ScriptedUi::openFile(const QString &path) {
    openedFiles.append(path);
    return openFileWorks;
}

bool ScriptedUi::startDetached(const QString &program, const QStringList &arguments,
                               const QString &) {
    started.append(QStringList{program} + arguments);
    return startWorks;
}

uiseam::ProgramRun ScriptedUi::runProgram(const QString &program, const QStringList &arguments,
                                          int) {
    started.append(QStringList{program} + arguments);
    uiseam::ProgramRun run;
    run.started = startWorks;
    run.finished = startWorks;
    // When startWorks is false the attempt is still recorded, but programExitCode is ignored and
    // the exit code is -1.
    run.exitCode = startWorks ? programExitCode : -1;
    return run;
}

void ScriptedUi::sleepMs(int milliseconds) {
    // Code that waits for a deadline sees time pass: from 10:00:00, a sleep of 1500 ms moves now()
    // to 10:00:01.5 at once.
    sleptMs += milliseconds;
    clock = clock.addMSecs(milliseconds);
}
