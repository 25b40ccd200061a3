#pragma once

#include <QList>
#include <QString>

// How one column is read from one database and written into another so that its value arrives
// exactly as the database holds it. Qt's Firebird driver turns a time stamp into a local
// QDateTime, which does not exist in a daylight-saving gap (and then binds as NULL), and it
// decodes text of the character sets NONE and OCTETS as UTF-8, which changes bytes that are not
// UTF-8. So time stamps travel as the engine's own text for them, and such text as raw bytes;
// every other type travels as Qt reads it.
struct CarriedColumn {
    QString name;     // upper case, as the system tables hold it
    QString read;     // the select expression, named after the column
    QString write;    // the placeholder ("?" or a cast of it) for a value read by `read`
    int type = 0;     // the engine's field type (RDB$FIELD_TYPE)
    int charset = 0;  // its character set, for text
};

// The field types of the system tables, as CarriedColumn::type holds them.
namespace fieldtype {
inline constexpr int kSmallint = 7, kInteger = 8, kFloat = 10, kDate = 12, kTime = 13, kChar = 14,
                     kBigint = 16, kDouble = 27, kTimestamp = 35, kVarchar = 37;
inline constexpr int kCharsetNone = 0, kCharsetOctets = 1;
}  // namespace fieldtype

// The columns of a table of the connection's database, in their order; empty when the table
// does not exist.
QList<CarriedColumn> carriedColumns(const QString &connection, const QString &table);

// Only the named columns, in the order of `names`; a name the table lacks is left out.
QList<CarriedColumn> carriedColumns(const QString &connection, const QString &table,
                                    const QStringList &names);

// "read1, read2, ..." and "write1, write2, ..." of a list.
QString readList(const QList<CarriedColumn> &columns);
QString writeList(const QList<CarriedColumn> &columns);
QString nameList(const QList<CarriedColumn> &columns);
