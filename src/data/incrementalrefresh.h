#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "data/exactvalues.h"
#include "data/synchronisation.h"

class ProgressSink;
class SqlQuery;

// The refresh of a working table that reads only what changed on the central side since this
// working copy's last refresh, and ends with exactly the rows a full copy would give.
//
// The central tables belong to other systems and get no column of ours, so a change is found
// by what the engine keeps anyway. Every row version carries the number of the transaction
// that wrote it (RDB$RECORD_VERSION). At each refresh the working database remembers a mark:
// the lowest transaction number that may still have been running just before the refresh
// began reading. A row whose number is at least the last mark is new or changed since then,
// whoever wrote it; every other row was already read, as it is, by the last refresh. Rows
// removed centrally leave no number behind; they are found by what the keys add up to.
//
// A refresh by what changed (refreshChanged) goes in these steps, every central read in one
// snapshot:
// 1. The trainings made here are taken out (takeOutMadeHere); the caller puts back those not up
//    yet. They are found through an index of the working database's own (madeHereCondition).
// 2. The central totals (readCentralTotals): the count and key sum of the whole table, from one
//    plain scan on the server, which also counts the rows written since the mark.
// 3. The changed rows (readChangedRows): only when there are some is the table read again for
//    them, each over its key's rows here.
// 4. The noted rows (readNotedRows): rows changed here whose change is not up yet are read
//    again by key, as a full copy would bring the central values back.
// 5. The totals compared (totalsAlike): when the count or key sum here is not the one there,
//    rows went.
// 6. The lost rows found (findLostRows): counts and sums over buckets of about four keys (more
//    in very large tables), computed by the server, tell where, and the keys here of those
//    buckets are looked up there by key. Digests of key ranges alone would make the server
//    hash every row each time; the versions cost it one plain scan.
// 7. The totals compared again: when they still differ, the caller copies every row.
//
// The trainings, where their keys are unique whole numbers of 32 bits, are refreshed from
// their keys by cells of sixteen as the last refresh left them (tablecopy.h) instead: one pass
// on the server gives the rows written since the mark, written here while the pass goes on,
// and the runs of consecutive keys in the order the rows are stored, from which the central
// cells are made; nothing is sorted there. A cell that differs lost rows: one lost row is the
// cell's difference itself, the keys of the others are settled from the central keys or looked
// up there.
//
// Cheaper still, with nothing changed: the engine counts every row inserted, updated or deleted
// in a table while the server has the database open (MON$TABLE_STATS). When that count and the
// server's opening of the database are what the last refresh saw, and no open transaction had
// written the table then, nothing changed since, and no central row is read at all.
//
// When the mark cannot be trusted, every row is read instead: the first refresh, another or a
// restored central database (its creation time changed, or its transaction numbers went
// back), a table whose columns changed, a mark that cannot be read.
namespace centralsync {

// The working database's own table of marks, one line per table refreshed.
inline constexpr char kRefreshTable[] = "QUILLET_REFRESH";
// The central database's table of how many times each workstation refreshed each table.
inline constexpr char kStationTable[] = "QUILLET_STATION";
// The working database's own name for itself there, made once.
inline constexpr char kStationIdTable[] = "QUILLET_STATIONID";
// The working database's index of the trainings' keys alone.
inline constexpr char kTrainingKeyIndex[] = "QUILLET_WORKING_IKEY";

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
    // The trainings' count, key sum and highest key after the last refresh, when known: kept up
    // to date through what a refresh removes and adds, they spare reading the working table.
    // They rest on the working trainings being written by this program alone (refreshes, rows
    // made here, noted edits); a row another tool put there stays until a full refresh.
    std::optional<qint64> rows;
    double keySum = 0;
    qint64 highest = 0;
    QByteArray keyCells;  // the trainings' keys by cells, packed (tablecopy.h), when known
    // How many times this workstation has refreshed the table from it, as the central side
    // counts it (QUILLET_STATION): only this workstation moves its own count forward, so a
    // central database put back to an older copy shows a lower one, however much else has run
    // on it since. None where it is not kept.
    std::optional<qint64> refreshes;
    // What the engine counts of the table's changes: the database's life on the server (its
    // system attachments, made when the server opens it) and the rows inserted, updated, deleted
    // and backed out in the table since then; empty when the server does not say. A refresh
    // that finds the same as the last one, which saw no open transaction that had written the
    // table, knows that nothing changed there without reading a row.
    QString activity;
    bool writersOpen = true;  // an open transaction had written the table
};

