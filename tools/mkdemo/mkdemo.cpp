// quillet-mkdemo DIR: lays out a demo program folder in DIR (which may exist but must not hold
// databases yet) and prints DIR.
#include <QDate>
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <exception>

#include "demodata.h"

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: quillet-mkdemo DIR\n");
        return 2;
    }
    const QString folder = QDir(arguments[1]).absolutePath();
    try {
        makeDemoFolder(folder, QDate::currentDate());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "quillet-mkdemo: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", qPrintable(folder));
    return 0;
}
