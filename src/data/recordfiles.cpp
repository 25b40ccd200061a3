#include "data/recordfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "app/errors.h"

bool isSafeFolderName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.'))) return false;
    for (QChar c : name) {
        if (c.unicode() < 32) return false;
        if (QStringLiteral("<>:\"/\\|?*").contains(c)) return false;
    }
    // The folders are shared with Windows workstations, where these names are devices, also
    // with an extension ("CON.pdf").
    static const QStringList devices = [] {
        QStringList names = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                             QStringLiteral("NUL")};
        for (int i = 0; i <= 9; ++i)
            names << QStringLiteral("COM%1").arg(i) << QStringLiteral("LPT%1").arg(i);
        return names;
    }();
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    return !devices.contains(base);
}

QString unsafeStaffNumberMessage(const QString &staffNo) {
    return QStringLiteral(
               "The staff number \"%1\" cannot be used as a folder name for the "
               "employee's records, so no training can be recorded for this "
               "employee. Please ask IT to correct the staff number.")
        .arg(staffNo);
}

QString employeeFolder(const QString &saveDir, const QString &staffNo) {
    if (!isSafeFolderName(staffNo)) throw QuilletError(unsafeStaffNumberMessage(staffNo));
    return QDir(saveDir).filePath(staffNo);
}

QString recordFilePath(const QString &saveDir, const QString &staffNo, int level) {
    return QDir(employeeFolder(saveDir, staffNo)).filePath(QStringLiteral("%1.pdf").arg(level));
}

int lowestFreeRecordNumber(const QString &folder) {
    const QDir dir(folder);
    int n = 1;
    while (QFileInfo::exists(dir.filePath(QStringLiteral("%1.pdf").arg(n)))) ++n;
    return n;
}

NextRecord nextRecordFile(const QString &saveDir, const QString &staffNo) {
    const QString folder = employeeFolder(saveDir, staffNo);
    if (!QDir().mkpath(folder))
        throw QuilletError(QStringLiteral("The folder \"%1\" cannot be created.").arg(folder));
    const int n = lowestFreeRecordNumber(folder);
    return {QDir(folder).filePath(QStringLiteral("%1.pdf").arg(n)), n};
}

void fileRecordCopy(const QString &source, const QString &record) {
    const auto failed = [&](const QString &why) {
        return QuilletError(
            QStringLiteral("The document \"%1\" could not be filed as \"%2\": %3. "
                           "No training was recorded.")
                .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(record), why));
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw failed(in.errorString());
    QTemporaryFile part(record + QStringLiteral(".XXXXXX.part"));
    if (!part.open()) throw failed(part.errorString());
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) throw failed(in.errorString());
        if (part.write(chunk) != chunk.size()) throw failed(part.errorString());
    }
    // A flush that the disk took only in part is not always reported: the size tells.
    if (!part.flush() || QFileInfo(part.fileName()).size() != in.size())
        throw failed(part.errorString().isEmpty() ? QStringLiteral("the disk did not take it all")
                                                  : part.errorString());
    if (QFileInfo::exists(record)) throw failed(QStringLiteral("that record exists already"));
    if (!part.rename(record)) throw failed(part.errorString());
    part.setAutoRemove(false);
    // Temporary files are private to their owner; a record is read by others too.
    QFile::setPermissions(
        record, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}
