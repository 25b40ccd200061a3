// plantstation CONFIG: one workstation of bench_sync's plant run. Opens the working database
// that CONFIG names and reads its folders, prints "ready", waits for "go" on stdin, then uploads
// its marked trainings as a synchronisation does and prints one line:
//   upload start=MS end=MS status=uploaded|stopped|failed exit=CODE keys=N keyns=NS
// with the wall clock in ms since the epoch, so that the runs of several stations compare, and
// the exit status it then ends with: 0 only when everything went up; then its target line.
#include <QApplication>
#include <QDateTime>
#include <QThread>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/errors.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/dMain.h"
#include "data/synchronisation.h"

namespace {

// Nobody sits at a station of the benchmark: a message would wait for ever in a dialog, so it
// goes to stderr and every question is answered No.
class Unattended final : public uiseam::Backend {
public:
    void message(const QString &text, const QString &caption) override {
        std::fprintf(stderr, "message (%s): %s\n", qPrintable(caption), qPrintable(text));
    }
    bool question(const QString &text, const QString &) override {
        std::fprintf(stderr, "question answered No: %s\n", qPrintable(text));
        return false;
    }
    int runModal(QDialog *) override { return 0; }
    QString saveFileName(QWidget *, const uiseam::FileDialogRequest &) override { return {}; }
    QString openFileName(QWidget *, const uiseam::FileDialogRequest &) override { return {}; }
    bool openFile(const QString &) override { return false; }
    bool startDetached(const QString &, const QStringList &, const QString &) override {
        return false;
    }
    uiseam::ProgramRun runProgram(const QString &, const QStringList &, int) override { return {}; }
    QDateTime now() override { return QDateTime::currentDateTime(); }
    void sleepMs(int milliseconds) override { QThread::msleep(milliseconds); }
};

constexpr char kTarget[] = "target: every marked training of this station uploaded: %s\n";

// A station that ends before uploading says so in its target line too.
int endedEarly(int exitCode) {
    std::printf(kTarget, "NOT met");
    std::fflush(stdout);
    return exitCode;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: plantstation CONFIG\n");
        return endedEarly(2);
    }
    Unattended unattended;
    uiseam::setBackend(&unattended);
    gsIniFile = arguments[1];
    TdmMain dataModule;
    try {
        dataModule.DataModuleCreate();
        readFolderSettings();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorText(error)));
        return endedEarly(1);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") return endedEarly(2);

    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const char *status = "failed";
    try {
        status = dataModule.wfuploadtrain() ? "uploaded" : "stopped";
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorText(error)));
    }
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    const centralsync::UploadStats stats = centralsync::lastUploadStats();
    const int exitCode = qstrcmp(status, "uploaded") == 0 ? 0 : 1;
    std::printf("upload start=%lld end=%lld status=%s exit=%d keys=%d keyns=%lld\n",
                static_cast<long long>(start), static_cast<long long>(end), status, exitCode,
                stats.keysTaken, static_cast<long long>(stats.keyStepNs));
    std::printf(kTarget, exitCode == 0 ? "met" : "NOT met");
    std::fflush(stdout);
    return exitCode;
}
