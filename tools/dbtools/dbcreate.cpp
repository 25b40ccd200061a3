/*
 * Both public entry points turn their input into isql script text and hand it to runIsql, which
 * runs it through an isql-fb process. createDatabase puts a CREATE DATABASE statement in front of
 * the resource scripts chosen by scriptsFor, while runSql names an existing file on the command
 * line instead. Failures surface as std::runtime_error.
 */
#include "dbtools/dbcreate.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <stdexcept>

namespace dbtools {
namespace {

// Makes an SQL string literal by doubling inner quotes, so a path such as it's.fdb becomes
// 'it''s.fdb' and does not end the literal early.
QString quoted(QString text) {
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) +
           QLatin1Char('\'');
}

QString resourceText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("schema script missing: " + path.toStdString());
    return QString::fromUtf8(file.readAll());
}

void runIsql(const QString &script, const QStringList &extraArguments) {
    QTemporaryFile input;
    if (!input.open()) throw std::runtime_error("cannot write a temporary isql script");
    input.write(script.toUtf8());
    // isql opens the file by name from another process, so buffered text has to reach it first.
    // The temporary file must also outlive the process, because its destructor deletes it.
    input.flush();

    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // In the C locale isql drops every byte above 127.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // -bail stops at the first failing statement, and -ch UTF8 matches the toUtf8() encoding of
    // the script.
    QStringList arguments = {QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-ch"),
                             QStringLiteral("UTF8")};
    arguments += extraArguments;
    arguments += {QStringLiteral("-i"), input.fileName()};
    isql.start(QStringLiteral("isql-fb"), arguments);
    if (!isql.waitForStarted())
        throw std::runtime_error("isql-fb cannot be started (package firebird3.0-utils)");
    isql.waitForFinished(120000);
    const QString output = QString::fromUtf8(isql.readAll());
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0)
        throw std::runtime_error("isql-fb failed: " + output.toStdString());
}

}  // namespace

QStringList scriptsFor(Kind kind) {
    switch (kind) {
        case Kind::Working:
            return {QStringLiteral(":/db/common.sql"), QStringLiteral(":/db/working.sql")};
        case Kind::Central:
            return {QStringLiteral(":/db/common.sql")};
        case Kind::Hr:
            return {QStringLiteral(":/db/hr.sql")};
    }
    return {};
}

void createDatabase(const QString &path, Kind kind) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (QFileInfo::exists(absolute))
        throw std::runtime_error("database file already exists: " + absolute.toStdString());
    // The dialect has to be set before CREATE DATABASE for the new file to take it.
    QString script = QStringLiteral(
                         "SET SQL DIALECT 1;\nCREATE DATABASE %1 USER 'SYSDBA' PASSWORD "
                         "'masterkey' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n")
                         .arg(quoted(absolute));
    // The added newline keeps an unterminated last line, such as a -- comment, from swallowing the
    // start of the next script.
    for (const QString &resource : scriptsFor(kind)) script += resourceText(resource) + '\n';
    script += QStringLiteral("COMMIT;\n");
    runIsql(script, {});
}

void runSql(const QString &path, const QString &sql) {
    runIsql(
        QStringLiteral("SET SQL DIALECT 1;\n") + sql + QStringLiteral("\nCOMMIT;\n"),
        {QStringLiteral("-user"), QStringLiteral("SYSDBA"), QFileInfo(path).absoluteFilePath()});
}

}  // namespace dbtools
