// syncclient CONFIG: uploads the trainings marked in the working database that CONFIG names, as
// one workstation's synchronisation does, and prints "uploaded" or "stopped". Two of these at
// once show whether two workstations can take the same central key or record file.
#include <QApplication>
#include <cstdio>

#include "app/errors.h"
#include "app/uglobal.h"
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
        std::printf("%s\n", dataModule.wfuploadtrain() ? "uploaded" : "stopped");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorText(error)));
        return 1;
    }
    return 0;
}
