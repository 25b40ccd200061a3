/*
 * Keeps a table that ties the SHA-256 of a record to its training row and signing key, and finds
 * records by hash, training, signing or employee. Tables of an earlier version may lack some
 * columns, so the set of those present is read once per connection and database, and both the
 * statements and the reading of their results follow it. ensureRecordHashTable makes the table,
 * adds what is missing and renews that set. It must have run before storeRecordHash, which does
 * not check for the table; the lookups do, and find nothing without it.
 */
#include "data/recordhashes.h"

#include <QHash>
#include <QSet>
#include <iterator>

#include "core/errors.h"
#include "data/ownobjects.h"
#include "data/sqlrun.h"
#include "data/synchronisation.h"
#include "data/trainingwriter.h"

namespace centralsync {
namespace {

// readHash reads these by position, so a change of order or number here needs the same change
// there. In lower case the names are also the placeholders that storeRecordHash binds.
const QStringList kFirstColumns = {QStringLiteral("RECORDHASH"),    QStringLiteral("STAFFNO"),
                                   QStringLiteral("IKEY"),          QStringLiteral("SIGNKEY"),
                                   QStringLiteral("PROCEDUREHASH"), QStringLiteral("PROCEDURESIZE"),
                                   QStringLiteral("PROCEDUREFILE")};

// Added to the table after its first version: a table made before them lacks them until a
// workstation with this version adds them.
struct LaterColumn {
    // Upper case, because readLaterColumns compares it with names turned to upper case.
    const char *name;
    // Goes into the alter statement and has to agree with the type in the create statement of
    // ensureRecordHashTable.
    const char *type;
};
constexpr LaterColumn kLaterColumns[] = {
    {"RECORDNO", "integer"}, {"PAGESDIGEST", "varchar(200)"}, {"INFODIGEST", "varchar(64)"}};

// Which later columns the table has, per connection and database, read once.
QHash<QString, QSet<QString>> g_laterColumns;

// The database name is part of the key, so a connection name that is later pointed at another
// database does not get the first one's columns.
QString databaseOf(const QString &connection) {
    return connection + QLatin1Char('\n') +
           QSqlDatabase::database(connection, false).databaseName();
}

// Asks Firebird's own catalogue, whose names are padded with blanks, hence the trim. Columns not
// listed in kLaterColumns are ignored, and a table that does not exist gives an empty set.
QSet<QString> readLaterColumns(const QString &connection) {
    QSet<QString> found;
    SqlQuery query(connection);
    query.prepare(
        QStringLiteral("select trim(rdb$field_name) from rdb$relation_fields where "
                       "rdb$relation_name = :table"));
    query.bind(QStringLiteral(":table"), QString::fromLatin1(kRecordHashTable));
    query.exec();
    while (query.next()) {
        const QString name = query.value(0).toString().trimmed().toUpper();
        for (const LaterColumn &column : kLaterColumns)
            if (name == QLatin1String(column.name)) found.insert(name);
    }
    return found;
}

// The reference points into g_laterColumns and holds only until that is changed. A column added by
// another workstation after the first read stays unknown here until ensureRecordHashTable renews
// the entry.
const QSet<QString> &laterColumns(const QString &connection) {
    const QString where = databaseOf(connection);
    auto known = g_laterColumns.find(where);
    if (known == g_laterColumns.end())
        known = g_laterColumns.insert(where, readLaterColumns(connection));
    return *known;
}

// Reads in the order of hashColumns, given the same set, and leaves *at behind the last column
// read: from 0 it goes to 7 without later columns and to 10 with all three. Fields of missing
// columns keep their defaults.
RecordHash readHash(SqlQuery &query, int *at, const QSet<QString> &later) {
    RecordHash hash;
    int i = *at;
    hash.recordSha256 = query.value(i++).toString().trimmed();
    hash.staffNo = query.value(i++).toString();
    // Stays a QVariant, so a null key remains distinguishable from 0.
    hash.key = query.value(i++);
    hash.signKey = query.value(i++).toLongLong();
    hash.procedureSha256 = query.value(i++).toString().trimmed();
    hash.procedureSize = query.value(i++).toLongLong();
    hash.procedureFile = query.value(i++).toString();
    if (later.contains(QStringLiteral("RECORDNO"))) hash.recordNo = query.value(i++).toLongLong();
    if (later.contains(QStringLiteral("PAGESDIGEST")))
        hash.pagesDigest = query.value(i++).toString().trimmed();
    if (later.contains(QStringLiteral("INFODIGEST")))
        hash.infoDigest = query.value(i++).toString().trimmed();
    *at = i;
    return hash;
}

// The table's columns as this version knows them, qualified by alias, those it lacks left out.
QStringList hashColumns(const QSet<QString> &later, const QString &alias = QString()) {
    QStringList columns;
    for (const QString &column : kFirstColumns) columns.append(alias + column);
    for (const LaterColumn &column : kLaterColumns)
        if (later.contains(QLatin1String(column.name)))
            columns.append(alias + QLatin1String(column.name));
    return columns;
}

QList<RecordHash> hashesWhere(const QString &connection, const QString &condition,
                              const QVariantMap &values) {
    QList<RecordHash> found;
    // Returning before laterColumns also keeps an empty set from being remembered for a table that
    // is still to be made.
    if (!tableExists(connection, QString::fromLatin1(kRecordHashTable))) return found;
    const QSet<QString> &later = laterColumns(connection);
    SqlQuery query(connection);
    // The condition becomes part of the SQL text, so callers pass fixed text with placeholders and
    // hand the values over separately.
    query.prepare(QStringLiteral("select %2 from %1 where %3")
                      .arg(QLatin1String(kRecordHashTable),
                           hashColumns(later).join(QStringLiteral(", ")), condition));
    for (auto it = values.begin(); it != values.end(); ++it) query.bind(it.key(), it.value());
    query.exec();
    while (query.next()) {
        int at = 0;
        found.append(readHash(query, &at, later));
    }
    return found;
}

// Kept records with their training rows' facts, in one statement: the row of TRAINING under the
// hash's key and, in a working database, the upload ledger's line for it.
QList<KeptRecord> keptWhere(const QString &connection, const QString &condition,
                            const QVariantMap &values) {
    QList<KeptRecord> found;
    if (!tableExists(connection, QString::fromLatin1(kRecordHashTable))) return found;
    const QSet<QString> &later = laterColumns(connection);
    // The ledger's table is not in every database, and naming it in the statement where it is
    // missing would make the whole query fail.
    const bool ledger = tableExists(connection, QString::fromLatin1(kUploadTable));
    QStringList columns = hashColumns(later, QStringLiteral("h."));
    columns << QStringLiteral("t.STAFFNO") << QStringLiteral("t.ILEVEL")
            << QStringLiteral("t.PROVIDER");
    // Left joins keep a hash whose training row or ledger line is gone; it is returned with those
    // facts missing.
    QString from = QStringLiteral(
                       "%1 h left join TRAINING t on t.STAFFNO = h.STAFFNO and "
                       "t.IKEY = h.IKEY")
                       .arg(QLatin1String(kRecordHashTable));
    if (ledger) {
        // Appended last because the loop below reads them last. With all later columns present,
        // TRAINING's values are at 10 to 12 and these two at 13 and 14.
        columns << QStringLiteral("u.CENTRALKEY") << QStringLiteral("u.SAVEFILE");
        from += QStringLiteral(" left join %1 u on u.STAFFNO = h.STAFFNO and u.LOCALKEY = h.IKEY")
                    .arg(QLatin1String(kUploadTable));
    }
    SqlQuery query(connection);
    query.prepare(
        QStringLiteral("select %1 from %2%3 order by h.STAFFNO, h.IKEY")
            .arg(columns.join(QStringLiteral(", ")), from,
                 condition.isEmpty() ? QString() : QStringLiteral(" where ") + condition));
    for (auto it = values.begin(); it != values.end(); ++it) query.bind(it.key(), it.value());
    query.exec();
    QSet<QString> seen;
    while (query.next()) {
        KeptRecord kept;
        int at = 0;
        kept.hash = readHash(query, &at, later);
        // The join compares STAFFNO for equality, so a matched row cannot have it null: null here
        // means that no training row was found.
        kept.trainingFound = !query.query().isNull(at++);
        kept.level = query.value(at++).toLongLong();
        kept.madeHere = query.value(at++).toString().trimmed() == QLatin1String(kProviderAdded);
        if (ledger) {
            // A null leaves the field unset, but the position moves on either way, or the next
            // value would be read from the wrong column.
            if (!query.query().isNull(at)) kept.centralKey = query.value(at);
            ++at;
            if (!query.query().isNull(at)) kept.sharedNumber = query.value(at);
            ++at;
        }
        // A training key held twice (another program's rows) gives the hash once.
        if (seen.contains(kept.hash.recordSha256)) continue;
        seen.insert(kept.hash.recordSha256);
        found.append(kept);
    }
    return found;
}

}  // namespace

void ensureRecordHashTable(const QString &connection) {
    // This leaves an existing table as it is, whatever columns it has, so the steps below are
    // needed for older ones.
    ensureOwnTable(connection, QString::fromLatin1(kRecordHashTable),
                   QStringLiteral("create table %1 (RECORDHASH varchar(64) not null primary key, "
                                  "STAFFNO varchar(15) not null, IKEY double precision, "
                                  "SIGNKEY integer not null, PROCEDUREHASH varchar(64), "
                                  "PROCEDURESIZE double precision, PROCEDUREFILE varchar(255), "
                                  "RECORDNO integer, PAGESDIGEST varchar(200), "
                                  "INFODIGEST varchar(64))")
                       .arg(QLatin1String(kRecordHashTable)));
    // A table of an earlier version, here or on a central database other workstations use at
    // the same time: each column is added by whichever comes first, as the table itself was.
    const QString where = databaseOf(connection);
    // Once all later columns are known to be there, neither the catalogue is read nor the table
    // altered again.
    if (g_laterColumns.value(where).size() == int(std::size(kLaterColumns))) return;
    // Read afresh and not taken from the remembered set, since another workstation may have added
    // columns meanwhile.
    QSet<QString> have = readLaterColumns(connection);
    for (const LaterColumn &column : kLaterColumns) {
        const QString name = QLatin1String(column.name);
        if (have.contains(name)) continue;
        try {
            SqlQuery add(connection);
            add.exec(QStringLiteral("alter table %1 add %2 %3")
                         .arg(QLatin1String(kRecordHashTable), name, QLatin1String(column.type)));
        } catch (const DbError &) {
            // When two workstations add the same column, the slower one's statement fails although
            // the column is now there. Only an error that leaves the column missing is passed on.
            if (!readLaterColumns(connection).contains(name)) throw;
        }
        have.insert(name);
    }
    // Replaces the remembered set; without this storeRecordHash would go on leaving out the
    // columns just added.
    g_laterColumns.insert(where, have);
}

void storeRecordHash(const QString &connection, const RecordHash &hash) {
    const QSet<QString> &later = laterColumns(connection);
    const QStringList columns = hashColumns(later);
    // RECORDHASH becomes :recordhash and so on. Every column listed must be bound below under that
    // name.
    QStringList places;
    for (const QString &column : columns) places.append(QLatin1Char(':') + column.toLower());
    // The same record carried again (an upload retried) leaves one line.
    SqlQuery query(connection);
    // A second store under the same hash overwrites all the listed columns, also with nulls, and
    // does not merge them with the old line.
    query.prepare(QStringLiteral("update or insert into %1 (%2) values (%3) matching (RECORDHASH)")
                      .arg(QLatin1String(kRecordHashTable), columns.join(QStringLiteral(", ")),
                           places.join(QStringLiteral(", "))));
    // Zero and below mean "not known" and are stored as null, which readHash gives back as 0.
    const auto orNull = [](qint64 value) {
        return value > 0 ? QVariant(value) : QVariant(QMetaType::fromType<qint64>());
    };
    const auto textOrNull = [](const QString &text) {
        return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
    };
    // Stored as given, while recordByHash and keptByHashes search in lower case, so the caller
    // must supply lower-case hex.
    query.bind(QStringLiteral(":recordhash"), hash.recordSha256);
    query.bind(QStringLiteral(":staffno"), hash.staffNo);
    query.bind(QStringLiteral(":ikey"), hash.key);
    query.bind(QStringLiteral(":signkey"), hash.signKey);
    query.bind(QStringLiteral(":procedurehash"), hash.procedureSha256);
    query.bind(QStringLiteral(":proceduresize"), orNull(hash.procedureSize));
    // The column holds 255 characters and Firebird refuses a longer text, so a long name is cut
    // rather than the whole line lost.
    query.bind(QStringLiteral(":procedurefile"), hash.procedureFile.left(255));
    // A placeholder exists only for a column the table has; without the column the value is not
    // stored.
    if (later.contains(QStringLiteral("RECORDNO")))
        query.bind(QStringLiteral(":recordno"), orNull(hash.recordNo));
    if (later.contains(QStringLiteral("PAGESDIGEST")))
        query.bind(QStringLiteral(":pagesdigest"), textOrNull(hash.pagesDigest));
    if (later.contains(QStringLiteral("INFODIGEST")))
        query.bind(QStringLiteral(":infodigest"), textOrNull(hash.infoDigest));
    query.exec();
}

std::optional<RecordHash> recordByHash(const QString &connection, const QString &sha256) {
    const QList<RecordHash> found = hashesWhere(connection, QStringLiteral("RECORDHASH = :hash"),
                                                {{QStringLiteral(":hash"), sha256.toLower()}});
    // The hash is the primary key, so there is at most one line. No line and no table both give
    // nullopt.
    if (found.isEmpty()) return std::nullopt;
    return found.front();
}

// One training can have several records. A null key finds none, because in SQL a comparison with
// null is never true.
QList<RecordHash> recordsOfTraining(const QString &connection, const QString &staffNo,
                                    const QVariant &key) {
    return hashesWhere(connection, QStringLiteral("STAFFNO = :staff and IKEY = :key"),
                       {{QStringLiteral(":staff"), staffNo}, {QStringLiteral(":key"), key}});
}

QList<KeptRecord> keptByHashes(const QString &connection, const QStringList &sha256s) {
    QList<KeptRecord> found;
    // In slices, well inside the engine's limit on a list of values.
    constexpr int kSlice = 200;
    // 450 hashes make three queries of 200, 200 and 50; an empty list makes none. Results are
    // sorted by staff number and key within each slice, not in the caller's order, and unknown
    // hashes are simply absent. A hash given twice comes back once within a slice but twice when
    // it falls into two.
    for (int from = 0; from < sha256s.size(); from += kSlice) {
        QStringList places;
        QVariantMap values;
        for (int i = from; i < qMin(from + kSlice, int(sha256s.size())); ++i) {
            // Numbered from :h0 again in each slice, as every slice is a statement of its own.
            const QString place = QStringLiteral(":h%1").arg(i - from);
            places.append(place);
            values.insert(place, sha256s[i].toLower());
        }
        found += keptWhere(
            connection,
            QStringLiteral("h.RECORDHASH in (%1)").arg(places.join(QStringLiteral(", "))), values);
    }
    return found;
}

// The staff number is part of the condition, so a signing key stored under another employee does
// not match.
QList<KeptRecord> keptBySigning(const QString &connection, const QString &staffNo, qint64 signKey) {
    return keptWhere(connection, QStringLiteral("h.STAFFNO = :staff and h.SIGNKEY = :sign"),
                     {{QStringLiteral(":staff"), staffNo}, {QStringLiteral(":sign"), signKey}});
}

QList<KeptRecord> keptOfEmployee(const QString &connection, const QString &staffNo) {
    return keptWhere(connection, QStringLiteral("h.STAFFNO = :staff"),
                     {{QStringLiteral(":staff"), staffNo}});
}

// The counterpart of recordsOfTraining that also brings the training's and the ledger's facts. A
// null key finds nothing here either.
QList<KeptRecord> keptOfTraining(const QString &connection, const QString &staffNo,
                                 const QVariant &key) {
    return keptWhere(connection, QStringLiteral("h.STAFFNO = :staff and h.IKEY = :key"),
                     {{QStringLiteral(":staff"), staffNo}, {QStringLiteral(":key"), key}});
}

QList<KeptRecord> allKept(const QString &connection) {
    // With an empty condition keptWhere leaves out the where clause, so the whole table is read
    // into memory.
    return keptWhere(connection, QString(), {});
}

}  // namespace centralsync
