/*
 * Works out from the system tables how each column is selected and written, then joins those
 * pieces into statement parts. The lists match by position alone, so the names, reads and
 * placeholders of one copy must come from the same column list.
 */
#include "data/exactvalues.h"

#include <QStringList>

#include "data/sqlrun.h"

namespace {

using namespace fieldtype;

CarriedColumn carried(const QString &name, int type, int charset) {
    // For a column CHANGED this gives "cast(CHANGED as varchar(32)) CHANGED", the alias keeping
    // the column's name. On the way back the cast makes the parameter text, and the engine
    // converts it when it is assigned to the column.
    if (type == kDate || type == kTime || type == kTimestamp)
        return {name, QStringLiteral("cast(%1 as varchar(32)) %1").arg(name),
                QStringLiteral("cast(? as varchar(32))"), type, charset};
    if ((type == kChar || type == kVarchar) &&
        (charset == kCharsetNone || charset == kCharsetOctets))
        // Written through OCTETS: a binary blob assigned straight to such a column has its
        // bytes above 127 replaced on a dialect-1 database.
        return {name, QStringLiteral("cast(%1 as blob sub_type 0) %1").arg(name),
                QStringLiteral("cast(cast(? as blob sub_type 0) as varchar(32765) character set "
                               "octets)"),
                type, charset};
    return {name, name, QStringLiteral("?"), type, charset};
}

// The member pointer picks which text is joined, so all three lists share one order and separator.
// No columns give an empty string.
QString joined(const QList<CarriedColumn> &columns, QString CarriedColumn::*part) {
    QStringList parts;
    for (const CarriedColumn &column : columns) parts.append(column.*part);
    return parts.join(QStringLiteral(", "));
}

}  // namespace

QList<CarriedColumn> carriedColumns(const QString &connection, const QString &table) {
    SqlQuery query(connection);
    // Names are padded in the system tables, hence the trim. A column without a character set
    // yields 0, the same number as NONE, which is why carried() also tests for a text type.
    query.prepare(
        QStringLiteral("select trim(rf.rdb$field_name), f.rdb$field_type, "
                       "coalesce(f.rdb$character_set_id, 0) from rdb$relation_fields rf "
                       "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                       "where rf.rdb$relation_name = :table order by rf.rdb$field_position"));
    // Unquoted names are stored in upper case, so "training" finds TRAINING.
    query.bind(QStringLiteral(":table"), table.toUpper());
    query.exec();
    QList<CarriedColumn> columns;
    while (query.next())
        columns.append(
            carried(query.value(0).toString(), query.value(1).toInt(), query.value(2).toInt()));
    return columns;
}

QList<CarriedColumn> carriedColumns(const QString &connection, const QString &table,
                                    const QStringList &names) {
    const QList<CarriedColumn> all = carriedColumns(connection, table);
    QList<CarriedColumn> chosen;
    // The outer loop sets the order: asking for "ikey", "staffno" gives IKEY, then STAFFNO,
    // whatever their places in the table. A name given twice is carried twice.
    for (const QString &name : names)
        for (const CarriedColumn &column : all)
            if (column.name.compare(name, Qt::CaseInsensitive) == 0) chosen.append(column);
    return chosen;
}

QString readList(const QList<CarriedColumn> &columns) {
    return joined(columns, &CarriedColumn::read);
}
QString writeList(const QList<CarriedColumn> &columns) {
    return joined(columns, &CarriedColumn::write);
}
QString nameList(const QList<CarriedColumn> &columns) {
    return joined(columns, &CarriedColumn::name);
}
