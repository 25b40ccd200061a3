#include "data/localedits.h"

#include <QMap>
#include <QSqlError>

#include "core/errors.h"
#include "core/progresssink.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/connections.h"
#include "data/ownobjects.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/synchronisation.h"

namespace centralsync {
namespace {

QString editTable() {
    return QString::fromLatin1(kEditTable);
}

// Values compared and written as text, so that a time stamp keeps its exact value whatever the
// time zone of the machine.
QString asText(const QString &column) {
    return QStringLiteral("cast(%1 as varchar(8191))").arg(column);
}

QString rowCondition(const EditedRow &row) {
    return row.table.compare(QStringLiteral("MASTER"), Qt::CaseInsensitive) == 0
               ? QStringLiteral("STAFFNO = :staff")
               : QStringLiteral("STAFFNO = :staff and IKEY = :key");
}

void bindRow(SqlQuery &query, const EditedRow &row, qint64 key) {
    query.bind(QStringLiteral(":staff"), row.staffNo);
    if (row.table.compare(QStringLiteral("MASTER"), Qt::CaseInsensitive) != 0)
        query.bind(QStringLiteral(":key"), key);
}

bool sameText(const QVariant &a, const QVariant &b) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    return a.toString() == b.toString();
}

struct PendingRow {
    EditedRow row;
    QStringList columns;
    QVariantList oldValues, newValues;
};

// The central key of a training made here: the ledger of uploads knows it once it is up.
QVariant centralKeyOf(const EditedRow &row) {
    if (row.table.compare(QStringLiteral("TRAINING"), Qt::CaseInsensitive) != 0) return row.key;
    SqlQuery marked(gsConnection);
    marked.prepare(
        QStringLiteral("select PROVIDER from TRAINING where STAFFNO = :staff and "
                       "IKEY = :key"));
    marked.bind(QStringLiteral(":staff"), row.staffNo);
    marked.bind(QStringLiteral(":key"), row.key);
    marked.exec();
    if (!marked.next() || marked.value(0).toString() != QLatin1String("Added")) return row.key;
    SqlQuery ledger(gsConnection);
    ledger.prepare(QStringLiteral("select CENTRALKEY from %1 where STAFFNO = :staff and "
                                  "LOCALKEY = :key and CENTRALKEY is not null")
                       .arg(QLatin1String(kUploadTable)));
    ledger.bind(QStringLiteral(":staff"), row.staffNo);
    ledger.bind(QStringLiteral(":key"), row.key);
    ledger.exec();
    // Not up yet: its upload takes the row as it is now, the change included.
    return ledger.next() ? ledger.value(0) : QVariant();
}

// The rule for a row changed both here and centrally: the row's changes go up together, and
// only where each changed column still holds the value this workstation saw before its change
// (or holds the new value already, when an earlier attempt got as far as the central commit).
// A column changed centrally since then means someone else decided later with knowledge this
// workstation lacked: the central row stays as it is and the changes made here are dropped.
// A row gone from the central side drops them too.
bool carryRow(const PendingRow &pending, qint64 centralKey) {
    const QString central = QString::fromLatin1(kConnGlobal);
    QStringList sets, checks;
    for (int i = 0; i < pending.columns.size(); ++i) {
        const QString column = pending.columns[i];
        sets.append(QStringLiteral("%1 = cast(:new%2 as varchar(8191))").arg(column).arg(i));
        checks.append(QStringLiteral("(%1 is not distinct from cast(:old%2 as varchar(8191)) or "
                                     "%1 is not distinct from cast(:new%2 as varchar(8191)))")
                          .arg(asText(column))
                          .arg(i));
    }
    QSqlDatabase db = openConnection(central);
    for (int attempt = 1;; ++attempt) {
        beginTransaction(db, central);
        try {
            SqlQuery update(central);
            update.prepare(QStringLiteral("update %1 set %2 where %3 and %4")
                               .arg(pending.row.table, sets.join(QStringLiteral(", ")),
                                    rowCondition(pending.row),
                                    checks.join(QStringLiteral(" and "))));
            bindRow(update, pending.row, centralKey);
            for (int i = 0; i < pending.columns.size(); ++i) {
                update.bind(QStringLiteral(":new%1").arg(i), pending.newValues[i]);
                update.bind(QStringLiteral(":old%1").arg(i), pending.oldValues[i]);
            }
            update.exec();
            const bool carried = update.numRowsAffected() == 1;
            commitTransaction(db, central);
            return carried;
        } catch (const DbError &error) {
            rollbackTransaction(db);
            // Another writer committed a change of the row while this one waited: read afresh.
            if (error.kind() != DbErrorKind::LockConflict || attempt >= 3) throw;
        }
    }
}

// What a change that was overtaken wanted and what the central row holds instead, for the
// person: the employee, the row and each column.
QString describeOvertaken(const PendingRow &pending, qint64 centralKey) {
    const bool master =
        pending.row.table.compare(QStringLiteral("MASTER"), Qt::CaseInsensitive) == 0;
    QStringList texts;
    for (const QString &column : pending.columns) texts.append(asText(column));
    SqlQuery now(QString::fromLatin1(kConnGlobal));
    now.prepare(QStringLiteral("select %1%2 from %3 where %4")
                    .arg(master ? QString() : QStringLiteral("ASUBJECT, "),
                         texts.join(QStringLiteral(", ")), pending.row.table,
                         rowCondition(pending.row)));
    bindRow(now, pending.row, centralKey);
    now.exec();
    const QString who = master ? QStringLiteral("employee %1").arg(pending.row.staffNo)
                               : QStringLiteral("the training %1 of employee %2")
                                     .arg(centralKey)
                                     .arg(pending.row.staffNo);
    if (!now.next()) return who + QStringLiteral(": the central database no longer has it");
    const int offset = master ? 0 : 1;
    const auto shown = [](const QVariant &value) {
        return value.isNull() ? QStringLiteral("(empty)")
                              : QStringLiteral("\"%1\"").arg(value.toString().trimmed());
    };
    QStringList changes;
    for (int i = 0; i < pending.columns.size(); ++i)
        changes.append(QStringLiteral("%1 was to become %2, the central row holds %3")
                           .arg(pending.columns[i], shown(pending.newValues[i]),
                                shown(now.value(i + offset))));
    const QString course =
        master ? QString() : QStringLiteral(" (\"%1\")").arg(now.value(0).toString().trimmed());
    return who + course + QStringLiteral(": ") + changes.join(QStringLiteral("; "));
}

}  // namespace

