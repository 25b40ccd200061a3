#pragma once

#include <QList>
#include <QString>

#include "data/exactvalues.h"
#include "data/synchronisation.h"

class ProgressSink;

// The refresh of a working table that reads only what changed on the central side since this
// working copy's last refresh, and ends with exactly the rows a full copy would give.
//
// The central tables belong to other systems and get no column of ours, so a change is found
// by what the engine keeps anyway. Every row version carries the number of the transaction
// that wrote it (RDB$RECORD_VERSION). At each refresh the working database remembers a mark:
// the lowest transaction number that may still have been running just before the refresh
// began reading. A row whose number is at least the last mark is new or changed since then,
// whoever wrote it; every other row was already read, as it is, by the last refresh. Rows
// removed centrally leave no number behind: they are found by counts and sums of key hashes
// over buckets of keys, computed by each database over its own copy, narrowed bucket by
// bucket down to the keys that differ. Measured on 120,000 central trainings, this reads two
// table scans' worth of work on the server instead of sending every row.
//
// When the mark cannot be trusted, every row is read instead: the first refresh, another or a
// restored central database (its creation time changed, or its transaction numbers went
// back), a table whose columns changed, a mark that cannot be read.
namespace offline {

// The working database's own table of marks, one line per table refreshed.
inline constexpr char kRefreshTable[] = "QUILLET_REFRESH";

// Makes the table when missing (working connection, outside a transaction).
void ensureRefreshTable();

// The columns of the working table that the central one has too, each carried exactly; throws
// when they share none.
QList<CarriedColumn> commonColumns(const QString &table);

// Where the central database stood just before a refresh began reading it.
struct CentralMark {
    QString source;      // the central database, as the connection names it
    QString created;     // its creation time: a restore makes a new database
    qint64 marker = -1;  // no transaction numbered below it was running any more
    qint64 next = -1;    // the next transaction number
    QString shape;       // the columns of the central and the working table, and their formats
};

// Whether a table can be refreshed from what changed, and the mark to keep afterwards.
struct RefreshPlan {
    bool incremental = false;
    QString why;            // why not, when not
    bool markable = false;  // `now` is a mark the next refresh may build on
    CentralMark last, now;
    QList<CarriedColumn> both;
};

// Reads the mark of the central database (connection open) and compares it with the last one;
// in the working transaction. Throws only when the central database cannot be reached.
RefreshPlan planRefresh(const QString &name);

// Brings the working table to the central one's rows by reading what changed; in the working
// transaction, all central reads in one snapshot. Trainings marked "Added" are taken out (the
// caller puts back those not up yet). `incremental` is false in the result when the outcome
// did not match the central table after all: the caller then copies every row.
TableRefresh refreshChanged(const QString &name, const RefreshPlan &plan, ProgressSink &progress);

// Keeps the plan's mark for the table, or forgets the table's mark when there is none.
void storeMark(const QString &name, const RefreshPlan &plan);
void forgetMark(const QString &name);

}  // namespace offline
