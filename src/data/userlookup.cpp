/*
 * Finds a user's row and turns its restriction into an SQL condition for other queries. lookupUser
 * yields the record, applyUserToGlobals derives the clause and its values and puts them in the
 * globals, and bindRestriction later fills the placeholders of a query containing that clause.
 * Clause and values are made together and must stay paired, because the placeholders are numbered
 * by position in the list.
 */
#include "data/userlookup.h"

#include <QSqlQuery>

#include "core/uglobal.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"

std::optional<UserRecord> lookupUser(const QString &userCode) {
    // The same constant sets the width of the cast below, so longer input is answered as an
    // unknown user without asking the database.
    if (userCode.size() > kLongestBoundText) return std::nullopt;
    SqlQuery query(gsConnection);
    query.prepare(
        QStringLiteral("select CUSERCODE, Cpassword, CFIRSTNAME, CSURNAME, ARESTRICTVIEWFIELD, "
                       "ARESTRICTVIEWVALUE, STAFFNO from users "
                       "where Upper(CUSERCODE) = Upper(cast(:code as varchar(%1))) "
                       "and Upper(asystem) = Upper(:system)")
            .arg(kLongestBoundText));
    query.bind(QStringLiteral(":code"), userCode);
    query.bind(QStringLiteral(":system"), QString::fromLatin1(kSystemCode));
    query.exec();
    if (!query.next()) return std::nullopt;
    UserRecord user;
    user.userCode = query.value(0).toString();
    user.password = query.value(1).toString();
    user.firstName = query.value(2).toString();
    user.surname = query.value(3).toString();
    // Trimmed so that a column holding only blanks counts as no restriction.
    user.restrictField = query.value(4).toString().trimmed();
    user.restrictValue = query.value(5).toString();
    user.staffNo = query.value(6).toString().trimmed();
    return user;
}

// For example, "north", South gives NORTH and SOUTH. An empty item between two commas is kept as
// an empty value.
QStringList splitRestrictValues(const QString &restrictValue) {
    QStringList values;
    for (QString item : restrictValue.split(QLatin1Char(','))) {
        item.remove(QLatin1Char('"'));
        values.append(item.trimmed().toUpper());
    }
    return values;
}

ViewRestriction viewRestrictionFor(const UserRecord &user) {
    ViewRestriction restriction;
    if (user.restrictField.isEmpty()) return restriction;
    // The name becomes part of the SQL text, so it is checked here, while the values are only ever
    // bound.
    const QString column = requireIdentifier(
        user.restrictField, QStringLiteral("The restrict column (ARESTRICTVIEWFIELD) "
                                           "of user %1")
                                .arg(user.userCode));
    restriction.values = splitRestrictValues(user.restrictValue);
    QStringList placeholders;
    for (int i = 0; i < restriction.values.size(); ++i)
        placeholders.append(QStringLiteral(":restrict%1").arg(i));
    // Two values on column DEPT give " and Upper(DEPT) in (:restrict0, :restrict1)". The list
    // holds at least one value, so the brackets are never empty.
    restriction.clause = QStringLiteral(" and Upper(%1) in (%2)")
                             .arg(column, placeholders.join(QStringLiteral(", ")));
    return restriction;
}

void applyUserToGlobals(const UserRecord &user) {
    // Check the restriction first, so a bad row changes nothing.
    const ViewRestriction restriction = viewRestrictionFor(user);
    gsUserName = user.firstName + QLatin1Char(' ') + user.surname;
    gsUserStaffNo = user.staffNo;
    gsRestrictClause = restriction.clause;
    gslRestrictValues = restriction.values;
    if (!user.restrictField.isEmpty()) gsRestrictValue = user.restrictValue;
}

// The query must already be prepared with gsRestrictClause in its text. Without a restriction the
// list is empty and nothing is bound.
void bindRestriction(QSqlQuery &query) {
    for (int i = 0; i < gslRestrictValues.size(); ++i)
        query.bindValue(QStringLiteral(":restrict%1").arg(i), gslRestrictValues[i]);
}
