#include "data/synclock.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <utility>

#include "core/errors.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/dMain.h"
#include "data/ownobjects.h"
#include "data/sqlrun.h"
#include "data/waitlimit.h"

namespace {

int g_depth = 0;
QList<QPair<QString, QString>> g_toTell;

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

void takeRow(const std::function<void()> &whileWaiting) {
    const QString connection = lockConnection();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Opened afresh after an attempt that ran out: such a connection is let go.
        QSqlDatabase db = openConnection(connection);
        beginTransaction(db, connection);
        try {
            // Short attempts, the window served between them, within the whole wait limit.
            const ShortWaits briefly(500);
            SqlQuery take(connection);
            take.exec(
                QStringLiteral("update QUILLET_SYNC set SINCE = current_timestamp where ID = 1"));
            return;  // held until the transaction ends
        } catch (const DbError &error) {
            rollbackTransaction(db);
            // Held by another (a wait past the short limit), or let go by a holder that
            // committed while this one waited (an update conflict, SQLCODE -913): try again.
            if (!waitedPastLimit(error) && error.kind() != DbErrorKind::LockConflict) throw;
            if (waited.elapsed() >= waitLimitSeconds() * 1000LL) busy();
            if (whileWaiting) whileWaiting();
            uiseam::sleepMs(50);
        }
    }
}

void acquire(const std::function<void()> &whileWaiting) {
    const QString connection = lockConnection();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    db.close();
    db.setDatabaseName(QSqlDatabase::database(gsConnection, false).databaseName());
    try {
        openConnection(connection);
        ensureLockRow();
    } catch (const DbError &error) {
        throw QuilletError(
            QStringLiteral("The synchronisation could not start: the working database could not "
                           "be opened for it or prepared for it. Nothing was changed; please try "
                           "again, and tell IT if it keeps failing.\n\nDetails: %1")
                .arg(error.message()));
    }
    try {
        takeRow(whileWaiting);
    } catch (const DbError &error) {
        throw QuilletError(
            QStringLiteral("The synchronisation could not start: the working database did not "
                           "let it take its turn. Nothing was changed; please try again.\n\n"
                           "Details: %1")
                .arg(error.message()));
    }
}

}  // namespace

SyncLock::SyncLock(const std::function<void()> &whileWaiting) {
    if (g_depth++ > 0) return;
    try {
        acquire(whileWaiting);
    } catch (...) {
        --g_depth;
        closeConnection(lockConnection());
        throw;
    }
}

SyncLock::~SyncLock() {
    if (--g_depth > 0) return;
    try {
        closeConnection(lockConnection());  // rolled back: the row is free
        const QList<QPair<QString, QString>> messages = std::exchange(g_toTell, {});
        for (const auto &[text, caption] : messages) uiseam::showMessage(text, caption);
    } catch (...) {
        // Nothing may leave a destructor; the connection goes with the program at the latest.
    }
}

void SyncLock::tellAfterwards(const QString &text, const QString &caption) {
    if (g_depth > 0)
        g_toTell.append({text, caption});
    else
        uiseam::showMessage(text, caption);
}