void ensureEditTable() {
    ensureUploadTable();  // consulted with it
    ensureOwnTable(
        gsConnection, editTable(),
        QStringLiteral("create table %1 (TABLENAME varchar(31) not null, STAFFNO "
                       "varchar(15) not null, IKEY double precision not null, COLUMNNAME "
                       "varchar(31) not null, OLDVALUE varchar(8191), NEWVALUE "
                       "varchar(8191), primary key (TABLENAME, STAFFNO, IKEY, "
                       "COLUMNNAME))")
            .arg(editTable()));
}

QVariantList rowText(const EditedRow &row, const QStringList &columns) {
    QStringList texts;
    for (const QString &column : columns) texts.append(asText(column));
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral("select %1 from %2 where %3")
                      .arg(texts.join(QStringLiteral(", ")), row.table, rowCondition(row)));
    bindRow(query, row, row.key);
    query.exec();
    QVariantList values;
    const bool found = query.next();
    for (int i = 0; i < columns.size(); ++i) values.append(found ? query.value(i) : QVariant());
    return values;
}

void noteEdits(const EditedRow &row, const QStringList &columns, const QVariantList &before,
               const QVariantList &after) {
    SqlQuery later(gsConnection), first(gsConnection);
    later.prepare(QStringLiteral("update %1 set NEWVALUE = :new where TABLENAME = :table and "
                                 "STAFFNO = :staff and IKEY = :key and COLUMNNAME = :column")
                      .arg(editTable()));
    first.prepare(QStringLiteral("insert into %1 (TABLENAME, STAFFNO, IKEY, COLUMNNAME, OLDVALUE, "
                                 "NEWVALUE) values (:table, :staff, :key, :column, :old, :new)")
                      .arg(editTable()));
    for (int i = 0; i < columns.size(); ++i) {
        if (sameText(before.value(i), after.value(i))) continue;
        for (SqlQuery *query : {&later, &first}) {
            query->bind(QStringLiteral(":table"), row.table.toUpper());
            query->bind(QStringLiteral(":staff"), row.staffNo);
            query->bind(QStringLiteral(":key"), row.key);
            query->bind(QStringLiteral(":column"), columns[i].toUpper());
            query->bind(QStringLiteral(":new"), after.value(i));
        }
        later.exec();
        if (later.numRowsAffected() > 0) continue;
        first.bind(QStringLiteral(":old"), before.value(i));
        first.exec();
    }
}

