#pragma once

#include <QString>

// Keys of the training rows this program adds to the central database.
namespace centralsync {

// A sequence of the program's own on the central database hands out the keys: taking one costs
// the same whatever the size of the table, needs no lock on any row that other programs use,
// and two workstations never receive the same number.
inline constexpr char kCentralKeySequence[] = "QUILLET_TRAINING_KEY";
// The descending index on the central TRAINING's IKEY that makes reading the highest key quick.
inline constexpr char kCentralKeyIndex[] = "QUILLET_TRAINING_IKEY";

// Makes the sequence when it is missing and moves it above the highest key of the central
// TRAINING table, so that it stays clear of the keys other programs add. Once per upload, before
// its first row; on the central connection, outside a transaction. Refuses plainly when an
// INTEGER key column has no room left for the rows to come.
void prepareCentralKeys(int rowsToCome);

// The expression that takes the next key inside the statement that inserts the row: one round
// trip for key and row together. A number that a row of the same employee already holds (added
// by another program since the sequence was moved) fails that insert on the table's key (staff
// number and key), and the insert is made again with the next number.
QString nextCentralKey();

}  // namespace centralsync
