/*
 * Names the numbered PDF files of an employee's records and copies documents into them. The staff
 * number is checked before it becomes part of a path, so employeeFolder and the path functions
 * built on it throw on an unusable one. A copy goes from openRegularFile through a temporary file
 * beside the target to a step that gives the final name only while it is free. The number from
 * nextRecordFile is not reserved: another workstation may take it first, and the copy then ends as
 * Taken, which fileRecordCopy turns into an error. Temporary names carry partFileTag, by which
 * removeLeftoverParts finds this workstation's own.
 */
#include "data/recordfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSysInfo>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

#include "core/errors.h"
#include "core/uglobal.h"

bool isSafeFolderName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    // Windows drops trailing blanks and dots, so "123." and "123" would end up as one folder
    // there.
    if (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.'))) return false;
    for (QChar c : name) {
        if (c.unicode() < 32) return false;
        // Both separators are in this list, so a name that passes stays a single component and
        // cannot lead out of the save folder.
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
    // Only the part before the first dot counts: "con .pdf" gives "con ", then "CON", and is
    // refused, while "CONTROL" passes because the whole base is compared.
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
    // Gaps are filled: with 1.pdf and 3.pdf present the result is 2. A folder that is empty or
    // does not exist gives 1.
    int n = 1;
    while (QFileInfo::exists(dir.filePath(QStringLiteral("%1.pdf").arg(n)))) ++n;
    return n;
}

NextRecord nextRecordFile(const QString &saveDir, const QString &staffNo) {
    const QString folder = employeeFolder(saveDir, staffNo);
    // mkpath also succeeds when the folder is there already, so first and later records take the
    // same way.
    if (!QDir().mkpath(folder))
        throw QuilletError(QStringLiteral("The folder \"%1\" cannot be created.").arg(folder));
    const int n = lowestFreeRecordNumber(folder);
    return {QDir(folder).filePath(QStringLiteral("%1.pdf").arg(n)), n};
}

namespace {

// Skips both the hard link and the rename in copyWithoutReplacing, so that its last way, the
// exclusively created file, is the one taken.
bool g_withoutLinks = false;

// The folder's entry for a file reaches the disk too: a power cut after a database row names
// the file must not lose the name.
CopyResult filedDurably(const QString &target) {
#ifdef Q_OS_UNIX
    // Syncing a file secures its content but not its entry in the folder, so the folder itself is
    // opened and synced.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
    return CopyResult::Filed;
}

}  // namespace

QString symbolicLinkReason() {
    return QStringLiteral("it is a symbolic link, which is not followed");
}

QString notRegularFileReason() {
    return QStringLiteral("it is not a regular file");
}

bool openRegularFile(QFile &file, const QString &path, QString *why, int *mode) {
    const auto refused = [why](const QString &reason) {
        if (why) *why = reason;
        return false;
    };
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat named {};
    // lstat describes the link itself where stat would describe what it points to.
    if (::lstat(name.constData(), &named) != 0)
        return refused(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(named.st_mode)) return refused(symbolicLinkReason());
    if (!S_ISREG(named.st_mode)) return refused(notRegularFileReason());
    // Not blocking: a pipe put there meanwhile must not hold the copy up before it is refused.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NOFOLLOW fails with ELOOP on a link, so one put there after lstat gets the same reason as
    // one seen by it.
    if (fd < 0)
        return refused(errno == ELOOP ? symbolicLinkReason()
                                      : QString::fromLocal8Bit(std::strerror(errno)));
    struct stat opened {};
    // Device and inode together identify a file. fstat asks about the descriptor and not the name,
    // so an equal pair proves that the file now open is the one lstat saw.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        ::close(fd);
        return refused(QStringLiteral("it was replaced while it was being opened"));
    }
    // From a successful open on, the QFile owns the descriptor and closes it; until then it has to
    // be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refused(file.errorString());
    }
    if (mode) *mode = int(opened.st_mode & 0777);
    return true;
#else
    // No link can be opened without following it here; the name is all there is to look at.
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction()) return refused(symbolicLinkReason());
    // A missing path passes this test and gets its reason from the failed open below.
    if (info.exists() && !info.isFile()) return refused(notRegularFileReason());
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) return refused(file.errorString());
    // Puts Qt's flags into Unix mode bits, so that copyWithoutReplacing can apply one mask on
    // every platform.
    if (mode) {
        const QFile::Permissions p = file.permissions();
        *mode = (p & QFile::ReadOwner ? 0400 : 0) | (p & QFile::WriteOwner ? 0200 : 0) |
                (p & QFile::ReadGroup ? 040 : 0) | (p & QFile::WriteGroup ? 020 : 0) |
                (p & QFile::ReadOther ? 04 : 0) | (p & QFile::WriteOther ? 02 : 0);
    }
    return true;
#endif
}

