#include "data/ownobjects.h"

#include <QSqlDatabase>
#include <algorithm>

#include "core/errors.h"
#include "data/nativeattachment.h"
#include "data/sqlrun.h"
#include "data/waitlimit.h"

namespace {

bool objectExists(const QString &connection, const QString &statement, const QString &name) {
    SqlQuery query(connection);
    query.prepare(statement);
    query.bind(QStringLiteral(":name"), name.toUpper());
    query.exec();
    return query.next();
}

bool sequenceExists(const QString &connection, const QString &sequence) {
    return objectExists(connection,
                        QStringLiteral("select 1 from rdb$generators where rdb$generator_name = "
                                       ":name"),
                        sequence);
}

// Runs the DDL on its own (committed at once); a failure is accepted when the object is there
// afterwards, which is how the loser of a race to create it sees it.
template <typename Exists>
void createRaceFree(const QString &connection, const QString &ddl, Exists exists) {
    if (exists()) return;
    try {
        SqlQuery create(connection);
        create.exec(ddl);
    } catch (const DbError &) {
        if (!exists()) throw;
    }
}

}  // namespace

bool tableExists(const QString &connection, const QString &table) {
    return objectExists(connection,
                        QStringLiteral("select 1 from rdb$relations where rdb$relation_name = "
                                       ":name"),
                        table);
}

void ensureOwnTable(const QString &connection, const QString &table, const QString &ddl) {
    createRaceFree(connection, ddl, [&] { return tableExists(connection, table); });
}

void ensureOwnSequence(const QString &connection, const QString &sequence) {
    createRaceFree(connection, QStringLiteral("create sequence %1").arg(sequence),
                   [&] { return sequenceExists(connection, sequence); });
}

bool tryOwnIndex(const QString &connection, const QString &index, const QString &ddl,
                 int waitSeconds) {
    const auto exists = [&] {
        return objectExists(
            connection, QStringLiteral("select 1 from rdb$indices where rdb$index_name = :name"),
            index);
    };
    if (exists()) return true;
    // The index is made when its transaction commits, and that wait for the table is one the
    // engine does not cancel: so the transaction is started here, on the connection's own
    // attachment, with a lock time-out of its own (the driver starts none such). The calls are
    // under the wait limit too, for a working database on a server that stops answering.
    QSqlDatabase db = openConnection(connection);
    isc_db_handle attachment = nativeAttachment(db.driver());
    if (!attachment) return false;
    const char seconds = char(std::clamp(waitSeconds, 1, 127));
    const char tpb[] = {isc_tpb_version3, isc_tpb_write,        isc_tpb_concurrency,
                        isc_tpb_wait,     isc_tpb_lock_timeout, 1,
                        seconds};
    ISC_STATUS_ARRAY status;
    isc_tr_handle transaction = 0;
    const QByteArray statement = ddl.toUtf8();
    bool made = false, ended = true;
    {
        WaitLimit limit(db.driver(), isRemoteDatabase(db.databaseName()));
        if (!isc_start_transaction(status, &transaction, 1, &attachment, short(sizeof tpb), tpb)) {
            made = !isc_dsql_execute_immediate(status, &attachment, &transaction, 0,
                                               statement.constData(), SQL_DIALECT_V6, nullptr) &&
                   !isc_commit_transaction(status, &transaction);
            if (!made && transaction) ended = !isc_rollback_transaction(status, &transaction);
        }
        if (limit.end()) ended = false;
    }
    // A transaction left open, or a request given up, must not stay on the attachment that
    // the rest of the synchronisation uses: it is let go and opened afresh when next used.
    if (!ended) {
        closeConnection(connection);
        return false;
    }
    return exists();
}
