#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QSqlQuery;

// The system code that the program's rows in users carry.
inline constexpr char kSystemCode[] = "QevWork";

struct UserRecord {
    QString userCode;
    QString password;
    QString firstName;
    QString surname;
    QString restrictField;  // ARESTRICTVIEWFIELD; empty means no restriction
    QString restrictValue;  // ARESTRICTVIEWVALUE as stored
    QString staffNo;        // the user's own staff number, when the row holds one
};

// The first users row of the working database whose user code and system code match, both
// without regard to letter case. Throws DbError when the database cannot be asked.
std::optional<UserRecord> lookupUser(const QString &userCode);

// The restrict values: split at commas, double quotes removed, blanks trimmed, upper-cased.
// An empty value list gives the single empty value.
QStringList splitRestrictValues(const QString &restrictValue);

struct ViewRestriction {
    QString clause;      // " and Upper(column) in (:restrict0, ...)"; empty when unrestricted
    QStringList values;  // bound to :restrict0, :restrict1, ... in order
};

// The condition employee queries add for a user; throws when the column is not a plain name.
ViewRestriction viewRestrictionFor(const UserRecord &user);

// Sets gsUserName, gsUserStaffNo, gsRestrictValue, gsRestrictClause and gslRestrictValues from
// the row.
void applyUserToGlobals(const UserRecord &user);

// Binds the values of gsRestrictClause to a query that contains it.
void bindRestriction(QSqlQuery &query);
