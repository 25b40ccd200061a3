#include "data/embeddedengine.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#include <firebird/Interface.h>
#include <grp.h>
#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#endif

#ifdef Q_OS_UNIX
namespace embeddedengine {
namespace {

// Tried with Firebird 3.0.11: ServerMode is not taken from a connection's own configuration
// (isc_dpb_config), only from firebird.conf in the engine's root folder (FIREBIRD); the lock
// folder comes from FIREBIRD_LOCK. Both are read once, at the process's first connection.
constexpr char kSharedMode[] = "SuperClassic";

struct State {
    bool sharing = false;
    QString why;
};

State &state() {
    static State s;
    return s;
}

QByteArray native(const QString &path) {
    return QFile::encodeName(path);
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Where the engine would read its configuration without us: a root named for the process,
// else the one beside the client library (<libdir>/firebird/3.0 as Debian lays it out, the
// folder above lib/ as Firebird's own packages do).
QString machineRoot(const QString &own) {
    const QString named = qEnvironmentVariable("FIREBIRD");
    if (!named.isEmpty()) {
        const QString root = QFileInfo(named).canonicalFilePath();
        // Inherited from a Quillet of this folder: its own settings come from the library's.
        if (!root.isEmpty() && root != own) return root;
    }
    Dl_info library{};
    if (dladdr(reinterpret_cast<void *>(&isc_attach_database), &library) == 0 || !library.dli_fname)
        return QString();
    const QDir folder =
        QFileInfo(QFileInfo(QString::fromLocal8Bit(library.dli_fname)).canonicalFilePath()).dir();
    for (const QString &candidate :
         {folder.filePath(QStringLiteral("firebird/3.0")), folder.filePath(QStringLiteral(".."))}) {
        const QDir root(candidate);
        if (QFileInfo::exists(root.filePath(QStringLiteral("firebird.conf"))) &&
            QFileInfo(root.filePath(QStringLiteral("intl"))).isDir())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

// A folder of the engine's that every account of the program folder's group may write in (in
// the lock folder, whichever process comes first makes the engine's lock files). Made as the
// umask says, then opened to the group when it is this account's.
QString sharedFolder(const QString &path, bool writtenHere) {
    if (!QDir().mkpath(path)) return QStringLiteral("the folder %1 cannot be made").arg(path);
    struct stat info {};
    if (::stat(native(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(path);
    const mode_t wanted = (info.st_mode | S_IRWXU | S_IRWXG) & 07777;
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != wanted)
        ::chmod(native(path).constData(), wanted);
    if (writtenHere && ::access(native(path).constData(), R_OK | W_OK | X_OK) != 0)
        return QStringLiteral("this account cannot write in %1 (%2)").arg(path, systemError());
    return QString();
}

// link stands for target; replaced in one step, as another process may be reading it.
QString linkTo(const QString &link, const QString &target) {
    char present[4096];
    const ssize_t size = ::readlink(native(link).constData(), present, sizeof present);
    if (size > 0 && QFile::decodeName(QByteArray(present, int(size))) == target) return QString();
    const QString fresh = link + QStringLiteral(".new%1").arg(::getpid());
    ::unlink(native(fresh).constData());
    if (::symlink(native(target).constData(), native(fresh).constData()) != 0 ||
        ::rename(native(fresh).constData(), native(link).constData()) != 0) {
        const QString why = systemError();
        ::unlink(native(fresh).constData());
        return QStringLiteral("%1 cannot be linked to %2 (%3)").arg(link, target, why);
    }
    return QString();
}

// The file holds these bytes; written whole beside it and put in its place in one step.
QString holding(const QString &path, const QByteArray &bytes) {
    QFile present(path);
    if (present.open(QIODevice::ReadOnly) && present.readAll() == bytes) return QString();
    present.close();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("%1 cannot be written (%2)").arg(path, file.errorString());
    return QString();
}

// The character sets' module: the engine loads it only from a file under its own root folder
// (a link there to the machine's is refused), so it is a copy, renewed when the machine's
// changes.
QString intlFolder(const QString &own, const QString &machine) {
    if (QString why = sharedFolder(own, false); !why.isEmpty()) return why;
    const QFileInfoList entries =
        QDir(machine).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = QDir(own).filePath(entry.fileName());
        QString why;
        if (entry.isFile() && entry.fileName().contains(QLatin1String(".so"))) {
            QFile original(entry.absoluteFilePath());
            if (!original.open(QIODevice::ReadOnly))
                return QStringLiteral("%1 cannot be read (%2)")
                    .arg(entry.absoluteFilePath(), original.errorString());
            why = holding(name, original.readAll());
        } else {
            why = linkTo(name, entry.absoluteFilePath());
        }
        if (!why.isEmpty()) return why;
    }
    return QString();
}

// A lock file made by another account that this one cannot open would stop every connection:
// Firebird run as root hands its lock files to the account firebird, and one run by a member
// of the group firebird gives them that group.
QString lockFilesUsable(const QString &lock) {
    const QFileInfoList files = QDir(lock).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        if (::access(native(file.filePath()).constData(), R_OK | W_OK) == 0) continue;
        return QStringLiteral(
                   "the engine's lock file %1 belongs to %2:%3, and this account cannot use it "
                   "(it is left by a run as root or by a member of the group firebird); remove "
                   "the files in %4 while no Quillet runs from this folder")
            .arg(file.filePath(), file.owner(), file.group(), lock);
    }
    return QString();
}

// Run as root, the engine hands every lock file it makes or opens to the account firebird: in a
// folder of a group, its members could not use them any more. Such a run has its databases to
// itself instead.
QString handsLockFilesAway(const QString &programFolder) {
    if (::geteuid() != 0) return QString();
    struct stat info {};
    if (::stat(native(programFolder).constData(), &info) != 0 || info.st_gid == 0) return QString();
    const struct group *owner = ::getgrgid(info.st_gid);
    const QString group =
        owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(info.st_gid);
    return QStringLiteral(
               "run as root, it would hand the engine's lock files in %1 to the account "
               "firebird, where the group %2 could not use them; run Quillet from an account of "
               "that group")
        .arg(QDir(programFolder).filePath(QLatin1String(kEngineFolder)), group);
}

QString prepare(const QString &own, const QString &machine) {
    if (QString why = sharedFolder(own, false); !why.isEmpty()) return why;
    // Everything the engine finds through its root stays the machine's, but for these.
    const QStringList ours = {QStringLiteral("firebird.conf"), QStringLiteral("intl"),
                              QLatin1String(kLockFolder)};
    const QFileInfoList entries =
        QDir(machine).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (ours.contains(entry.fileName())) continue;
        if (QString why = linkTo(QDir(own).filePath(entry.fileName()), entry.absoluteFilePath());
            !why.isEmpty())
            return why;
    }
    if (QString why = intlFolder(QDir(own).filePath(QStringLiteral("intl")),
                                 QDir(machine).filePath(QStringLiteral("intl")));
        !why.isEmpty())
        return why;
    const QString lock = QDir(own).filePath(QLatin1String(kLockFolder));
    if (QString why = sharedFolder(lock, true); !why.isEmpty()) return why;
    if (QString why = lockFilesUsable(lock); !why.isEmpty()) return why;

    // The first value of a setting counts, so the mode comes before the machine's settings.
    QByteArray conf =
        "# Made by Quillet at every start from this folder; changes here are replaced.\n"
        "# Quillet's runs from this folder open a local database at the same time.\n";
    conf += "ServerMode = " + QByteArray(kSharedMode) + '\n';
    const QString machineConf = QDir(machine).filePath(QStringLiteral("firebird.conf"));
    if (QFileInfo::exists(machineConf)) conf += "include " + native(machineConf) + '\n';
    return holding(QDir(own).filePath(QStringLiteral("firebird.conf")), conf);
}

std::optional<QByteArray> environment(const char *name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

void restore(const char *name, const std::optional<QByteArray> &value) {
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

// What the engine of this process took: its root folder and its mode.
std::pair<QString, QString> engineTook() {
    Firebird::IConfigManager *config = Firebird::fb_get_master_interface()->getConfigManager();
    const QString root = QDir::cleanPath(QString::fromLocal8Bit(config->getRootDirectory()));
    Firebird::IFirebirdConf *conf = config->getFirebirdConf();
    const char *mode = conf ? conf->asString(conf->getKey("ServerMode")) : nullptr;
    const QString taken = QString::fromLatin1(mode ? mode : "");
    if (conf) conf->release();
    return {root, taken};
}

}  // namespace

QString shareLocalDatabases(const QString &programFolder) {
    State &s = state();
    s = State();
    if (QString why = handsLockFilesAway(programFolder); !why.isEmpty()) {
        s.why = why;
        return s.why;
    }
    const QString wanted = QDir(programFolder).filePath(QLatin1String(kEngineFolder));
    if (!QDir().mkpath(wanted)) {
        s.why = QStringLiteral("the folder %1 cannot be made").arg(wanted);
        return s.why;
    }
    const QString own = QFileInfo(wanted).canonicalFilePath();
    const QString machine = machineRoot(own);
    if (machine.isEmpty()) {
        s.why = QStringLiteral(
            "the database engine's own folder was not found beside its "
            "client library");
        return s.why;
    }
    if (QString why = prepare(own, machine); !why.isEmpty()) {
        s.why = why;
        return s.why;
    }
    const std::optional<QByteArray> root = environment("FIREBIRD");
    const std::optional<QByteArray> lock = environment("FIREBIRD_LOCK");
    qputenv("FIREBIRD", native(own));
    qputenv("FIREBIRD_LOCK", native(QDir(own).filePath(QLatin1String(kLockFolder))));
    const auto [tookRoot, tookMode] = engineTook();
    if (tookRoot != QDir::cleanPath(own) || tookMode != QLatin1String(kSharedMode)) {
        restore("FIREBIRD", root);
        restore("FIREBIRD_LOCK", lock);
        s.why = QStringLiteral(
                    "the database engine had started in this process before Quillet "
                    "could set it up (it reads %1, in mode \"%2\")")
                    .arg(tookRoot, tookMode.isEmpty() ? QStringLiteral("Super") : tookMode);
        return s.why;
    }
    s.sharing = true;
    return QString();
}

QString notSharedBecause() {
    return state().why;
}

bool sharing() {
    return state().sharing;
}

QString openFailure(const QString &databaseName, const QString &error) {
    const bool held =
        error.contains(QLatin1String("incompatible with current"), Qt::CaseInsensitive);
    const QString why = notSharedBecause();
    if (held && sharing())
        return QStringLiteral(
                   "The working database (%1) is open in another program that keeps it to "
                   "itself (a database tool, a Firebird server on this computer, or another "
                   "Quillet not sharing it); Quillet can open it once that program has closed "
                   "it.\n\nDetails: %2")
            .arg(databaseName, error);
    if (held)
        return QStringLiteral(
                   "The working database (%1) is open in another program, and this Quillet "
                   "cannot share it%2; it can open it once the other program has closed it."
                   "\n\nDetails: %3")
            .arg(databaseName, why.isEmpty() ? QString() : QStringLiteral(": ") + why, error);
    if (why.isEmpty()) return QString();
    return QStringLiteral(
               "The working database (%1) could not be opened; Quillet could not set up the "
               "database engine for this program folder: %2.\n\nDetails: %3")
        .arg(databaseName, why, error);
}

}  // namespace embeddedengine
#else
// Elsewhere the engine is left as it is: local databases open for one process, as by default.
namespace embeddedengine {
QString shareLocalDatabases(const QString &) {
    return QStringLiteral("the shared engine mode is set up on Unix-like systems only");
}
QString notSharedBecause() {
    return QString();
}
bool sharing() {
    return false;
}
QString openFailure(const QString &, const QString &) {
    return QString();
}
}  // namespace embeddedengine
#endif
