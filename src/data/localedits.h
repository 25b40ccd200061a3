#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class ProgressSink;

// Changes made on this workstation to rows that came from the central database (an archive, a
// revision's expiry and mark, a sector change). The refresh replaces the working tables by the
// central ones, so each change is noted in the working database's table QUILLET_EDIT, in the
// same transaction as the change itself, and carried to the central row before the next
// refresh. A noted change stays until it is carried up or found overtaken.
namespace centralsync {

inline constexpr char kEditTable[] = "QUILLET_EDIT";

// Makes the table when missing; on the working connection, outside a transaction.
void ensureEditTable();

// Which row: a TRAINING row by staff number and key, a MASTER row by staff number (key 0).
struct EditedRow {
    QString table;
    QString staffNo;
    qint64 key = 0;
};

// The columns of the row as text, as the engine writes them (null stays null).
QVariantList rowText(const EditedRow &row, const QStringList &columns);

// Notes the change of each column whose text differs between before and after. Runs on the
// working connection inside the caller's transaction; the first noted value of a column stays
// its old value until the change is carried up.
void noteEdits(const EditedRow &row, const QStringList &columns, const QVariantList &before,
               const QVariantList &after);

// Runs a change of the working database in one transaction with the notes that carry it up:
// both are kept, or neither.
void inEditTransaction(const std::function<void()> &change);

// Rows with changes not yet carried up; 0 when none was ever noted.
int countPendingEdits();

struct CarriedEdits {
    int carried = 0;    // rows changed on the central side now, or found changed already
    int overtaken = 0;  // rows changed or removed centrally meanwhile: their changes dropped
    QStringList overtakenNamed;  // each of those: whose row, what was to change, what is there
};

// Carries every noted change up, a row at a time, each in a central transaction of its own,
// then forgets it here. The central connection is open on the employee database.
CarriedEdits carryEdits(ProgressSink &progress);

}  // namespace centralsync
