#include "signoff/signerimages.h"

#include <QDir>
#include <QFile>

#include "core/uglobal.h"

QString signerImageName(const QString &tsType, const QString &staffNo) {
    const QString type = tsType.toUpper();
    if (type == QLatin1String("MAN")) return QStringLiteral("tempMan.bmp");
    // The dash keeps an employee's image apart from the trainer's and the translator's, even
    // for a staff number such as "man" or "Trans", on a file system that ignores case too.
    if (type == QLatin1String("QUEUE"))
        return QStringLiteral("temp-") + staffNo + QStringLiteral(".bmp");
    return QStringLiteral("tempTrans.bmp");
}

QString signerImagePath(const QString &tsType, const QString &staffNo) {
    return programFile(signerImageName(tsType, staffNo));
}

void removeSignatureScratch() {
    // Names are matched ignoring case: older copies wrote "tempman.bmp" beside "tempMan.bmp".
    QDir folder(programFolder());
    const QStringList scratch =
        folder.entryList({QStringLiteral("temp*.bmp"), QStringLiteral("sign.pdf")}, QDir::Files);
    for (const QString &name : scratch) QFile::remove(folder.filePath(name));
}
