/*
 * Gives a test its own program folder with config.ini and databases, and finds out whether a
 * Firebird server answers. The TestFolder constructor points the global program folder and
 * gsIniFile into a temporary directory and the destructor resets them, so two instances must not
 * overlap in time. Databases are copied from templates built on first use. The server functions
 * share one address, probed once from QUILLET_TEST_SERVER.
 */
#include "testfolder.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QTcpSocket>
#include <stdexcept>

#include "core/inifile.h"
#include "core/uglobal.h"

namespace {

QString templatePath(dbtools::Kind kind) {
    static QTemporaryDir templates;
    const QString name = kind == dbtools::Kind::Working   ? QStringLiteral("working.fdb")
                         : kind == dbtools::Kind::Central ? QStringLiteral("central.fdb")
                                                          : QStringLiteral("hr.fdb");
    const QString path = templates.filePath(name);
    // The template folder is static, so a kind is built on its first request and later requests
    // find the file.
    if (!QFile::exists(path)) dbtools::createDatabase(path, kind);
    return path;
}

}  // namespace

TestFolder::TestFolder() {
    if (!m_dir.isValid()) throw std::runtime_error("no temporary folder");
    resetGlobals();
    setProgramFolder(m_dir.path());
    gsIniFile = path(QStringLiteral("config.ini"));
}

TestFolder::~TestFolder() {
    setProgramFolder(QString());
    resetGlobals();
}

QString TestFolder::path(const QString &name) const {
    return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
}

void TestFolder::writeConfig(const QMap<QString, QString> &settings) const {
    IniFile ini(path(QStringLiteral("config.ini")));
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        // The first slash splits the key: "database/User" becomes section "database" and key
        // "User".
        const int slash = it.key().indexOf(QLatin1Char('/'));
        ini.writeString(it.key().left(slash), it.key().mid(slash + 1), it.value());
    }
    ini.save();
}

QString TestFolder::createDatabase(const QString &name, dbtools::Kind kind) const {
    const QString target = path(name);
    // QFile::copy does not overwrite, so using a name twice in one folder throws.
    if (!QFile::copy(templatePath(kind), target))
        throw std::runtime_error("cannot copy database template to " + target.toStdString());
    QFile::setPermissions(
        target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    return target;
}

QString TestFolder::createWorkingDatabase(const QString &name) const {
    const QString db = createDatabase(name, dbtools::Kind::Working);
    writeConfig({{QStringLiteral("database_local/Employee"), db}});
    return db;
}

namespace {
// The port of a server address as Firebird takes it, "host/port" or "host" for the default.
quint16 portOf(const QString &address) {
    const QString port = address.section(QLatin1Char('/'), 1, 1);
    return port.isEmpty() ? quint16(3050) : port.toUShort();
}
}  // namespace

QString testServerHost() {
    // Probed once per test program: the answer does not change while it runs.
    static const QString reachable = [] {
        const QString address = qEnvironmentVariable("QUILLET_TEST_SERVER");
        if (address.isEmpty()) return QString();
        QTcpSocket socket;
        socket.connectToHost(address.section(QLatin1Char('/'), 0, 0), portOf(address));
        // A failed probe gives the same empty text as an unset variable; testServerMissing() tells
        // them apart by looking at the variable again.
        return socket.waitForConnected(5000) ? address : QString();
    }();
    return reachable;
}

QString testServerHostName() {
    return testServerHost().section(QLatin1Char('/'), 0, 0);
}

quint16 testServerPort() {
    return portOf(testServerHost());
}

bool testServerMissing() {
    return qEnvironmentVariableIsSet("QUILLET_TEST_SERVER") && testServerHost().isEmpty();
}

QString onServer(const QString &path) {
    return testServerHost() + QLatin1Char(':') + path;
}
