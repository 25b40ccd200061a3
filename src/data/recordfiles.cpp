/*
 * Builds the paths of an employee's numbered PDF records and files documents there without
 * overwriting. The record paths pass through employeeFolder, which refuses a staff number that
 * cannot name a folder. nextRecordFile picks a free number but reserves nothing: the name is
 * claimed only when copyWithoutReplacing links or renames its finished temporary file to it, so a
 * caller must be ready for Taken. fileRecordCopy turns both Taken and Failed into an exception.
 */
#include "data/recordfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <cerrno>
#endif

#include "core/errors.h"

bool isSafeFolderName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    // Windows drops a trailing blank or dot, so "12." and "12" would end up as one folder for two
    // employees.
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
    // Only the part before the first dot counts, without blanks around it and in capitals: "con
    // .tar.gz" gives "CON" and is refused, while "COM10" passes because the list stops at 9.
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
    // With 1.pdf, 2.pdf and 4.pdf present the result is 3: gaps are filled, and an empty or
    // missing folder gives 1.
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

CopyResult copyWithoutReplacing(const QString &source, const QString &target, QString *why) {
    const auto failed = [why](const QString &reason) {
        if (why) *why = reason;
        return CopyResult::Failed;
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return failed(in.errorString());
    // Placed in target's own folder because a hard link cannot cross file systems. The object
    // deletes its file when it goes out of scope, which clears up after each early return below.
    QTemporaryFile part(target + QStringLiteral(".XXXXXX.part"));
    if (!part.open()) return failed(part.errorString());
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) return failed(in.errorString());
        if (part.write(chunk) != chunk.size()) return failed(part.errorString());
    }
    // A flush that the disk took only in part is not always reported: the size tells.
    if (!part.flush() || QFileInfo(part.fileName()).size() != in.size())
        return failed(part.errorString().isEmpty() ? QStringLiteral("the disk did not take it all")
                                                   : part.errorString());
    // Temporary files are private to their owner; records and documents are read by others too.
    part.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
#ifdef Q_OS_UNIX
    ::fsync(part.handle());  // on disk before a name, or a database row, points at it
#endif
    if (QFileInfo::exists(target)) return CopyResult::Taken;
#ifdef Q_OS_UNIX
    // A hard link fails when the name is taken, in one step; shares without links fall back.
    const QByteArray from = QFile::encodeName(part.fileName()), to = QFile::encodeName(target);
    // The finished file now has two names; the temporary one goes with part, and target keeps the
    // data.
    if (::link(from.constData(), to.constData()) == 0) return CopyResult::Filed;
    if (errno == EEXIST) return CopyResult::Taken;
#endif
    if (part.rename(target)) {
        // After the rename part's file is target itself, so automatic removal would delete the
        // copy just filed.
        part.setAutoRemove(false);
        return CopyResult::Filed;
    }
    // The rename refuses an existing target, so finding one now means another copy got there
    // first.
    return QFileInfo::exists(target) ? CopyResult::Taken : failed(part.errorString());
}

void fileRecordCopy(const QString &source, const QString &record) {
    QString why;
    const CopyResult result = copyWithoutReplacing(source, record, &why);
    if (result == CopyResult::Filed) return;
    // copyWithoutReplacing fills why only for Failed.
    if (result == CopyResult::Taken) why = QStringLiteral("that record exists already");
    throw QuilletError(
        QStringLiteral("The document \"%1\" could not be filed as \"%2\": %3. "
                       "No training was recorded.")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(record), why));
}
