#include "signoff/signerimages.h"

#include "app/uglobal.h"

QString signerImageName(const QString &tsType, const QString &staffNo) {
    const QString type = tsType.toUpper();
    if (type == QLatin1String("MAN")) return QStringLiteral("tempMan.bmp");
    if (type == QLatin1String("QUEUE"))
        return QStringLiteral("temp") + staffNo + QStringLiteral(".bmp");
    return QStringLiteral("tempTrans.bmp");
}

QString signerImagePath(const QString &tsType, const QString &staffNo) {
    return programFile(signerImageName(tsType, staffNo));
}
