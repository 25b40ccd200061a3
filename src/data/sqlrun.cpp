#include "data/sqlrun.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>

#include "core/errors.h"
#include "data/clienterror.h"
#include "data/connections.h"
#include "data/waitlimit.h"

namespace {

// The one place that reads the engine's SQLCODE (Qt's driver and the direct client both give
// it as the native code): everything else asks the kind. A direct call's status vector is read
// below it too (clienterror.h).
DbErrorKind kindOfSqlCode(const QString &sqlCode) {
    // -902: Firebird's class of network, shutdown and lost-connection errors.
    if (sqlCode == QLatin1String("-902")) return DbErrorKind::ConnectionLost;
    // -913: an update conflict or deadlock with another writer of the same row.
    if (sqlCode == QLatin1String("-913")) return DbErrorKind::LockConflict;
    // -803: a duplicate in a primary or unique key.
    if (sqlCode == QLatin1String("-803")) return DbErrorKind::UniqueClash;
    return DbErrorKind::Other;
}

}  // namespace

QSqlError clientError(const ISC_STATUS *status, const char *what) {
    QString text;
    char buffer[512];
    const ISC_STATUS *cursor = status;
    while (fb_interpret(buffer, sizeof buffer, &cursor)) {
        if (!text.isEmpty()) text += QLatin1String(" - ");
        text += QString::fromUtf8(buffer);
    }
    return QSqlError(QString::fromLatin1(what), text, QSqlError::StatementError,
                     QString::number(isc_sqlcode(status)));
}

bool metAnotherWriter(const ISC_STATUS *status) {
    for (const ISC_STATUS *item = status; *item != isc_arg_end;) {
        const ISC_STATUS kind = *item++;
        if (kind == isc_arg_cstring) {
            item += 2;
            continue;
        }
        const ISC_STATUS value = *item++;
        if (kind != isc_arg_gds) continue;
        if (value == isc_lock_conflict || value == isc_deadlock || value == isc_update_conflict ||
            value == isc_unique_key_violation || value == isc_no_dup || value == isc_lock_timeout)
            return true;
    }
    return false;
}

namespace {

DbError dbError(const QSqlError &error, const QString &connectionName) {
    // The database's text may echo what it was given; the account's password never shows.
    QString text = withoutPassword(error.text().trimmed(),
                                   QSqlDatabase::database(connectionName, false).password());
    if (text.isEmpty())
        text = QStringLiteral("The database (%1) reported an error.").arg(connectionName);
    const QString code = error.nativeErrorCode();
    return DbError(text, code, kindOfSqlCode(code));
}

std::function<void()> &centralLossHandler() {
    static std::function<void()> handler;
    return handler;
}

void centralConnectionLost(const QString &connectionName) {
    if (connectionName != QLatin1String(kConnGlobal)) return;
    if (const std::function<void()> &handler = centralLossHandler()) handler();
}

}  // namespace

void onCentralConnectionLost(std::function<void()> handler) {
    centralLossHandler() = std::move(handler);
}

QSqlDatabase openConnection(const QString &connectionName) {
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isValid())
        throw DbError(
            QStringLiteral("The database connection \"%1\" does not exist.").arg(connectionName),
            QString());
    if (db.isOpen()) return db;
    // Not reaching a database is no loss of a connection: thrown without going offline.
    QString why;
    if (!serverAnswers(db.databaseName(), &why))
        throw DbError(why, QString(), DbErrorKind::ConnectionLost);
    if (!db.open()) throw dbError(db.lastError(), connectionName);
    rememberAttachment(db.driver(), db.databaseName(), db.userName(), db.password());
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
    const DbError made = dbError(error, connectionName);
    // Whatever failed on the central connection (a statement, a commit), a lost connection
    // takes the program offline.
    if (made.kind() == DbErrorKind::ConnectionLost) centralConnectionLost(connectionName);
    throw made;
}

bool isConnectionLoss(const DbError &error) {
    return error.kind() == DbErrorKind::ConnectionLost;
}

