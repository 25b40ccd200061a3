#pragma once

#include <ibase.h>
#include <QSqlError>

// A failed call of the Firebird client made directly (not through Qt's driver), read from its
// status vector. Both readings live beside the one that decides a DbError's kind (sqlrun.cpp).

// The engine's text as Qt's driver puts it together, with its SQLCODE as the native code, from
// which the error's kind is decided where DbError is made.
QSqlError clientError(const ISC_STATUS *status, const char *what = "Unable to execute query");

// Whether the call met another transaction's work on the same rows: a lock, a conflict, a lock
// time-out, or a key that another transaction, committed or not, holds. The SQLCODE alone does
// not tell a lock time-out or a no-wait lock conflict from other failures.
bool metAnotherWriter(const ISC_STATUS *status);
