#pragma once

#include <QString>

// Tables and sequences of the program's own in a database it shares with other programs and
// other copies of itself: made on first use, by whichever copy comes first.

// Creates the table (DDL given in full) on the connection unless it exists. Two copies creating
// it at the same moment both succeed: the one that loses the race finds the table there.
void ensureOwnTable(const QString &connection, const QString &table, const QString &ddl);

// The same for a sequence (a Firebird generator).
void ensureOwnSequence(const QString &connection, const QString &sequence);

// True when the table or view exists on the connection.
bool tableExists(const QString &connection, const QString &table);
