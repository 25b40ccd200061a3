// syncclient CONFIG: one workstation's upload of the trainings marked in the working database
// that CONFIG names. It connects, prints "ready", waits for a line on standard input, uploads,
// and prints "uploaded START END" (or "stopped START END"; milliseconds since the epoch), so
// that a test can start several at the same moment and see that their uploads overlapped.
#include <QApplication>
#include <QDateTime>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/errors.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/synchronisation.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) return 2;
    gsIniFile = arguments[1];
    TdmMain dataModule;
    try {
        dataModule.DataModuleCreate();
        readFolderSettings();
        std::printf("ready\n");
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        const bool uploaded = dataModule.wfuploadtrain();
        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        std::printf("%s %lld %lld\n", uploaded ? "uploaded" : "stopped", start, end);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorText(error)));
        return 1;
    }
    return 0;
}
