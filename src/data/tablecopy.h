#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "data/exactvalues.h"

class ProgressSink;

// A whole copy of a central table into the working one that writes only the rows that differ.
// Deleting every working row and inserting every central one would leave as many dead row
// versions behind, and the next scan of the table (the next refresh, the report) would pay for
// clearing them. Instead both tables are read through the Firebird client directly
// (directreader.h), each row reduced to a 128-bit print of its exact values; working rows whose
// print no central row has are deleted, central rows whose print no working row has are
// inserted, through the working connection's own transaction. Rows that are the same are left
// as they are, and so are the trainings made here (PROVIDER "Added"), which the caller handles.
namespace offline {

struct CopiedByDifference {
    qint64 centralRows = 0;  // rows of the central table
    qint64 inserted = 0;
    qint64 deleted = 0;
    // Of a table with an IKEY column: the sum of its keys and the highest (0 when none), and the
    // rows marked "Added" there.
    double keySum = 0;
    qint64 highest = 0;
    qint64 markedThere = 0;
};

// Brings the working table (gsConnection, in its open transaction) to the central one's rows
// (central connection open), `both` being the columns the two share; `name` as the dialog
// shows it. Nothing when it cannot
// (a column of a type it does not carry, a table touched in this transaction already, or more
// rows differing than it keeps in memory): nothing has been written then, and the caller copies
// every row. Working rows marked "Added" are not read; the caller deletes them first.
std::optional<CopiedByDifference> copyByDifference(const QString &table, const QString &name,
                                                   const QList<CarriedColumn> &both,
                                                   ProgressSink &progress);

}  // namespace offline
