/*
 * Builds statements on master whose column names come from settings. A column name cannot be a
 * bound parameter, so each is checked by requireIdentifier and then put into the statement text,
 * while values are bound. The two listings only read; the sector change runs inside an edit
 * transaction that notes the row's text before and after.
 */
#include "data/employeequeries.h"

#include "core/uglobal.h"
#include "data/localedits.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/userlookup.h"

namespace {
QString sectorColumnChecked(const QString &column) {
    return requireIdentifier(column, QStringLiteral("The setting \"master\"/\"dept\""));
}
}  // namespace

QList<EmployeeRow> listCurrentEmployees(const QString &sectorColumn,
                                        const std::optional<QString> &jobColumn) {
    // The job column first, when there is one: its setting is named when both are wrong.
    const QString job =
        jobColumn
            ? requireIdentifier(*jobColumn, QStringLiteral("The setting \"database\"/\"field\""))
            : QString();
    const QString sector = sectorColumnChecked(sectorColumn);
    const QString columns = jobColumn ? job + QStringLiteral(", ") + sector : sector;
    SqlQuery query(gsConnection);
    // Both texts go in through one arg call, so a percent sequence inside the restriction is not
    // taken for a place marker. Parameters the restriction brings are bound by bindRestriction,
    // after prepare and before exec.
    query.prepare(QStringLiteral("select staffno, forenames, surname, %1 from master "
                                 "where Upper(absclass) = Upper(:class)%2 order by surname")
                      .arg(columns, gsRestrictClause));
    query.bind(QStringLiteral(":class"), gsCurrentClass);
    bindRestriction(query.query());
    query.exec();
    // Columns 0 to 2 are fixed. A job column takes 3 and moves the sector to 4; without one the
    // sector is at 3.
    const int sectorAt = jobColumn ? 4 : 3;
    QList<EmployeeRow> rows;
    while (query.next())
        rows.append({query.value(0).toString(), query.value(1).toString(),
                     query.value(2).toString(), query.value(sectorAt).toString(),
                     jobColumn ? query.value(3).toString() : QString()});
    return rows;
}

QStringList distinctSectors(const QString &sectorColumn) {
    const QString sector = sectorColumnChecked(sectorColumn);
    SqlQuery query(gsConnection);
    // A null sector is a distinct value too and arrives in the list as empty text.
    query.exec(QStringLiteral("select distinct %1 from master order by %1").arg(sector));
    QStringList sectors;
    while (query.next()) sectors.append(query.value(0).toString());
    return sectors;
}

void setEmployeeSector(const QString &sectorColumn, const QString &staffNo, const QString &sector) {
    const QString column = sectorColumnChecked(sectorColumn);
    const centralsync::EditedRow row{QStringLiteral("MASTER"), staffNo, 0};
    centralsync::inEditTransaction([&] {
        // Must be read before the update and in the same transaction: afterwards the old value is
        // gone, and noteEdits needs both texts.
        const QVariantList before = centralsync::rowText(row, {column});
        SqlQuery query(gsConnection);
        query.prepare(
            QStringLiteral("update master set %1 = :sector where staffno = :staffno").arg(column));
        query.bind(QStringLiteral(":sector"), sector);
        query.bind(QStringLiteral(":staffno"), staffNo);
        query.exec();
        centralsync::noteEdits(row, {column}, before, centralsync::rowText(row, {column}));
    });
}
