#include "data/ownobjects.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <algorithm>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/uiseam.h"
#include "data/clienterror.h"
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

// How one DDL statement in a transaction of its own went.
struct DdlRun {
    bool made = false;
    bool ended = true;        // nothing was left open on the attachment (or there was none)
    bool limitFired = false;  // the wait limit cancelled it
    bool aborted = false;     // ... and cut the connection
    bool conflict = false;    // it met another transaction's work on the same rows
    std::optional<QSqlError> error;
};

// The DDL in a transaction started here, on the connection's own attachment, with the lock
// behaviour given (`tpbWait`: isc_tpb_nowait, or isc_tpb_wait with a lock time-out): the driver
// starts its transactions to wait for held rows without end, and waits in a DDL's commit are
// not ones the engine cancels. Under the wait limit too, for a server that stops answering. A
// transaction left open, or a request given up, must not stay on the attachment that the rest
// of the synchronisation uses: the connection is then let go, to be opened afresh.
DdlRun runDdlAlone(const QString &connection, const QString &ddl,
                   std::initializer_list<char> tpbWait) {
    DdlRun run;
    QSqlDatabase db = openConnection(connection);
    isc_db_handle attachment = nativeAttachment(db.driver());
    if (!attachment) return run;
    std::vector<char> tpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency};
    tpb.insert(tpb.end(), tpbWait);
    ISC_STATUS_ARRAY status;
    isc_tr_handle transaction = 0;
    const QByteArray statement = ddl.toUtf8();
    {
        WaitLimit limit(db.driver(), isRemoteDatabase(db.databaseName()));
        if (isc_start_transaction(status, &transaction, 1, &attachment, short(tpb.size()),
                                  tpb.data())) {
            run.error = clientError(status);
        } else {
            run.made =
                !isc_dsql_execute_immediate(status, &attachment, &transaction, 0,
                                            statement.constData(), SQL_DIALECT_V6, nullptr) &&
                !isc_commit_transaction(status, &transaction);
            if (!run.made) {
                run.error = clientError(status);
                run.conflict = metAnotherWriter(status);
                ISC_STATUS_ARRAY ignored;
                if (transaction) run.ended = !isc_rollback_transaction(ignored, &transaction);
            }
        }
        run.limitFired = limit.end();
        run.aborted = limit.aborted();
        if (run.limitFired) run.ended = false;
    }
    if (!run.ended) closeConnection(connection);
    return run;
}

// How long one attempt to make an object that others may be making at the same moment may take:
// the DDL itself takes a few milliseconds.
constexpr int kCreateAttemptMs = 300;

// Pauses between looks at an object that another transaction is making: short, and not in step
// with the others that wait for the same.
int pauseMs(int attempt) {
    return std::min(10 * attempt, 100) + int(QRandomGenerator::global()->bounded(20));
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
    // Many workstations meet here on a plant's first upload. One whose DDL stored its row of
    // RDB$GENERATORS while another's was under way waits inside the engine for the others,
    // without regard to its transaction's lock settings, for many seconds. So each attempt is
    // short: past it, the attempt is cancelled and its connection let go, and the sequence
    // looked for again on a fresh snapshot, where the one that won has made it meanwhile.
    const QString ddl = QStringLiteral("create sequence %1").arg(sequence);
    const QDeadlineTimer giveUp(qint64(waitLimitSeconds()) * 1000);
    for (int attempt = 1;; ++attempt) {
        if (sequenceExists(connection, sequence)) return;
        DdlRun run;
        {
            ShortWaits shortAttempt(kCreateAttemptMs);
            run = runDdlAlone(connection, ddl, {isc_tpb_nowait});
        }
        if (run.made || sequenceExists(connection, sequence)) return;
        if (giveUp.hasExpired()) {
            if (run.limitFired) throwWaitedPastLimit(connection, run.aborted);
            if (run.error) throwDbError(*run.error, connection);
        }
        if (run.error && !run.conflict) throwDbError(*run.error, connection);
        if (!run.error && !run.limitFired)
            throw DbError(QStringLiteral("The sequence %1 could not be made on the database "
                                         "connection \"%2\": the connection has no attachment.")
                              .arg(sequence, connection),
                          QString());
        uiseam::sleepMs(pauseMs(attempt));
    }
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
    // engine does not cancel: so its transaction has a lock time-out of its own.
    const char seconds = char(std::clamp(waitSeconds, 1, 127));
    const DdlRun run =
        runDdlAlone(connection, ddl, {isc_tpb_wait, isc_tpb_lock_timeout, 1, seconds});
    if (!run.ended) return false;
    return exists();
}
