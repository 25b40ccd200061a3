#pragma once

#include <QString>

// Tables and sequences of the program's own in a database it shares with other programs and
// other copies of itself: made on first use, by whichever copy comes first.

// Creates the table (DDL given in full) on the connection unless it exists. Two copies creating
// it at the same moment both succeed: the one that loses the race finds the table there.
void ensureOwnTable(const QString &connection, const QString &table, const QString &ddl);

// The same for a sequence (a Firebird generator).
void ensureOwnSequence(const QString &connection, const QString &sequence);

// Makes the index (DDL given in full) unless it exists, waiting at most `waitSeconds` for the
// table. An index only spares reading, so a database that does not let it be made now (another
// program has rows of the table changed and not committed, the account may not) is left as it
// is, to be tried again next time. True when the index is there.
bool tryOwnIndex(const QString &connection, const QString &index, const QString &ddl,
                 int waitSeconds);

// True when the table or view exists on the connection.
bool tableExists(const QString &connection, const QString &table);
