#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <string>
#include <utility>

#include "data/exactvalues.h"

class DirectQuery;
class ProgressSink;
class SqlQuery;

// A whole copy of a central table into the working one that writes only the rows that differ.
// Deleting every working row and inserting every central one would leave as many dead row
// versions behind, and the next scan of the table (the next refresh, the report) would pay for
// clearing them. Instead both tables are read through the Firebird client directly
// (directreader.h), each row reduced to a 128-bit print of its exact values; working rows whose
// print no central row has are deleted, central rows whose print no working row has are
// inserted, through the working connection's own transaction. Rows that are the same are left
// as they are, and so are the trainings made here (PROVIDER "Added"), which the caller handles.
namespace centralsync {

// The trainings' keys by cells of kKeysPerCell consecutive IKEY values (the engine's integer
// division, IKEY / kKeysPerCell): per cell its rows, the sum of their keys and the sum of their
// keys' squares modulo a prime. Kept from one refresh to the next, they tell which cells lost a
// row centrally; one lost row in a cell is its key itself.
inline constexpr qint64 kKeysPerCell = 16;
inline constexpr qint64 kCellPrime = 2147483647;
struct KeyCell {
    qint64 rows = 0;
    qint64 sum = 0;
    qint64 squares = 0;
    bool operator==(const KeyCell &o) const {
        return rows == o.rows && sum == o.sum && squares == o.squares;
    }
    bool operator!=(const KeyCell &o) const { return !(*this == o); }
};
struct KeyCells {
    QHash<qint64, KeyCell> cells;
    void add(qint64 key, qint64 times = 1) {
        KeyCell &cell = cells[key / kKeysPerCell];
        cell.rows += times;
        cell.sum += times * key;
        cell.squares += times * (key * key % kCellPrime);
        if (cell.rows == 0 && cell.sum == 0 && cell.squares == 0) cells.remove(key / kKeysPerCell);
    }
    QByteArray packed() const;
    static std::optional<KeyCells> unpacked(const QByteArray &bytes);
};
// The keys a cell holds, lowest and highest.
std::pair<qint64, qint64> keysOfCell(qint64 cell);

// Every column of the list can be read through the client and written back exactly.
bool carriedDirectly(const QList<CarriedColumn> &columns);

// One row read through the client (directreader.h), held as its exact values until it is
// written into the working database through Qt.
class HeldRow {
public:
    // The row's values from column `first` on, one per column of `columns`.
    void take(const DirectQuery &rows, int first, const QList<CarriedColumn> &columns);
    // Binds them as parameters from `firstParameter` on, for the columns' `write` expressions.
    void bind(SqlQuery &statement, const QList<CarriedColumn> &columns,
              int firstParameter = 0) const;

private:
    std::string m_values;
};

struct CopiedByDifference {
    qint64 centralRows = 0;  // rows of the central table
    qint64 inserted = 0;
    qint64 deleted = 0;
    // Of a table with an IKEY column: the sum of its keys and the highest (0 when none), and the
    // rows marked "Added" there.
    double keySum = 0;
    qint64 highest = 0;
    qint64 markedThere = 0;
    // Of the trainings, their keys by cells (when asked for).
    std::optional<KeyCells> cells;
};

// Brings the working table (gsConnection, in its open transaction) to the central one's rows
// (central connection open), `both` being the columns the two share; `name` as the dialog
// shows it. Nothing when it cannot
// (a column of a type it does not carry, a table touched in this transaction already, or more
// rows differing than it keeps in memory): nothing has been written then, and the caller copies
// every row. Working rows marked "Added" are not read; the caller deletes them first.
std::optional<CopiedByDifference> copyByDifference(const QString &table, const QString &name,
                                                   const QList<CarriedColumn> &both,
                                                   ProgressSink &progress, bool withCells = false);

}  // namespace centralsync