void inEditTransaction(const std::function<void()> &change) {
    ensureEditTable();
    QSqlDatabase db = openConnection(gsConnection);
    beginTransaction(db, gsConnection);
    try {
        change();
        commitTransaction(db, gsConnection);
    } catch (...) {
        rollbackTransaction(db);
        throw;
    }
}

int countPendingEdits() {
    if (!tableExists(gsConnection, editTable())) return 0;
    // A training made here is counted once, as an upload, until the refresh after its upload;
    // its changes go up with it or right after it.
    SqlQuery count(gsConnection);
    count.prepare(
        QStringLiteral("select count(*) from (select distinct e.TABLENAME, e.STAFFNO, e.IKEY from "
                       "%1 e where not exists (select 1 from TRAINING t where e.TABLENAME = "
                       "'TRAINING' and t.STAFFNO = e.STAFFNO and t.IKEY = e.IKEY and t.PROVIDER "
                       "= :added))")
            .arg(editTable()));
    count.bind(QStringLiteral(":added"), QStringLiteral("Added"));
    count.exec();
    return count.next() ? count.value(0).toInt() : 0;
}

CarriedEdits carryEdits(ProgressSink &progress) {
    CarriedEdits outcome;
    if (!tableExists(gsConnection, editTable())) return outcome;
    QMap<QString, PendingRow> rows;  // in table, staff and key order
    SqlQuery noted(gsConnection);
    noted.exec(QStringLiteral("select TABLENAME, STAFFNO, IKEY, COLUMNNAME, OLDVALUE, NEWVALUE "
                              "from %1 order by TABLENAME, STAFFNO, IKEY, COLUMNNAME")
                   .arg(editTable()));
    while (noted.next()) {
        const EditedRow row{
            requireIdentifier(noted.value(0).toString(), QStringLiteral("A noted change's table")),
            noted.value(1).toString(), noted.value(2).toLongLong()};
        PendingRow &pending = rows[row.table + QLatin1Char('\n') + row.staffNo + QLatin1Char('\n') +
                                   QString::number(row.key)];
        pending.row = row;
        pending.columns.append(requireIdentifier(noted.value(3).toString(),
                                                 QStringLiteral("A noted change's column")));
        pending.oldValues.append(noted.value(4));
        pending.newValues.append(noted.value(5));
    }
    if (rows.isEmpty()) return outcome;

    progress.begin(QStringLiteral("uploading changes"), int(rows.size()));
    for (const PendingRow &pending : std::as_const(rows)) {
        const QVariant centralKey = centralKeyOf(pending.row);
        if (!centralKey.isValid()) {
            progress.step();
            continue;  // goes up with its training
        }
        if (carryRow(pending, centralKey.toLongLong())) {
            ++outcome.carried;
        } else {
            ++outcome.overtaken;
            outcome.overtakenNamed.append(describeOvertaken(pending, centralKey.toLongLong()));
        }
        // Forgotten only once the central side has it: a failure in between carries it again,
        // and the central row then holds the new values already. A column's note goes only
        // while it still holds the value carried; a change made meanwhile (in another window on
        // the same working database) stays, now starting from what was carried.
        QSqlDatabase working = openConnection(gsConnection);
        beginTransaction(working, gsConnection);
        try {
            // Prepared inside the transaction: a statement prepared outside runs on a snapshot
            // of its own.
            SqlQuery forget(gsConnection), rebase(gsConnection);
            forget.prepare(QStringLiteral("delete from %1 where TABLENAME = :table and STAFFNO = "
                                          ":staff and IKEY = :key and COLUMNNAME = :column and "
                                          "NEWVALUE is not distinct from cast(:carried as "
                                          "varchar(8191))")
                               .arg(editTable()));
            rebase.prepare(QStringLiteral("update %1 set OLDVALUE = cast(:carried as "
                                          "varchar(8191)) where TABLENAME = :table and STAFFNO = "
                                          ":staff and IKEY = :key and COLUMNNAME = :column")
                               .arg(editTable()));
            for (int i = 0; i < pending.columns.size(); ++i) {
                for (SqlQuery *query : {&forget, &rebase}) {
                    query->bind(QStringLiteral(":table"), pending.row.table);
                    query->bind(QStringLiteral(":staff"), pending.row.staffNo);
                    query->bind(QStringLiteral(":key"), pending.row.key);
                    query->bind(QStringLiteral(":column"), pending.columns[i]);
                    query->bind(QStringLiteral(":carried"), pending.newValues[i]);
                    query->exec();
                }
            }
            commitTransaction(working, gsConnection);
        } catch (...) {
            rollbackTransaction(working);
            throw;
        }
        progress.step();
    }
    return outcome;
}

}  // namespace centralsync
