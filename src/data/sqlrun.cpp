#include "data/sqlrun.h"

#include <QSqlError>

#include "app/errors.h"
#include "data/dMain.h"

QSqlDatabase openConnection(const QString &connectionName) {
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isValid())
        throw DbError(
            QStringLiteral("The database connection \"%1\" does not exist.").arg(connectionName),
            QString());
    if (!db.isOpen() && !db.open()) throwDbError(db.lastError(), connectionName);
    return db;
}

void throwDbError(const QSqlError &error, const QString &connectionName) {
    QString text = error.text().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("The database (%1) reported an error.").arg(connectionName);
    throw DbError(text, error.nativeErrorCode());
}

bool isConnectionLoss(const QSqlError &error) {
    // SQLCODE -902 is Firebird's class of network, shutdown and lost-connection errors.
    return error.nativeErrorCode() == QLatin1String("-902");
}

SqlQuery::SqlQuery(const QString &connectionName)
    : m_connectionName(connectionName), m_query(openConnection(connectionName)) {}

SqlQuery &SqlQuery::prepare(const QString &statement) {
    if (!m_query.prepare(statement)) fail();
    return *this;
}

SqlQuery &SqlQuery::bind(const QString &placeholder, const QVariant &value) {
    m_query.bindValue(placeholder, value);
    return *this;
}

SqlQuery &SqlQuery::exec() {
    if (!m_query.exec()) fail();
    return *this;
}

SqlQuery &SqlQuery::exec(const QString &statement) {
    prepare(statement);
    return exec();
}

void SqlQuery::fail() {
    const QSqlError error = m_query.lastError();
    if (m_connectionName == QLatin1String(kConnGlobal) && isConnectionLoss(error) && dmMain)
        dmMain->dbGlobalLost();
    throwDbError(error, m_connectionName);
}
