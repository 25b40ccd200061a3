#pragma once

#include <QString>

// Column names that come from settings or from a users row are placed into statements as names,
// so they must be plain identifiers: letters, digits, '_' and '$', not starting with a digit.
bool isPlainIdentifier(const QString &name);

// Returns name when it is a plain identifier; otherwise throws a QuilletError that names where
// the value came from: source is a phrase such as 'The setting "database"/"field"'.
QString requireIdentifier(const QString &name, const QString &source);
