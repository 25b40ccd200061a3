#pragma once

#include <QString>

// Keys of the training rows this program adds to the central database.
namespace offline {

// A sequence of the program's own on the central database hands out the keys: taking one costs
// the same whatever the size of the table, needs no lock on any row that other programs use,
// and two workstations never receive the same number.
inline constexpr char kCentralKeySequence[] = "QUILLET_TRAINING_KEY";

// Makes the sequence when it is missing and moves it above the highest key of the central
// TRAINING table, so that it stays clear of the keys other programs add. Once per upload, before
// its first row; on the central connection, outside a transaction.
void prepareCentralKeys();

// The next key for a new central training row of the employee, inside the row's transaction.
// A number that a row of this employee already holds (added by another program since the
// sequence was moved) is passed over: the table's key is staff number and key together.
qint64 takeCentralKey(const QString &staffNo);

}  // namespace offline
