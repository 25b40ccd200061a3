#include "data/sqlrun.h"

#include <QSqlError>

#include "app/errors.h"
#include "data/dMain.h"
#include "data/waitlimit.h"

namespace {
DbError dbError(const QSqlError &error, const QString &connectionName) {
    // The database's text may echo what it was given; the account's password never shows.
    QString text = withoutPassword(error.text().trimmed(),
                                   QSqlDatabase::database(connectionName, false).password());
    if (text.isEmpty())
        text = QStringLiteral("The database (%1) reported an error.").arg(connectionName);
    return DbError(text, error.nativeErrorCode());
}
}  // namespace

QSqlDatabase openConnection(const QString &connectionName) {
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isValid())
        throw DbError(
            QStringLiteral("The database connection \"%1\" does not exist.").arg(connectionName),
            QString());
    if (db.isOpen()) return db;
    // Not reaching a database is no loss of a connection: thrown without going offline.
    QString why;
    if (!serverAnswers(db.databaseName(), &why)) throw DbError(why, QStringLiteral("-902"));
    if (!db.open()) throw dbError(db.lastError(), connectionName);
    return db;
}

QString withoutPassword(QString text, const QString &password) {
    if (password.isEmpty()) return text;
    static const QString mask = QStringLiteral("********");
    if (password.size() >= 4) return text.replace(password, mask);
    // A short password is masked where it stands as a word of its own, so that its letters
    // inside other words stay readable.
    qsizetype from = 0;
    while ((from = text.indexOf(password, from)) >= 0) {
        const qsizetype end = from + password.size();
        const bool wordStart = from == 0 || !text[from - 1].isLetterOrNumber();
        const bool wordEnd = end == text.size() || !text[end].isLetterOrNumber();
        if (wordStart && wordEnd) {
            text.replace(from, password.size(), mask);
            from += mask.size();
        } else {
            from = end;
        }
    }
    return text;
}

void throwDbError(const QSqlError &error, const QString &connectionName) {
    // Whatever failed on the central connection (a statement, a commit), a lost connection
    // takes the program offline.
    if (connectionName == QLatin1String(kConnGlobal) && isConnectionLoss(error) && dmMain)
        dmMain->dbGlobalLost();
    throw dbError(error, connectionName);
}

// SQLCODE -902 is Firebird's class of network, shutdown and lost-connection errors.
bool isConnectionLoss(const QSqlError &error) {
    return error.nativeErrorCode() == QLatin1String("-902");
}
bool isConnectionLoss(const DbError &error) {
    return error.nativeCode() == QLatin1String("-902");
}

bool waitedPastLimit(const DbError &error) {
    return error.nativeCode() == QLatin1String(kWaitLimitCode);
}

void beginTransaction(QSqlDatabase &db, const QString &connectionName) {
    bool begun = false;
    {
        const WaitLimit limit(db.driver());
        begun = db.transaction();
    }
    if (!begun) throwDbError(db.lastError(), connectionName);
}

void commitTransaction(QSqlDatabase &db, const QString &connectionName) {
    bool committed = false;
    {
        const WaitLimit limit(db.driver());
        committed = db.commit();
    }
    if (!committed) throwDbError(db.lastError(), connectionName);
}

void rollbackTransaction(QSqlDatabase &db) {
    const WaitLimit limit(db.driver());
    db.rollback();
}

void closeConnection(const QString &connectionName) {
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isOpen()) return;
    // Work not committed by now is not kept; the server would refuse to let go of a connection
    // with a transaction still open.
    rollbackTransaction(db);
    const WaitLimit limit(db.driver());
    db.close();
}

SqlQuery::SqlQuery(const QString &connectionName)
    : m_connectionName(connectionName), m_query(openConnection(connectionName)) {}

SqlQuery &SqlQuery::prepare(const QString &statement) {
    bool prepared = false, expired = false;
    {
        const WaitLimit limit(m_query.driver());
        prepared = m_query.prepare(statement);
        expired = limit.expired();
    }
    if (!prepared) fail(expired);
    return *this;
}

SqlQuery &SqlQuery::bind(const QString &placeholder, const QVariant &value) {
    m_query.bindValue(placeholder, value);
    return *this;
}

bool SqlQuery::next() {
    bool fetched = false, expired = false;
    {
        const WaitLimit limit(m_query.driver());
        fetched = m_query.next();
        expired = limit.expired();
    }
    if (fetched) return true;
    if (m_query.lastError().type() != QSqlError::NoError) fail(expired);
    return false;
}

SqlQuery &SqlQuery::exec() {
    bool done = false, expired = false;
    {
        const WaitLimit limit(m_query.driver());
        done = m_query.exec();
        expired = limit.expired();
    }
    if (!done) fail(expired);
    return *this;
}

SqlQuery &SqlQuery::exec(const QString &statement) {
    prepare(statement);
    return exec();
}

void SqlQuery::fail(bool waitedPastLimit) {
    if (!waitedPastLimit) throwDbError(m_query.lastError(), m_connectionName);
    const QString which =
        m_connectionName == QLatin1String(kConnGlobal) ? QStringLiteral("The central database")
        : m_connectionName == QLatin1String(kConnEmp)  ? QStringLiteral("The working database")
                                                       : QStringLiteral("The database");
    throw DbError(QStringLiteral("%1 did not answer within %2 seconds: another workstation or "
                                 "program is probably holding the rows needed, or the "
                                 "connection has stalled.")
                      .arg(which)
                      .arg(waitLimitSeconds()),
                  QString::fromLatin1(kWaitLimitCode));
}
