#include "data/synclock.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>

#include "app/errors.h"
#include "app/uglobal.h"
#include "app/uiseam.h"
#include "data/dMain.h"
#include "data/ownobjects.h"
#include "data/sqlrun.h"
#include "data/waitlimit.h"

namespace {

int g_depth = 0;

QString lockConnection() {
    return QString::fromLatin1(kConnSyncLock);
}

void ensureLockRow() {
    const QString connection = lockConnection();
    ensureOwnTable(connection, QStringLiteral("QUILLET_SYNC"),
                   QStringLiteral("create table QUILLET_SYNC (ID integer not null primary key, "
                                  "SINCE timestamp)"));
    SqlQuery row(connection);
    row.exec(QStringLiteral("select 1 from QUILLET_SYNC where ID = 1"));
    if (row.next()) return;
    try {
        SqlQuery insert(connection);
        insert.exec(QStringLiteral("insert into QUILLET_SYNC (ID) values (1)"));
    } catch (const DbError &) {
        SqlQuery again(connection);
        again.exec(QStringLiteral("select 1 from QUILLET_SYNC where ID = 1"));
        if (!again.next()) throw;  // not the other copy's row: a real failure
    }
}

[[noreturn]] void busy() {
    throw QuilletError(
        QStringLiteral("Another synchronisation of this working database is running (in another "
                       "window, on another workstation or as a scheduled run). Please try again "
                       "when it has finished; nothing was changed."));
}

void acquire() {
    const QString connection = lockConnection();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    db.close();
    db.setDatabaseName(QSqlDatabase::database(gsConnection, false).databaseName());
    openConnection(connection);
    ensureLockRow();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (!db.transaction()) throwDbError(db.lastError(), connection);
        try {
            SqlQuery take(connection);
            take.exec(
                QStringLiteral("update QUILLET_SYNC set SINCE = current_timestamp where ID = 1"));
            return;  // held until the transaction ends
        } catch (const DbError &error) {
            db.rollback();
            if (waitedPastLimit(error)) busy();
            // The holder committed while this one waited (an update conflict, SQLCODE -913):
            // try again in a new transaction, within the same wait limit.
            if (error.nativeCode() != QLatin1String("-913")) throw;
            if (waited.elapsed() >= waitLimitSeconds() * 1000LL) busy();
            uiseam::sleepMs(50);
        }
    }
}

}  // namespace

SyncLock::SyncLock() {
    if (g_depth++ > 0) return;
    try {
        acquire();
    } catch (...) {
        --g_depth;
        closeConnection(lockConnection());
        throw;
    }
}

SyncLock::~SyncLock() {
    if (--g_depth == 0) closeConnection(lockConnection());  // rolled back: the row is free
}
