#include <QApplication>

#include "app/heaptuning.h"
#include "app/timezone.h"
#include "shell/signalwatch.h"
#include "shell/startup.h"

int main(int argc, char *argv[]) {
    holdEndSignals();  // before any thread starts: only the signal watch takes them
    keepLargeBuffersInHeap();
    loadTimeZoneOnce();
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // An unattended run (from a scheduler) may have no display at all; it shows its progress
    // where there is one.
    if (argc > 1 && runModeFor(QString::fromLocal8Bit(argv[1])) != RunMode::Interactive &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
#endif
    QApplication app(argc, argv);
    return Startup(QApplication::arguments()).run();
}
