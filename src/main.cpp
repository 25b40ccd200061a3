#include <QApplication>

#include "app/heaptuning.h"
#include "shell/startup.h"

int main(int argc, char *argv[]) {
    keepLargeBuffersInHeap();
    QApplication app(argc, argv);
    return Startup(QApplication::arguments()).run();
}
