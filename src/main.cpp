#include <QApplication>

#include "app/heaptuning.h"
#include "shell/signalwatch.h"
#include "shell/startup.h"

int main(int argc, char *argv[]) {
    holdEndSignals();  // before any thread starts: only the signal watch takes them
    keepLargeBuffersInHeap();
    // An unattended run shows nothing and may have no display at all.
    if (argc > 1 && runModeFor(QString::fromLocal8Bit(argv[1])) != RunMode::Interactive &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Startup(QApplication::arguments()).run();
}