bool waitedPastLimit(const DbError &error) {
    return error.kind() == DbErrorKind::WaitLimit;
}

namespace {

// Closes a connection whose transaction may be open. The driver keeps the handle of a
// transaction across a close, so the rollback comes first, also when it fails: the server ends
// what it held when the connection goes.
void letGo(QSqlDatabase &db) {
    db.rollback();
    db.close();
}

// Runs one call of the database layer under the wait limit; throws when the limit fired, even
// when the call got through at the last moment.
template <typename Call>
bool underWaitLimit(const QSqlDriver *driver, bool remote, const QString &connectionName,
                    Call call) {
    WaitLimit limit(driver, remote);
    const bool done = call();
    if (limit.end()) throwWaitedPastLimit(connectionName, limit.aborted());
    return done;
}

}  // namespace

// The statement of a connection whose wait limit fired: the connection is let go at once (the
// server rolls back what it held, and no late cancel request is left pending on it), the next
// use opens it afresh, and the person reads what happened. A connection to the central side
// that had to be cut is a lost one.
[[noreturn]] void throwWaitedPastLimit(const QString &connectionName, bool aborted) {
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    letGo(db);
    if (aborted) centralConnectionLost(connectionName);
    const QString which =
        connectionName == QLatin1String(kConnGlobal) ? QStringLiteral("The central database")
        : connectionName == QLatin1String(kConnEmp)  ? QStringLiteral("The working database")
                                                     : QStringLiteral("The database");
    // Said as the engine's monitoring tables told it (waitlimit.h): a statement still at work
    // is never taken for rows held by someone else.
    const int limit = waitLimitSeconds();
    QString why;
    switch (aborted ? WaitReason::NoAnswer : lastWaitReason()) {
        case WaitReason::HeldRows:
            why = QStringLiteral(
                      "%1 did not answer within %2 seconds: another workstation or program is "
                      "holding the rows needed. Please try again when it has finished.")
                      .arg(which)
                      .arg(limit);
            break;
        case WaitReason::StillWorking:
            why = QStringLiteral(
                      "%1 was still working on the request after %2 seconds and it was "
                      "stopped: the server is very busy or the tables very large. Please try "
                      "again later, or tell IT.")
                      .arg(which)
                      .arg(limit * kWorkLimitFactor);
            break;
        case WaitReason::NoAnswer:
            why = QStringLiteral(
                      "%1 did not answer within %2 seconds: the connection has stalled or the "
                      "server does not respond.")
                      .arg(which)
                      .arg(limit);
            break;
        case WaitReason::Unknown:
            why = QStringLiteral(
                      "%1 did not answer within %2 seconds: another workstation or program may "
                      "be holding the rows needed, or the connection has stalled.")
                      .arg(which)
                      .arg(limit);
            break;
    }
    throw DbError(why, QString(), DbErrorKind::WaitLimit);
}

void beginTransaction(QSqlDatabase &db, const QString &connectionName) {
    if (!underWaitLimit(db.driver(), isRemoteDatabase(db.databaseName()), connectionName,
                        [&] { return db.transaction(); }))
        throwDbError(db.lastError(), connectionName);
}

void commitTransaction(QSqlDatabase &db, const QString &connectionName) {
    if (underWaitLimit(db.driver(), isRemoteDatabase(db.databaseName()), connectionName,
                       [&] { return db.commit(); }))
        return;
    const QSqlError error = db.lastError();
    // The driver forgets a transaction whose commit failed, while the server still holds it
    // and its locks: letting go of the connection is what ends it.
    letGo(db);
    throwDbError(error, connectionName);
}

void rollbackTransaction(QSqlDatabase &db) {
    WaitLimit limit(db.driver(), isRemoteDatabase(db.databaseName()));
    const bool done = db.rollback();
    // A rollback that failed or was cut short leaves the transaction with the server: let go
    // of the connection, which ends it.
    if (limit.end() || (!done && db.lastError().type() != QSqlError::NoError)) letGo(db);
}

