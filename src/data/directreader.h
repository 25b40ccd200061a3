#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

// Bulk reads and writes through the Firebird client itself, for the paths where Qt's driver
// (a QVariant and a QString made for every value) costs more than the engine: each statement
// has one fixed message buffer, described once when it is prepared, and every fetch fills it in
// place; values are read from it by column index, converted only when asked for. Everything
// else stays on Qt SQL (sqlrun.h).
//
// It works on the attachment of a named Qt connection (opened first when it is closed), in a
// transaction of its own on that attachment: Qt's driver keeps its transaction to itself, so
// rows written through Qt and not yet committed are not seen here. Every call to the client is
// under the wait limit (waitlimit.h); a failure throws DbError with the engine's text as
// sqlrun.h makes it (a lost central connection takes the program offline, a wait past the limit
// says so in plain words and lets the connection go). End a DirectTransaction before the Qt
// connection is closed: the client does not let go of an attachment with a transaction open.
//
// Use:
//     DirectTransaction transaction(gsConnection);  // a read-only snapshot by default
//     DirectQuery query(transaction);
//     query.prepare(QStringLiteral("select STAFFNO, IKEY, DDATE, NDURATION from TRAINING "
//                                  "where PROVIDER = ? and IKEY > ?"));
//     query.bindText(0, QStringLiteral("Added"));
//     query.bindInt64(1, 0);
//     query.exec();
//     while (query.next()) {
//         const QString staffNo = query.text(0);         // or bytes(0): no copy, no decoding
//         const qint64 key = query.int64(1);
//         const std::optional<EngineTimestamp> held = query.timestamp(2);  // empty when null
//         const double hours = query.real(3);
//     }
//     transaction.commit();  // or let it go: what is not committed is rolled back
//
// A statement without rows (insert, update, delete) is prepared once and run with exec() for
// each set of values bound; rowsAffected() tells how many rows the last run changed. Blob and
// array columns are not read. Statements are prepared in SQL dialect 3, as Qt's driver prepares
// them: a double-quoted text is an identifier; bind values as parameters.

class QSqlDriver;

// A DATE or TIMESTAMP value exactly as the engine holds it: no time zone applies.
struct EngineTimestamp {
    qint32 date = 0;   // days since 17/11/1858
    quint32 time = 0;  // ten-thousandths of a second since midnight

    // Wall-clock milliseconds since 30/12/1899 00:00 (negative before), rounded down.
    qint64 wallMs() const;
    static EngineTimestamp fromWallMs(qint64 milliseconds);
    // "yyyy-mm-dd hh:mm:ss.ffff", which the engine reads back to the same value.
    QString engineText() const;
    bool operator==(const EngineTimestamp &other) const {
        return date == other.date && time == other.time;
    }
    bool operator!=(const EngineTimestamp &other) const { return !(*this == other); }
};

// A transaction on the attachment of a named connection.
class DirectTransaction {
public:
    enum class Mode {
        Snapshot,       // read only, one consistent view of the data for its whole life
        ReadCommitted,  // read only, each statement sees what is committed when it runs
        Write,          // snapshot that writes; waits for a held row at most the wait limit,
                        // then fails with the engine's lock-conflict error
    };
    // How text arrives: as the connection sends it (UTF-8 for Qt's connections), or as the
    // database stores it, through an attachment of the transaction's own to the connection's
    // database in the character set NONE (the engine then converts nothing; fetching is
    // cheaper). When that attachment cannot be made, text arrives as the connection sends it:
    // textAsStored() says which.
    enum class Text { AsConnection, AsStored };
    explicit DirectTransaction(const QString &connectionName, Mode mode = Mode::Snapshot,
                               Text text = Text::AsConnection);
    ~DirectTransaction();  // rolls back what is still open; never throws
    DirectTransaction(const DirectTransaction &) = delete;
    DirectTransaction &operator=(const DirectTransaction &) = delete;

    void commit();
    void rollback();  // never throws
    bool isActive() const;
    const QString &connectionName() const;
    bool textAsStored() const;

private:
    friend class DirectQuery;
    struct State;
    std::unique_ptr<State> m_state;
};

// One statement in a DirectTransaction. Parameters are "?", numbered from 0.
class DirectQuery {
public:
    explicit DirectQuery(DirectTransaction &transaction);
    ~DirectQuery();
    DirectQuery(const DirectQuery &) = delete;
    DirectQuery &operator=(const DirectQuery &) = delete;

    void prepare(const QString &statement);
    int parameterCount() const;
    int columnCount() const;
    QString columnName(int column) const;  // the alias, else the column's name

    // Values for the next exec(); each parameter keeps its value until bound again.
    void bindNull(int parameter);
    void bindInt64(int parameter, qint64 value);
    void bindReal(int parameter, double value);
    void bindText(int parameter, const QString &value);      // sent as UTF-8
    void bindBytes(int parameter, const QByteArray &value);  // sent as they are
    void bindTimestamp(int parameter, const EngineTimestamp &value);

    // Runs the statement (closing the rows of the last run first).
    void exec();
    // The same, reading every row on a thread of its own while the caller goes on with other
    // work; next() serves each row as soon as it has been read, in order, and reports a
    // failure as exec() would once the rows read before it have been served. Rows not asked
    // for yet are held. Nothing else may use the transaction's attachment until next() has
    // returned false (or the statement is run again or destroyed).
    void execAhead();
    // The next row; false after the last. A row that cannot be fetched throws.
    bool next();
    int rowsAffected() const;  // of the last exec() of an insert, update or delete

    // The current row's values; a null reads as 0, empty or no timestamp.
    bool isNull(int column) const;
    // Integer columns as stored: for a scaled NUMERIC/DECIMAL the unscaled digits (see scale).
    qint64 int64(int column) const;
    int scale(int column) const;  // 0 or negative: the value is int64 * 10^scale
    // Floating columns, and integer ones converted (scale applied).
    double real(int column) const;
    // Text as the connection sends it (UTF-8 for Qt's connections), CHAR padding included;
    // valid until the next fetch.
    std::string_view bytes(int column) const;
    QString text(int column) const;
    std::optional<EngineTimestamp> timestamp(int column) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
