#include "signoff/signerimages.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include "core/errors.h"
#include "core/uglobal.h"
#include "core/uiseam.h"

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

bool signatureComplete(bool drawn, const QString &typedName) {
    if (!drawn) {
        uiseam::showMessage(QStringLiteral("Please sign your name"), QStringLiteral("Brannow"));
        return false;
    }
    if (typedName.isEmpty()) {
        uiseam::showMessage(QStringLiteral("Please Type your name in"), QStringLiteral("Brannow"));
        return false;
    }
    return true;
}

void saveCapturedImage(const QImage &image) {
    const QString file = programFile(QLatin1String(kCapturedImage));
    if (!image.save(file, "BMP"))
        throw QuilletError(QStringLiteral("The signature could not be saved to \"%1\".").arg(file));
}
