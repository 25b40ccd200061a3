#include <QApplication>

#include "app/startup.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    return Startup(QApplication::arguments()).run();
}