// Whether a table can be refreshed from what changed, and the mark to keep afterwards.
struct RefreshPlan {
    bool incremental = false;
    QString why;            // why not, when not
    bool markable = false;  // `now` is a mark the next refresh may build on
    // The central database went back since the last refresh (restored from a backup or put
    // back from an older copy): what was uploaded since may be gone from it.
    bool wentBack = false;
    QString station;                // this workstation's name on the central side
    std::optional<qint64> countTo;  // this refresh's count, to be kept on both sides
    CentralMark last, now;
    QList<CarriedColumn> both;
    // How a training's key is summed: as it is when it is a whole number of at most 32 bits on
    // both sides (the engine sums those into 64 bits), otherwise as a double.
    QString keySum = QStringLiteral("cast(IKEY as double precision)");
    // The central table keeps one row per key (a primary key within the key columns, or a
    // unique constraint on them that admits no null). Otherwise every changed key is read
    // again whole, so that the working table holds each key's rows exactly as there.
    bool uniqueKeys = false;
};

// Reads the mark of the central database (connection open) and compares it with the last one;
// in the working transaction. Throws only when the central database cannot be reached.
RefreshPlan planRefresh(const QString &name);

// Readies the count of one more refresh of the table by this workstation (plan.countTo), kept
// with the mark here; none when the central database cannot keep counts (the next refresh then
// cannot use them).
void prepareCount(const QString &table, RefreshPlan &plan);
// Keeps plan.countTo on the central side, once the working copy has committed it.
void publishCount(const QString &table, const RefreshPlan &plan);

// Brings the working table to the central one's rows by reading what changed; in the working
// transaction, all central reads in one snapshot. The trainings made here (every working row
// marked "Added", by staff number and key) are taken out first; the caller puts back those not
// up yet. `incremental` is false in the result when the outcome did not match the central table
// after all: the caller then copies every row. `highestKey` learns the highest IKEY of the
// table's rows (0 when none) when the refresh read it on the way.
TableRefresh refreshChanged(const QString &name, const RefreshPlan &plan,
                            const QList<QVariantList> &madeHere, ProgressSink &progress,
                            std::optional<qint64> *highestKey = nullptr);

// A table of the working database that keeps rows under a training's key (its STAFFNO and a
// key column) beside the training itself.
struct TrainingKeyed {
    QString table;
    QString keyColumn;
    // The column that tells which of its rows are a training's, and its value there; empty
    // when all are.
    QString kindColumn;
    QString kind;
};
// Every such table: the upload's ledger, the noted edits and the hashes of the records. When a
// training's key moves, everything kept under it moves along; a new table keyed by a training
// is added to this list, and both moves below take it.
QList<TrainingKeyed> tablesKeyedByTraining();

// Moves what is kept under one training's key to another, in the working transaction; the
// statements are prepared once, for the tables there are.
class TrainingKeyMove {
public:
    TrainingKeyMove();
    ~TrainingKeyMove();
    void move(const QString &staffNo, const QVariant &from, const QVariant &to);

private:
    std::vector<std::unique_ptr<SqlQuery>> m_moves;
};

// What is kept under the key here of each training that went up moves to its central key, as
// the upload's ledger names it; in the working transaction. The ledger keeps its own lines.
void moveUploadedKeys();

// Keeps the plan's mark for the table, with the trainings' totals after the refresh when known,
// or forgets the table's mark when there is none.
void storeMark(const QString &name, const RefreshPlan &plan, const TableRefresh &done);
void forgetMark(const QString &name);

}  // namespace centralsync
