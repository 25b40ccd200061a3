#pragma once

#include <QString>

// Firebird's embedded engine, in its default mode, opens a local database file for one process
// alone: a scheduled run or a check of records could not open the working database while
// Quillet was open on it. Run in SuperClassic mode, every process that keeps its lock files in
// the same folder opens the file at once; the engine's locks keep them apart row by row, as a
// server would. The engine takes that mode only from its configuration folder, read at the
// process's first connection, so the program keeps a folder of its own in the program folder
// (kEngineFolder): its firebird.conf sets the mode before the machine's own settings, which it
// includes, and its lock folder is the one all processes of the program folder share. Names
// with a host ("server:path") go to a server as before: only the embedded engine's mode changes.
namespace embeddedengine {

inline constexpr char kEngineFolder[] = "firebird";
inline constexpr char kLockFolder[] = "lock";  // in kEngineFolder

// Sets the engine up for this process from the program folder; must run before the process's
// first connection. Returns "" when local databases are shared from now on, otherwise why not:
// the engine then opens them for this process alone, as by default.
QString shareLocalDatabases(const QString &programFolder);

// What the set-up found: "" when local databases are shared or no set-up was made.
QString notSharedBecause();
bool sharing();

// Why the local working database could not be opened, for the person, where the engine's own
// words (error) do not say it: another program holds the file for itself alone, or the engine
// could not be set up to share it; "" for any other failure.
QString openFailure(const QString &databaseName, const QString &error);

}  // namespace embeddedengine
