// keyclient CONFIG COUNT: takes COUNT training keys from the working database named in CONFIG
// and prints one per line. Two of these at once show whether keys can be handed out twice.
#include <QCoreApplication>
#include <cstdio>

#include "core/errors.h"
#include "core/uglobal.h"
#include "data/dMain.h"

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) return 2;
    gsIniFile = arguments[1];
    TdmMain dataModule;
    try {
        dataModule.DataModuleCreate();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorText(error)));
        return 1;
    }
    const int count = arguments[2].toInt();
    for (int i = 0; i < count; ++i)
        std::printf("%d\n", dataModule.wsfGetUniqueNo(QStringLiteral("iUnique")));
    return 0;
}
