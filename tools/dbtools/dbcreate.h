#pragma once

#include <QString>
#include <QStringList>

// Creates Firebird database files (dialect 1, WIN1252) from the schema scripts of db/, with the
// embedded engine through isql-fb. Throws std::runtime_error with isql's output on failure.
namespace dbtools {

enum class Kind { Working, Central, Hr };

// The schema scripts (resource paths) a database of that kind is made from.
QStringList scriptsFor(Kind kind);

// Creates path (which must not exist) and runs the scripts in it.
void createDatabase(const QString &path, Kind kind);

// Runs extra SQL (statements ending in ';') against an existing database file.
void runSql(const QString &path, const QString &sql);

}  // namespace dbtools
