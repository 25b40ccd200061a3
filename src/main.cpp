#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "core/heaptuning.h"
#include "core/timezone.h"
#include "core/uglobal.h"
#include "data/embeddedengine.h"
#include "shell/signalwatch.h"
#include "shell/startup.h"
#include "shell/verifyrun.h"

int main(int argc, char *argv[]) {
    holdEndSignals();  // before any thread starts: only the signal watch takes them
    keepLargeBuffersInHeap();
    loadTimeZoneOnce();
    // Checking records needs neither a window nor a display.
    if (argc >= 2 && isVerifyArgument(QString::fromLocal8Bit(argv[1]))) {
        QCoreApplication app(argc, argv);
        // Before the first connection: the records are checked while Quillet may be open.
        embeddedengine::shareLocalDatabases(programFolder());
        return runVerify(QCoreApplication::arguments());
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // An unattended run (from a scheduler) may have no display at all; it shows its progress
    // where there is one.
    const bool noDisplay = !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") &&
                           qEnvironmentVariableIsEmpty("DISPLAY") &&
                           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool interactive =
        argc < 2 || runModeFor(QString::fromLocal8Bit(argv[1])) == RunMode::Interactive;
    if (noDisplay && !interactive) qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    // The windows need a display; without one the window system would abort the program.
    if (noDisplay && interactive) {
        std::fprintf(stderr,
                     "Quillet cannot open its window: no display is available. An unattended "
                     "run is started with -EMAIL or -EMAILSYNCH as its first argument%s.\n",
                     argc > 1
                         ? (std::string(" (this one was started with \"") + argv[1] + "\")").c_str()
                         : "");
        return 1;
    }
#endif
    QApplication app(argc, argv);
    // Before the first connection: the interactive and the scheduled runs share a local
    // working database; why they could not is said if a connection then fails.
    embeddedengine::shareLocalDatabases(programFolder());
    return Startup(QApplication::arguments()).run();
}