CopyResult copyWithoutReplacing(const QString &source, const QString &target, QString *why) {
    const auto failed = [why](const QString &reason) {
        if (why) *why = reason;
        return CopyResult::Failed;
    };
    QFile in;
    QString refused;
    int mode = 0;
    if (!openRegularFile(in, source, &refused, &mode)) return failed(refused);
    // The temporary file lies in the target's folder because links and renames work only within
    // one file system. QTemporaryFile deletes it on destruction, so the early returns below need
    // no clean-up.
    QTemporaryFile part(target + QLatin1Char('.') + partFileTag() + QStringLiteral(".XXXXXX.part"));
    if (!part.open()) return failed(part.errorString());
    // Made private; given its mode before it holds anything. Never more readable than the
    // source, at most what the group's folders want, no execute bits.
    const int copyMode = mode & 0664;
#ifdef Q_OS_UNIX
    // A source of 0755 gives 0644 and one of 0600 stays 0600. fchmod sets exactly these bits,
    // without the umask taking any away.
    if (::fchmod(part.handle(), mode_t(copyMode)) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
#else
    QFile::Permissions permissions;
    if (copyMode & 0400) permissions |= QFile::ReadOwner | QFile::ReadUser;
    if (copyMode & 0200) permissions |= QFile::WriteOwner | QFile::WriteUser;
    if (copyMode & 040) permissions |= QFile::ReadGroup;
    if (copyMode & 020) permissions |= QFile::WriteGroup;
    if (copyMode & 04) permissions |= QFile::ReadOther;
    part.setPermissions(permissions);
#endif
    // Pieces of 1 MiB keep the memory used small, whatever the size of the document.
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) return failed(in.errorString());
        if (part.write(chunk) != chunk.size()) return failed(part.errorString());
    }
    // A flush that the disk took only in part is not always reported: the size tells.
    if (!part.flush() || QFileInfo(part.fileName()).size() != in.size())
        return failed(part.errorString().isEmpty() ? QStringLiteral("the disk did not take it all")
                                                   : part.errorString());
#ifdef Q_OS_UNIX
    ::fsync(part.handle());  // on disk before a name, or a database row, points at it
#endif
    // Only a shortcut for a name already taken. Another workstation can still file the name after
    // this test, so each way below refuses an existing name itself.
    if (QFileInfo::exists(target)) return CopyResult::Taken;
#ifdef Q_OS_UNIX
    // A hard link fails when the name is taken, in one step; shares without links fall back to
    // a rename that refuses an existing name, then to a file made only where none is.
    const QByteArray from = QFile::encodeName(part.fileName()), to = QFile::encodeName(target);
    if (!g_withoutLinks) {
        // The content now has two names; the destructor of part removes the temporary one and the
        // record stays.
        if (::link(from.constData(), to.constData()) == 0) return filedDurably(target);
        if (errno == EEXIST) return CopyResult::Taken;
    }
#ifdef RENAME_NOREPLACE
    if (!g_withoutLinks &&
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        // The temporary name is gone after the rename, so there is nothing left for part to
        // remove.
        part.setAutoRemove(false);
        return filedDurably(target);
    }
    if (!g_withoutLinks && errno == EEXIST) return CopyResult::Taken;
#endif
    // Never over a file another workstation has just filed under that name.
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode_t(copyMode));
    if (fd < 0)
        return errno == EEXIST ? CopyResult::Taken
                               : failed(QString::fromLocal8Bit(std::strerror(errno)));
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        // The target was made by this call, so every failure from here on removes it; otherwise an
        // incomplete record would occupy the number.
        QFile::remove(target);
        return failed(out.errorString());
    }
    // Writing left the position at the end, so the second copy has to go back to the start.
    part.seek(0);
    while (!part.atEnd()) {
        const QByteArray chunk = part.read(1 << 20);
        if (out.write(chunk) != chunk.size()) {
            // The text is fetched before close, which may clear it.
            const QString error = out.errorString();
            out.close();
            QFile::remove(target);
            return failed(error);
        }
    }
    // flush hands Qt's buffer to the system and fsync then brings it to the disk; the other way
    // round, buffered bytes would be missed.
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        const QString error = out.errorString();
        out.close();
        QFile::remove(target);
        return failed(error);
    }
    out.close();
    return filedDurably(target);
#else
    if (part.rename(target)) {
        part.setAutoRemove(false);
        return CopyResult::Filed;
    }
    // Qt's rename refuses an existing name, so a target found after a failure means that somebody
    // else holds the name.
    return QFileInfo::exists(target) ? CopyResult::Taken : failed(part.errorString());
#endif
}

QString partFileTag() {
    // This workstation's working database, as the one synchronisation at a time holds it.
    const QString database = QSqlDatabase::database(gsConnection, false).databaseName();
    const QByteArray who = (QSysInfo::machineHostName() + QLatin1Char('|') + database).toUtf8();
    // The result is "q" and 12 hex digits, the form that the pattern in removeLeftoverParts
    // expects; change both together. Hashing keeps characters of the host name or database path
    // out of the file name.
    return QStringLiteral("q") +
           QString::fromLatin1(
               QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(12));
}

// Must not run while this workstation is itself copying into the folder: the unfinished file
// carries the same tag and would be removed.
QStringList removeLeftoverParts(const QString &folder) {
    // Matches "7.pdf.q0123456789ab.aB3xY9.part" and captures "q0123456789ab" for the comparison
    // with the tag.
    static const QRegularExpression leftover(
        QStringLiteral("\\.(q[0-9a-f]{12})\\.[A-Za-z0-9]{6}\\.part$"));
    const QString tag = partFileTag();
    QStringList removed;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = leftover.match(entry.fileName());
        if (!match.hasMatch() || match.captured(1) != tag || entry.isSymLink()) continue;
        // A file that cannot be removed is left out of the result and stays for a later call.
        if (QFile::remove(entry.filePath())) removed.append(entry.filePath());
    }
    return removed;
}

void fileWithoutLinksForTesting(bool withoutLinks) {
    g_withoutLinks = withoutLinks;
}

void fileRecordCopy(const QString &source, const QString &record) {
    QString why;
    const CopyResult result = copyWithoutReplacing(source, record, &why);
    if (result == CopyResult::Filed) return;
    // copyWithoutReplacing fills why only for Failed, so Taken gets its reason here.
    if (result == CopyResult::Taken) why = QStringLiteral("that record exists already");
    // The three texts go into one arg call, so a "%2" within a file name is not taken for a
    // placeholder.
    throw QuilletError(
        QStringLiteral("The document \"%1\" could not be filed as \"%2\": %3. "
                       "No training was recorded.")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(record), why));
}
