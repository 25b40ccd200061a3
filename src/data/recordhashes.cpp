/*
 * Stores and looks up the hash lines of signed records, on whichever connection the caller names.
 * ensureRecordHashTable has to come before storeRecordHash, which expects the table; the lookups
 * test for it themselves and answer with nothing when it is missing. They share one column list
 * and one row reader, so a new column means changing the table definition, kColumns, first and the
 * store statement together.
 */
#include "data/recordhashes.h"

#include "data/ownobjects.h"
#include "data/sqlrun.h"

namespace offline {
namespace {

// The order matters: first reads these by position, and storeRecordHash lists its placeholders in
// the same order.
const QString kColumns = QStringLiteral(
    "RECORDHASH, STAFFNO, IKEY, SIGNKEY, PROCEDUREHASH, PROCEDURESIZE, PROCEDUREFILE");

// Takes one row off the query and returns nothing at the end, so repeated calls walk through a
// result. A null size reads back as 0 and a null text as empty.
std::optional<RecordHash> first(SqlQuery &query) {
    if (!query.next()) return std::nullopt;
    RecordHash hash;
    hash.recordSha256 = query.value(0).toString().trimmed();
    hash.staffNo = query.value(1).toString();
    hash.key = query.value(2);
    hash.signKey = query.value(3).toLongLong();
    hash.procedureSha256 = query.value(4).toString().trimmed();
    hash.procedureSize = query.value(5).toLongLong();
    hash.procedureFile = query.value(6).toString();
    return hash;
}

}  // namespace

void ensureRecordHashTable(const QString &connection) {
    ensureOwnTable(connection, QString::fromLatin1(kRecordHashTable),
                   QStringLiteral("create table %1 (RECORDHASH varchar(64) not null primary key, "
                                  "STAFFNO varchar(15) not null, IKEY double precision, "
                                  "SIGNKEY integer not null, PROCEDUREHASH varchar(64), "
                                  "PROCEDURESIZE double precision, PROCEDUREFILE varchar(255))")
                       .arg(QLatin1String(kRecordHashTable)));
}

void storeRecordHash(const QString &connection, const RecordHash &hash) {
    // The same record carried again (an upload retried) leaves one line.
    SqlQuery query(connection);
    // Matching on the hash alone means a repeated store overwrites the other columns, IKEY
    // included, instead of clashing with the primary key.
    query.prepare(QStringLiteral("update or insert into %1 (%2) values (:hash, :staff, :key, "
                                 ":sign, :procedure, :size, :file) matching (RECORDHASH)")
                      .arg(QLatin1String(kRecordHashTable), kColumns));
    query.bind(QStringLiteral(":hash"), hash.recordSha256);
    query.bind(QStringLiteral(":staff"), hash.staffNo);
    query.bind(QStringLiteral(":key"), hash.key);
    query.bind(QStringLiteral(":sign"), hash.signKey);
    query.bind(QStringLiteral(":procedure"), hash.procedureSha256);
    // A size of 0 is stored as a typed null, which first turns back into 0.
    query.bind(QStringLiteral(":size"), hash.procedureSize > 0
                                            ? QVariant(hash.procedureSize)
                                            : QVariant(QMetaType::fromType<qint64>()));
    query.bind(QStringLiteral(":file"), hash.procedureFile.left(255));
    query.exec();
}

std::optional<RecordHash> recordByHash(const QString &connection, const QString &sha256) {
    // Without this test the select would throw a DbError for the unknown table.
    if (!tableExists(connection, QString::fromLatin1(kRecordHashTable))) return std::nullopt;
    SqlQuery query(connection);
    query.prepare(QStringLiteral("select %2 from %1 where RECORDHASH = :hash")
                      .arg(QLatin1String(kRecordHashTable), kColumns));
    query.bind(QStringLiteral(":hash"), sha256.toLower());
    query.exec();
    return first(query);
}

// SIGNKEY stays as it was at signing while the synchronisation may change IKEY: a record signed
// under 12 and moved to 40 is found here by 12 and in recordsOfTraining by 40.
std::optional<RecordHash> recordBySigning(const QString &connection, const QString &staffNo,
                                          qint64 signKey) {
    if (!tableExists(connection, QString::fromLatin1(kRecordHashTable))) return std::nullopt;
    SqlQuery query(connection);
    query.prepare(QStringLiteral("select %2 from %1 where STAFFNO = :staff and SIGNKEY = :sign")
                      .arg(QLatin1String(kRecordHashTable), kColumns));
    query.bind(QStringLiteral(":staff"), staffNo);
    query.bind(QStringLiteral(":sign"), signKey);
    query.exec();
    return first(query);
}

QList<RecordHash> recordsOfTraining(const QString &connection, const QString &staffNo,
                                    const QVariant &key) {
    QList<RecordHash> found;
    if (!tableExists(connection, QString::fromLatin1(kRecordHashTable))) return found;
    SqlQuery query(connection);
    query.prepare(QStringLiteral("select %2 from %1 where STAFFNO = :staff and IKEY = :key")
                      .arg(QLatin1String(kRecordHashTable), kColumns));
    query.bind(QStringLiteral(":staff"), staffNo);
    query.bind(QStringLiteral(":key"), key);
    query.exec();
    while (auto hash = first(query)) found.append(*hash);
    return found;
}

}  // namespace offline
