#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class DbError;
class QSqlError;

// Opens the named connection when it is closed (a query on a closed connection opens it first)
// and returns it; throws DbError with the database's message when it cannot be opened.
QSqlDatabase openConnection(const QString &connectionName);

// The text with every occurrence of the password masked (a short one only as a whole word).
QString withoutPassword(QString text, const QString &password);

// Turns a failed statement's, start's or commit's error into a DbError with the database's
// message, the connection's password masked in it, and its kind decided from the engine's code.
// A lost central connection also takes the program offline.
[[noreturn]] void throwDbError(const QSqlError &error, const QString &connectionName);

// What going offline means belongs to the layer above: it registers the call here (an empty
// one takes it back). Made whenever the central connection is found lost: a call on it failed
// with a lost connection, or a wait past the limit had to cut it.
void onCentralConnectionLost(std::function<void()> handler);

// The kinds most policies ask for.
bool isConnectionLoss(const DbError &error);
bool waitedPastLimit(const DbError &error);
// Throws that DbError for the named connection, after letting the connection go (the server
// rolls back what it held); a central connection that had to be cut takes the program offline.
[[noreturn]] void throwWaitedPastLimit(const QString &connectionName, bool aborted);

// The account may not do what the statement needed: which right on which object, as the
// engine names them ("USAGE", "GENERATOR", "QUILLET_TRAINING_KEY"; "CREATE", "SEQUENCE", ...).
struct MissingRight {
    QString right;
    QString objectType;
    QString object;
};
std::optional<MissingRight> missingRight(const DbError &error);
// What an administrator runs to give the account that right, as one statement.
QString grantFor(const MissingRight &missing, const QString &account);

// A transaction of the named connection, begun, committed or rolled back under the wait limit;
// a failed begin or commit throws DbError. A rollback never throws.
void beginTransaction(QSqlDatabase &db, const QString &connectionName);
void commitTransaction(QSqlDatabase &db, const QString &connectionName);
void rollbackTransaction(QSqlDatabase &db);

// Rolls back what is open and closes the connection, when it is open.
void closeConnection(const QString &connectionName);

// Text bound as a parameter of this length rather than as its column's own type: a longer value
// then matches nothing, where the database would refuse it as a truncation.
inline constexpr int kLongestBoundText = 8191;

// A statement on a named connection: prepared, values bound as parameters, every exec checked.
// A failure throws DbError; a lost central connection also takes the program offline.
class SqlQuery {
public:
    explicit SqlQuery(const QString &connectionName);

    SqlQuery &prepare(const QString &statement);
    SqlQuery &bind(const QString &placeholder, const QVariant &value);
    SqlQuery &exec();
    // prepare + exec for statements without parameters
    SqlQuery &exec(const QString &statement);

    // The next row; false at the end. A row that cannot be fetched (a connection lost
    // mid-read) throws: it must never look like the end of the rows.
    bool next();
    QVariant value(int index) const { return m_query.value(index); }
    QVariant value(const QString &column) const { return m_query.value(column); }
    int numRowsAffected() const { return m_query.numRowsAffected(); }
    QSqlQuery &query() { return m_query; }
    const QString &connectionName() const { return m_connectionName; }

private:
    [[noreturn]] void fail();

    QString m_connectionName;
    QSqlQuery m_query;
    bool m_remote;  // the database is on a server (for the wait limit)
};
