#include <QApplication>

#include "app/heaptuning.h"
#include "shell/signalwatch.h"
#include "shell/startup.h"

int main(int argc, char *argv[]) {
    holdEndSignals();  // before any thread starts: only the signal watch takes them
    keepLargeBuffersInHeap();
    QApplication app(argc, argv);
    return Startup(QApplication::arguments()).run();
}