void closeConnection(const QString &connectionName) {
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.isOpen()) return;
    // Work not committed by now is not kept; the server would refuse to let go of a connection
    // with a transaction still open.
    rollbackTransaction(db);
    WaitLimit limit(db.driver(), isRemoteDatabase(db.databaseName()));
    db.close();
}

SqlQuery::SqlQuery(const QString &connectionName)
    : m_connectionName(connectionName),
      m_query(openConnection(connectionName)),
      m_remote(isRemoteDatabase(QSqlDatabase::database(connectionName, false).databaseName())) {}

SqlQuery &SqlQuery::prepare(const QString &statement) {
    if (!underWaitLimit(m_query.driver(), m_remote, m_connectionName,
                        [&] { return m_query.prepare(statement); }))
        fail();
    return *this;
}

SqlQuery &SqlQuery::bind(const QString &placeholder, const QVariant &value) {
    m_query.bindValue(placeholder, value);
    return *this;
}

bool SqlQuery::next() {
    if (underWaitLimit(m_query.driver(), m_remote, m_connectionName,
                       [&] { return m_query.next(); }))
        return true;
    if (m_query.lastError().type() != QSqlError::NoError) fail();
    return false;
}

SqlQuery &SqlQuery::exec() {
    if (!underWaitLimit(m_query.driver(), m_remote, m_connectionName,
                        [&] { return m_query.exec(); }))
        fail();
    return *this;
}

SqlQuery &SqlQuery::exec(const QString &statement) {
    prepare(statement);
    return exec();
}

void SqlQuery::fail() {
    throwDbError(m_query.lastError(), m_connectionName);
}

std::optional<MissingRight> missingRight(const DbError &error) {
    // "no permission for USAGE access to GENERATOR X", or a metadata change refused:
    // "CREATE SEQUENCE X failed" followed by "There is no privilege for this operation".
    static const QRegularExpression access(
        QStringLiteral("no permission for (\\w+) access to (\\w+) \"?([\\w$]+)"));
    static const QRegularExpression ddl(
        QStringLiteral("-?(CREATE|ALTER|DROP) (\\w+) \"?([\\w$]+)\"? failed"));
    const QString &text = error.message();
    if (const QRegularExpressionMatch match = access.match(text); match.hasMatch())
        return MissingRight{match.captured(1).toUpper(), match.captured(2).toUpper(),
                            match.captured(3)};
    if (!text.contains(QLatin1String("no privilege for this operation"), Qt::CaseInsensitive))
        return std::nullopt;
    if (const QRegularExpressionMatch match = ddl.match(text); match.hasMatch())
        return MissingRight{match.captured(1).toUpper(), match.captured(2).toUpper(),
                            match.captured(3)};
    return MissingRight{QStringLiteral("this"), QString(), QString()};
}

QString grantFor(const MissingRight &missing, const QString &account) {
    // The engine says GENERATOR where the statements say SEQUENCE.
    const QString type = missing.objectType == QLatin1String("GENERATOR")
                             ? QStringLiteral("SEQUENCE")
                             : missing.objectType;
    if (missing.right == QLatin1String("CREATE") && type == QLatin1String("SEQUENCE"))
        return QStringLiteral("CREATE SEQUENCE %1; GRANT USAGE ON SEQUENCE %1 TO USER %2;")
            .arg(missing.object, account);
    if (missing.right == QLatin1String("CREATE") || missing.right == QLatin1String("ALTER") ||
        missing.right == QLatin1String("DROP"))
        return QStringLiteral("GRANT %1 %2 TO USER %3;").arg(missing.right, type, account);
    if (type == QLatin1String("SEQUENCE"))
        return QStringLiteral("GRANT USAGE ON SEQUENCE %1 TO USER %2;")
            .arg(missing.object, account);
    if (type == QLatin1String("TABLE") || type == QLatin1String("VIEW"))
        return QStringLiteral("GRANT %1 ON %2 TO USER %3;")
            .arg(missing.right, missing.object, account);
    return QStringLiteral("GRANT %1 ON %2 %3 TO USER %4;")
        .arg(missing.right, type, missing.object, account);
}
