#include "data/incrementalrefresh.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSysInfo>
#include <QUuid>
#include <algorithm>
#include <climits>
#include <memory>

#include "core/errors.h"
#include "core/progresssink.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/dMain.h"
#include "data/directreader.h"
#include "data/localedits.h"
#include "data/ownobjects.h"
#include "data/recordhashes.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/tablecopy.h"
#include "data/trainingwriter.h"

namespace centralsync {
namespace {

// "?, ?, ..." for a statement's list of count values.
QString parameterList(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) marks.append(QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

QString refreshTable() {
    return QString::fromLatin1(kRefreshTable);
}

// What tells one row from another, per table: a training by employee and key, an employee by
// staff number, a user by user code. Central tables may lack a primary key, so a key may come
// more than once; such rows are carried as a group, all of a key or none.
QStringList identityOf(const QString &table) {
    if (table == QLatin1String("TRAINING"))
        return {QStringLiteral("STAFFNO"), QStringLiteral("IKEY")};
    if (table == QLatin1String("MASTER")) return {QStringLiteral("STAFFNO")};
    if (table == QLatin1String("USERS")) return {QStringLiteral("CUSERCODE")};
    return {};
}

// A key's hash, the same number in both databases (checked with a probe before use): the
// engine's HASH of the key as text, folded onto 31 bits so that sums of them cannot overflow.
constexpr qint64 kHashRange = 2147483647;
// Buckets hold about this many keys, so that listing the keys of those that differ stays cheap.
constexpr qint64 kKeysPerBucket = 4;
QString keyHash(const QStringList &ids) {
    QStringList parts;
    for (const QString &id : ids)
        parts.append(QStringLiteral("coalesce(cast(%1 as varchar(%2)), '~')")
                         .arg(id)
                         .arg(kLongestBoundText));
    // HASH is a shift-and-add of the bytes: its low bits follow the last characters. One step of
    // a multiplicative generator modulo the prime spreads them over the buckets.
    return QStringLiteral("mod(mod(hash(%1), %2) * 48271, %2)")
        .arg(parts.join(QStringLiteral(" || '/' || ")))
        .arg(kHashRange);
}

QString sameKey(const QStringList &ids) {
    QStringList parts;
    for (const QString &id : ids) parts.append(QStringLiteral("%1 is not distinct from ?").arg(id));
    return parts.join(QStringLiteral(" and "));
}

QString keyOf(const QVariantList &values) {
    QStringList parts;
    for (const QVariant &value : values)
        parts.append(value.isNull() ? QStringLiteral("\x1e") : value.toString());
    return parts.join(QLatin1Char('\x1f'));
}

// The relation's format number (raised by every change of its columns), whether it is a view,
// each column's type, by name, and which columns are computed.
struct TableShape {
    bool exists = false;
    bool view = false;
    QString format;
    QMap<QString, QString> columns;
    QSet<QString> computed;  // their values change without a new row version
    QString text() const {
        QString all =
            QStringLiteral("format %1%2;").arg(format, view ? QStringLiteral(" view") : QString());
        for (auto it = columns.cbegin(); it != columns.cend(); ++it)
            all += it.key() + QLatin1Char(' ') + it.value() + QLatin1Char(';');
        return all;
    }
};

TableShape shapeOf(const QString &connection, const QString &table) {
    TableShape shape;
    SqlQuery columns(connection);
    columns.prepare(QStringLiteral(
        "select r.rdb$format, r.rdb$relation_id, iif(r.rdb$view_blr is null, 0, 1), "
        "trim(rf.rdb$field_name), f.rdb$field_type, coalesce(f.rdb$field_sub_type, 0), "
        "f.rdb$field_length, coalesce(f.rdb$field_scale, 0), coalesce(f.rdb$character_set_id, "
        "0), coalesce(rf.rdb$collation_id, f.rdb$collation_id, 0), "
        "iif(f.rdb$computed_blr is null, 0, 1) from rdb$relations r left join "
        "rdb$relation_fields rf on rf.rdb$relation_name = r.rdb$relation_name left join "
        "rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "where r.rdb$relation_name = :table"));
    columns.bind(QStringLiteral(":table"), table);
    columns.exec();
    while (columns.next()) {
        if (!shape.exists) {
            shape.exists = true;
            shape.format =
                columns.value(0).toString() + QLatin1Char('/') + columns.value(1).toString();
            shape.view = columns.value(2).toInt() != 0;
        }
        if (columns.query().isNull(3)) continue;
        QStringList type;
        for (int i = 4; i <= 9; ++i) type.append(columns.value(i).toString());
        shape.columns.insert(columns.value(3).toString(), type.join(QLatin1Char('/')));
        if (columns.value(10).toInt() != 0) shape.computed.insert(columns.value(3).toString());
    }
    return shape;
}

// Where the central database stands now. Read in a transaction of its own that ends before
// any row is read, so that every transaction numbered below the marker had ended before the
// reading began and its rows are seen by it. The marker is the lowest of: the transactions
// open on the database (MON$TRANSACTIONS lists every user's only to the database's owner and
// administrators), the oldest active one that the engine reports for all, and the next.
// With `activity`, the engine's count of the table's changes (see CentralMark::activity) comes
// from the same snapshot of the monitoring tables. Only the database's owner and administrators
// see the system attachments and every transaction; for anyone else it stays unknown.
void readPosition(const QString &table, CentralMark &mark, bool activity) {
    mark.activity.clear();
    mark.writersOpen = true;
    SqlQuery position(centralConnection());
    position.prepare(
        QStringLiteral(
            "select d.MON$NEXT_TRANSACTION, d.MON$OLDEST_ACTIVE, cast(d.MON$CREATION_DATE as "
            "varchar(32)), (select min(t.MON$TRANSACTION_ID) from MON$TRANSACTIONS t join "
            "MON$ATTACHMENTS a on a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID where "
            "a.MON$SYSTEM_FLAG = 0)%1 from MON$DATABASE d")
            .arg(activity ? QStringLiteral(
                                ", (select min(a.MON$ATTACHMENT_ID) || '/' || "
                                "cast(min(a.MON$TIMESTAMP) as varchar(32)) from MON$ATTACHMENTS "
                                "a where a.MON$SYSTEM_FLAG = 1), (select "
                                "coalesce(sum(r.MON$RECORD_INSERTS + r.MON$RECORD_UPDATES + "
                                "r.MON$RECORD_DELETES + r.MON$RECORD_BACKOUTS), 0) from "
                                "MON$TABLE_STATS s join MON$RECORD_STATS r on r.MON$STAT_ID = "
                                "s.MON$RECORD_STAT_ID where s.MON$STAT_GROUP = 0 and "
                                "s.MON$TABLE_NAME = :table), (select count(*) from "
                                "MON$TRANSACTIONS x join MON$TABLE_STATS s on s.MON$STAT_ID = "
                                "x.MON$STAT_ID join MON$RECORD_STATS r on r.MON$STAT_ID = "
                                "s.MON$RECORD_STAT_ID where s.MON$TABLE_NAME = :table2 and "
                                "r.MON$RECORD_INSERTS + r.MON$RECORD_UPDATES + "
                                "r.MON$RECORD_DELETES + r.MON$RECORD_BACKOUTS > 0)")
                          : QString()));
    if (activity) {
        position.bind(QStringLiteral(":table"), table);
        position.bind(QStringLiteral(":table2"), table);
    }
    position.exec();
    if (!position.next() || position.query().isNull(0) || position.query().isNull(1))
        throw QuilletError(QStringLiteral("The central database did not say where it stands."));
    mark.next = position.value(0).toLongLong();
    mark.marker = std::min(mark.next, position.value(1).toLongLong());
    if (!position.query().isNull(3))
        mark.marker = std::min(mark.marker, position.value(3).toLongLong());
    mark.created = position.value(2).toString();
    if (activity && !position.query().isNull(4)) {
        mark.activity = position.value(4).toString().trimmed() + QLatin1Char('|') +
                        QString::number(position.value(5).toLongLong());
        mark.writersOpen = position.value(6).toLongLong() > 0;
    }
    position.query().finish();
}

// The position with the table's activity; an engine without per-table counts gives the
// position alone.
void readPositionAndActivity(const QString &table, CentralMark &mark) {
    try {
        readPosition(table, mark, true);
    } catch (const DbError &error) {
        if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
        readPosition(table, mark, false);
    }
}

// Nothing changed in the central table since the last refresh, as the engine counts it.
bool centralUnchanged(const RefreshPlan &plan) {
    return !plan.last.activity.isEmpty() && plan.last.activity == plan.now.activity;
}

bool readLastMark(const QString &table, CentralMark &mark) {
    SqlQuery last(gsConnection);
    last.prepare(
        QStringLiteral(
            "select SOURCE, CREATED, MARKER, NEXTTRANS, SHAPE, KEYROWS, "
            "KEYSUM, KEYHIGHEST, REFRESHES, ACTIVITY, KEYCELLS from %1 where TABLENAME = :table")
            .arg(refreshTable()));
    last.bind(QStringLiteral(":table"), table);
    last.exec();
    if (!last.next()) return false;
    mark.source = last.value(0).toString();
    mark.created = last.value(1).toString();
    mark.marker = last.value(2).toLongLong();
    mark.next = last.value(3).toLongLong();
    mark.shape = last.value(4).toString();
    if (!last.query().isNull(5)) {
        mark.rows = last.value(5).toLongLong();
        mark.keySum = last.value(6).toDouble();
        mark.highest = last.value(7).toLongLong();
    }
    if (!last.query().isNull(8)) mark.refreshes = last.value(8).toLongLong();
    // Kept only when no open transaction had written the table.
    mark.activity = last.value(9).toString();
    mark.writersOpen = mark.activity.isEmpty();
    if (mark.rows && !last.query().isNull(10)) mark.keyCells = last.value(10).toByteArray();
    return true;
}

// This working database's name on the central side: made once and kept in it, with the
// machine's name beside it, so that a copy of it on another machine counts on its own.
QString stationName() {
    const QString table = QString::fromLatin1(kStationIdTable);
    SqlQuery read(gsConnection);
    read.exec(QStringLiteral("select first 1 STATIONID from %1").arg(table));
    QString id = read.next() ? read.value(0).toString().trimmed() : QString();
    read.query().finish();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        SqlQuery make(gsConnection);
        make.prepare(QStringLiteral("insert into %1 (STATIONID) values (:id)").arg(table));
        make.bind(QStringLiteral(":id"), id);
        make.exec();
    }
    return (id + QLatin1Char('@') + QSysInfo::machineHostName()).left(120);
}

// How many refreshes of the table by this workstation the central side counts; none when it
// keeps no count of them.
std::optional<qint64> centralRefreshes(const QString &station, const QString &table) {
    if (!tableExists(centralConnection(), QString::fromLatin1(kStationTable))) return std::nullopt;
    SqlQuery count(centralConnection());
    count.prepare(QStringLiteral("select REFRESHES from %1 where STATION = :station and "
                                 "TABLENAME = :table")
                      .arg(QLatin1String(kStationTable)));
    count.bind(QStringLiteral(":station"), station);
    count.bind(QStringLiteral(":table"), table);
    count.exec();
    if (!count.next() || count.query().isNull(0)) return std::nullopt;
    return count.value(0).toLongLong();
}

// Whether the table keeps at most one row per key (ids): a primary key on some of those
// columns, or a unique constraint on some of them whose columns are all NOT NULL (a unique
// constraint lets rows with a null in it repeat).
bool uniqueBy(const QString &connection, const QString &table, const QStringList &ids) {
    SqlQuery query(connection);
    query.prepare(QStringLiteral(
        "select c.RDB$INDEX_NAME, trim(s.RDB$FIELD_NAME), c.RDB$CONSTRAINT_TYPE, "
        "coalesce(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0) from RDB$RELATION_CONSTRAINTS c "
        "join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME "
        "join RDB$RELATION_FIELDS rf on rf.RDB$RELATION_NAME = c.RDB$RELATION_NAME and "
        "rf.RDB$FIELD_NAME = s.RDB$FIELD_NAME "
        "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
        "where c.RDB$RELATION_NAME = :table and c.RDB$CONSTRAINT_TYPE in ('PRIMARY KEY', "
        "'UNIQUE')"));
    query.bind(QStringLiteral(":table"), table);
    query.exec();
    struct Index {
        QSet<QString> columns;
        bool admitsNull = false;
    };
    QMap<QString, Index> indexes;
    while (query.next()) {
        Index &index = indexes[query.value(0).toString()];
        index.columns.insert(query.value(1).toString().toUpper());
        const bool primary = query.value(2).toString().trimmed() == QLatin1String("PRIMARY KEY");
        if (!primary && query.value(3).toInt() == 0) index.admitsNull = true;
    }
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    for (const Index &index : indexes)
        if (!index.admitsNull && !index.columns.isEmpty() && wanted.contains(index.columns))
            return true;
    return false;
}

qint64 probeHash(const QString &connection) {
    SqlQuery probe(connection);
    probe.exec(QStringLiteral("select mod(hash(cast('Quillet 1001/7' as varchar(64))), %1) from "
                              "rdb$database")
                   .arg(kHashRange));
    return probe.next() ? probe.value(0).toLongLong() : -1;
}

// Which bucket a key falls in, from 0 to span - 1: a training's by its number (cheap, and its
// numbers run in sequence), other keys by their hash.
struct Buckets {
    QString bucket;  // SQL expression
    QString value;   // what a bucket's sum adds up
    qint64 span = 0;
};

Buckets bucketsOf(const QString &table, const QStringList &ids, qint64 count) {
    qint64 modulus = 64;
    while (modulus < 32768 && modulus * kKeysPerBucket < count) modulus *= 2;
    if (table == QLatin1String("TRAINING"))
        return {QStringLiteral("(mod(IKEY, %1) + %1)").arg(modulus),
                QStringLiteral("cast(IKEY as double precision)"), 2 * modulus};
    return {QStringLiteral("mod(%1, %2)").arg(keyHash(ids)).arg(modulus), keyHash(ids), modulus};
}

// Counts and sums per bucket.
struct Digest {
    qint64 count = 0;
    QString sum;
    bool operator==(const Digest &o) const { return count == o.count && sum == o.sum; }
    bool operator!=(const Digest &o) const { return !(*this == o); }
};

QHash<qint64, Digest> digests(const QString &connection, const QString &table,
                              const Buckets &buckets, qint64 *rowsRead) {
    SqlQuery query(connection);
    query.query().setForwardOnly(true);
    query.exec(QStringLiteral("select x.b, count(*), sum(x.v) from (select %1 b, %2 v from %3) x "
                              "group by 1")
                   .arg(buckets.bucket, buckets.value, table));
    QHash<qint64, Digest> found;
    while (query.next()) {
        found.insert(query.value(0).toLongLong(),
                     {query.value(1).toLongLong(), query.value(2).toString()});
        if (rowsRead) ++*rowsRead;
    }
    return found;
}

// The count of a table's rows and the sum of their keys, in one pass without a sort; a
// training's key is its own number, cheaper to sum than a hash (the highest comes with it),
// other keys are summed as hashes. On the central side the same pass counts the rows written
// since the last mark or marked as made here: when there are none, they need no reading.
struct Total {
    qint64 count = -1;
    double sum = 0;  // whole numbers, well inside a double's precision
    std::optional<qint64> highest;
    qint64 changed = 0;
    bool operator==(const Total &o) const { return count == o.count && sum == o.sum; }
};

// Rows written since the marker, or, of the trainings, marked as made here.
QString changedSince(bool trainings) {
    return trainings ? QStringLiteral("rdb$record_version >= ? or PROVIDER = ?")
                     : QStringLiteral("rdb$record_version >= ?");
}

Total total(const QString &connection, const QString &table, const QString &hash,
            const QString &keySum, std::optional<qint64> marker, qint64 *rowsRead) {
    const bool trainings = table == QLatin1String("TRAINING");
    const QString changed =
        marker ? QStringLiteral("iif(%1, 1, 0)").arg(changedSince(trainings)) : QStringLiteral("0");
    SqlQuery query(connection);
    query.prepare(trainings ? QStringLiteral("select count(*), sum(%1), max(IKEY), sum(%2) from "
                                             "TRAINING")
                                  .arg(keySum, changed)
                            : QStringLiteral("select count(*), sum(x.h), 0, sum(x.c) from "
                                             "(select %1 h, %2 c from %3) x")
                                  .arg(hash, changed, table));
    if (marker) {
        query.query().bindValue(0, *marker);
        if (trainings) query.query().bindValue(1, QString::fromLatin1(kProviderAdded));
    }
    query.exec();
    Total found;
    if (query.next()) {
        found.count = query.value(0).toLongLong();
        found.sum = query.value(1).toDouble();
        if (trainings) found.highest = query.value(2).toLongLong();
        found.changed = query.value(3).toLongLong();
    }
    if (rowsRead) ++*rowsRead;
    return found;
}

// A key here with how many rows it has, among those of the buckets that differ: the keys are
// read whole and picked here, since a test per row would cost the engine more than the read.
struct KeyCount {
    QVariantList values;
    qint64 count = 0;
};

// Every key here with its bucket, read once: the buckets' counts and sums are made of them
// here, and the keys of the buckets that differ are picked from them.
struct KeyHere {
    QVariantList values;
    qint64 bucket = -1;
    double value = 0;
};

QList<KeyHere> keysHere(const QString &table, const QStringList &ids, const Buckets &buckets) {
    SqlQuery query(gsConnection);
    query.query().setForwardOnly(true);
    query.exec(QStringLiteral("select %1, %2, %3 from %4")
                   .arg(ids.join(QStringLiteral(", ")), buckets.bucket, buckets.value, table));
    QList<KeyHere> found;
    const int at = int(ids.size());
    while (query.next()) {
        KeyHere key;
        for (int i = 0; i < at; ++i) key.values.append(query.value(i));
        if (!query.query().isNull(at)) key.bucket = query.value(at).toLongLong();
        key.value = query.value(at + 1).toDouble();
        found.append(key);
    }
    return found;
}

// How many rows the central table holds of each of those keys, looked up by key (the central
// table's primary key serves), a hundred keys to a statement.
QHash<QString, qint64> keysThere(const QString &table, const QStringList &ids,
                                 const QHash<QString, KeyCount> &keys, qint64 *rowsRead) {
    constexpr int kBatch = 100;
    QStringList one;
    // A missing key is a key too: it must match itself.
    for (const QString &id : ids) one.append(id + QStringLiteral(" is not distinct from ?"));
    const QString match =
        QStringLiteral("(") + one.join(QStringLiteral(" and ")) + QStringLiteral(")");
    QHash<QString, qint64> found;
    QList<QVariantList> all;
    for (const KeyCount &key : keys) all.append(key.values);
    // Prepared once for full batches and once for the rest: preparing costs more than running.
    std::unique_ptr<SqlQuery> full, rest;
    const auto statement = [&](qsizetype n) {
        QStringList matches;
        for (qsizetype i = 0; i < n; ++i) matches.append(match);
        auto query = std::make_unique<SqlQuery>(centralConnection());
        query->prepare(
            QStringLiteral("select %1, count(*) from %2 where %3 group by %1")
                .arg(ids.join(QStringLiteral(", ")), table, matches.join(QStringLiteral(" or "))));
        return query;
    };
    for (qsizetype from = 0; from < all.size(); from += kBatch) {
        const qsizetype n = std::min<qsizetype>(kBatch, all.size() - from);
        std::unique_ptr<SqlQuery> &query = n == kBatch ? full : rest;
        if (!query) query = statement(n);
        int place = 0;
        for (qsizetype i = 0; i < n; ++i)
            for (const QVariant &value : all[from + i]) query->query().bindValue(place++, value);
        query->exec();
        while (query->next()) {
            QVariantList values;
            for (int i = 0; i < ids.size(); ++i) values.append(query->value(i));
            found.insert(keyOf(values), query->value(int(ids.size())).toLongLong());
            if (rowsRead) ++*rowsRead;
        }
    }
    return found;
}

// Where the central database stands now, the table's shape on both sides and this
// workstation's count of refreshes there, into plan.now; false, with plan.why, when the central
// database does not say.
bool readWhereCentralStands(const QString &table, RefreshPlan &plan, TableShape &centralShape,
                            TableShape &workingShape) {
    try {
        plan.now.source = QSqlDatabase::database(centralConnection(), false).databaseName();
        centralShape = shapeOf(centralConnection(), table);
        workingShape = shapeOf(gsConnection, table);
        plan.now.shape = QStringLiteral("central ") + centralShape.text() +
                         QStringLiteral(" working ") + workingShape.text();
        readPositionAndActivity(table, plan.now);
        plan.station = stationName();
        plan.now.refreshes = centralRefreshes(plan.station, table);
        plan.markable = true;
        return true;
    } catch (const DbError &error) {
        if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
        plan.why = QStringLiteral("the central database did not say where it stands (%1)")
                       .arg(error.message());
    } catch (const QuilletError &error) {
        plan.why = error.message();
    }
    return false;
}

// Why the last mark cannot be built on, or the table's rows cannot be told apart by what
// changed; empty when they can.
QString whyNotByChanges(const RefreshPlan &plan, bool known, bool countBehind,
                        const QStringList &ids, const TableShape &centralShape,
                        const TableShape &workingShape) {
    bool sameKeys = !ids.isEmpty();
    for (const QString &id : ids)
        sameKeys &= centralShape.columns.contains(id) &&
                    centralShape.columns.value(id) == workingShape.columns.value(id);
    // The trainings' totals count and sum the key number alone, which holds only while no
    // employee and key comes twice; one-column keys are carried as groups otherwise.
    const bool unique = ids.size() < 2 || plan.uniqueKeys;
    if (!known) return QStringLiteral("no earlier refresh to build on");
    if (plan.last.source != plan.now.source)
        return QStringLiteral("the central database is another one than last time");
    if (plan.last.created != plan.now.created)
        return QStringLiteral("the central database was restored or made anew");
    if (plan.now.next < plan.last.next)
        return QStringLiteral("the central database's transaction numbers went back");
    if (countBehind)
        return QStringLiteral(
                   "the central database was put back to an older copy (it counts %1 refreshes "
                   "of this workstation, this workstation %2)")
            .arg(plan.now.refreshes ? QString::number(*plan.now.refreshes) : QStringLiteral("none"))
            .arg(*plan.last.refreshes);
    if (plan.last.shape != plan.now.shape) return QStringLiteral("the table's columns changed");
    if (centralShape.view) return QStringLiteral("the central table is a view");
    if (!sameKeys)
        return QStringLiteral("the table's rows cannot be told apart on both sides alike");
    if (std::any_of(plan.both.cbegin(), plan.both.cend(), [&](const CarriedColumn &column) {
            return centralShape.computed.contains(column.name);
        }))
        return QStringLiteral("the central table has computed columns");
    if (!unique) return QStringLiteral("the central table does not keep its keys unique");
    return {};
}

// Why the central side cannot tell the table's changed rows, or its keys' hashes differ from
// the working database's; empty when it can. The trainings' keys are compared as numbers,
// other keys by their hash.
QString whyChangesUnreadable(const QString &table) {
    try {
        if (table != QLatin1String("TRAINING") &&
            probeHash(centralConnection()) != probeHash(gsConnection))
            return QStringLiteral("the two databases compute hashes differently");
        SqlQuery versions(centralConnection());
        versions.exec(QStringLiteral("select first 1 rdb$record_version from %1").arg(table));
        versions.next();
    } catch (const DbError &error) {
        if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
        return QStringLiteral("the central database cannot tell changed rows (%1)")
            .arg(error.message());
    }
    return {};
}

// What a row of the pass over the central trainings (changesAndRuns) is.
constexpr qint64 kPassRun = 0;      // a run of keys
constexpr qint64 kPassChanged = 1;  // a row written since the mark
constexpr qint64 kPassMarked = 2;   // a row marked as made here
constexpr int kPassFirstColumn = 3;

// One pass on the server over the central trainings, in the order they are stored: the rows
// written since the mark (first parameter) or marked as made here (second), whole, and runs of
// rows whose keys follow one another by one, each its first and last key. Rows are mostly
// stored in the order of their keys, so the runs are few, and nothing is sorted, as grouping
// by cell would. A key that is null is a run of its own, without keys. Each row: its kind, the
// run's first and last key, then the columns of a row.
QString changesAndRuns(const QList<CarriedColumn> &both) {
    QStringList outputs, into, clear;
    for (int i = 0; i < both.size(); ++i) {
        const QString out = QStringLiteral("QC%1").arg(i);
        outputs.append(QStringLiteral("%1 type of column TRAINING.%2").arg(out, both[i].name));
        into.append(QLatin1Char(':') + out);
        clear.append(out + QStringLiteral(" = null;"));
    }
    return QStringLiteral(
               "execute block (MARKER double precision = ?, ADDED type of column "
               "TRAINING.PROVIDER = ?) returns (QKIND integer, QFIRST integer, QLAST integer, "
               "%1) as declare variable K integer; declare variable C integer; "
               "declare variable D char(8) character set octets; "
               "declare variable RUN integer = 0; "
               "begin for select IKEY, iif(rdb$record_version >= :MARKER or PROVIDER = :ADDED, "
               "iif(PROVIDER = :ADDED, %6, %5), %4), rdb$db_key from TRAINING into :K, :C, :D "
               "do begin "
               "if (C > %4) then begin "
               "select %2 from TRAINING where rdb$db_key = :D into %3; "
               "QKIND = C; suspend; %7 end "
               "if (K = QLAST + 1) then QLAST = K; "
               "else begin if (RUN = 1) then begin QKIND = %4; suspend; end "
               "QFIRST = K; QLAST = K; RUN = 1; end end "
               "if (RUN = 1) then begin QKIND = %4; suspend; end end")
        .arg(outputs.join(QStringLiteral(", ")), nameList(both), into.join(QStringLiteral(", ")))
        .arg(kPassRun)
        .arg(kPassChanged)
        .arg(kPassMarked)
        .arg(clear.join(QLatin1Char(' ')));
}

// The cells of the keys from `first` to `last`, each once, added to `cells`.
void addRun(KeyCells &cells, qint64 first, qint64 last) {
    for (qint64 key = first; key <= last;) {
        const qint64 at = key / kKeysPerCell;
        KeyCell &cell = cells.cells[at];
        const qint64 end = std::min(last, keysOfCell(at).second);
        for (; key <= end; ++key) {
            ++cell.rows;
            cell.sum += key;
            cell.squares += key * key % kCellPrime;
        }
    }
}

// The trainings made here, by their keys, taken out of the working table; the caller puts
// back those not up yet, as a full copy does.
void deleteMadeHere(const QList<QVariantList> &madeHere) {
    SqlQuery made(gsConnection);
    made.prepare(
        QStringLiteral("delete from TRAINING where STAFFNO = ? and IKEY = ? and PROVIDER = ?"));
    for (const QVariantList &key : madeHere) {
        made.query().bindValue(0, key.value(0));
        made.query().bindValue(1, key.value(1));
        made.query().bindValue(2, QString::fromLatin1(kProviderAdded));
        made.exec();
    }
}

// The keys of the rows of the table changed here whose change is not up yet (localedits.h):
// of a training its staff number and key, of an employee the staff number.
QList<QVariantList> notedKeys(const QString &table) {
    QList<QVariantList> keys;
    const bool trainings = table == QLatin1String("TRAINING");
    if (!trainings && table != QLatin1String("MASTER")) return keys;
    if (!tableExists(gsConnection, QString::fromLatin1(kEditTable))) return keys;
    SqlQuery noted(gsConnection);
    noted.prepare(QStringLiteral("select distinct STAFFNO, IKEY from %1 where TABLENAME = :table")
                      .arg(QLatin1String(kEditTable)));
    noted.bind(QStringLiteral(":table"), table);
    noted.exec();
    while (noted.next())
        keys.append(trainings ? QVariantList{noted.value(0), noted.value(1)}
                              : QVariantList{noted.value(0)});
    return keys;
}

// The statements of a list of keys, a hundred to a statement, each prepared once for full
// batches and once for the rest; the pattern's %1 takes the list of parameters.
class BatchedKeys {
public:
    static constexpr qsizetype kBatch = 100;
    explicit BatchedKeys(const QString &pattern) : m_pattern(pattern) {}
    // The statement for `count` keys (at most kBatch), bound to them.
    SqlQuery &bound(const QList<qint64> &keys, qsizetype from, qsizetype count) {
        std::unique_ptr<SqlQuery> &query = count == kBatch ? m_full : m_rest;
        if (!query) {
            query = std::make_unique<SqlQuery>(gsConnection);
            query->prepare(m_pattern.arg(parameterList(count)));
        }
        for (qsizetype i = 0; i < count; ++i) query->query().bindValue(int(i), keys[from + i]);
        return *query;
    }

private:
    QString m_pattern;
    std::unique_ptr<SqlQuery> m_full, m_rest;
};

// The trainings by what changed, from their keys by cells as the last refresh left them
// (tablecopy.h), in the steps the header names: one pass on the server gives the rows written
// since the mark, each written here over its row or beside the others while the pass goes on,
// and the runs of the central keys, from which their cells are made. A cell that differs then
// has lost rows centrally: one lost row is the cell's difference itself (its key, checked by
// the square), more are settled from the central keys, or by looking up there each key the cell
// holds here. Every central read goes through the client in one snapshot; the working table is
// written through Qt, in the working transaction.
class TrainingsByCells {
public:
    TrainingsByCells(const QString &name, const RefreshPlan &plan, KeyCells cellsHere,
                     ProgressSink &progress)
        : m_name(name),
          m_plan(plan),
          m_progress(progress),
          m_drop(gsConnection),
          m_upsert(gsConnection),
          m_insert(gsConnection),
          m_cellsHere(std::move(cellsHere)),
          m_rowsHere(plan.last.rows.value_or(0)),
          m_sumHere(qint64(plan.last.keySum)),
          m_highestHere(plan.last.highest) {}

    TableRefresh run(const QList<QVariantList> &madeHere, std::optional<qint64> *highestKey) {
        m_done.table = m_name;
        m_done.incremental = true;
        m_progress.begin(QStringLiteral("Getting records:") + m_name, 0);
        prepare();
        deleteMadeHere(madeHere);
        // With nothing changed there, as the engine counts it, the cells are the last
        // refresh's.
        m_centralUnchanged = centralUnchanged(m_plan);
        if (m_centralUnchanged) {
            m_cellsThere = m_cellsHere;
            m_rowsThere = m_rowsHere;
            m_sumThere = m_sumHere;
        } else if (!readChangesAndRuns()) {
            if (m_central) m_central->commit();
            return m_done;
        }
        readNotedRows();
        if (!cellsAlike()) dropLostRows();
        finish(highestKey);
        if (m_central) m_central->commit();
        return m_done;
    }

private:
    void prepare() {
        const QList<CarriedColumn> &both = m_plan.both;
        for (int i = 0; i < both.size(); ++i) {
            if (both[i].name == QLatin1String("STAFFNO")) m_staffAt = i;
            if (both[i].name == QLatin1String("IKEY")) m_keyAt = i;
        }
        m_drop.prepare(QStringLiteral("delete from TRAINING where STAFFNO = ? and IKEY = ?"));
        // Over the row of the same key, or a new one; the old key is null when there was none.
        m_upsert.prepare(QStringLiteral("update or insert into TRAINING (%1) values (%2) matching "
                                        "(STAFFNO, IKEY) returning old.IKEY")
                             .arg(nameList(both), writeList(both)));
        m_insert.prepare(QStringLiteral("insert into TRAINING (%1) values (%2)")
                             .arg(nameList(both), writeList(both)));
    }

    DirectTransaction &central() {
        if (!m_central) m_central.emplace(centralConnection());
        return *m_central;
    }

    // The pass over the central trainings (changesAndRuns), read on a thread while the rows
    // written since the mark are written here; false when the central database does not take
    // the pass: the caller copies every row then.
    bool readChangesAndRuns() {
        const QList<CarriedColumn> &both = m_plan.both;
        DirectQuery pass(central());
        try {
            pass.prepare(changesAndRuns(both));
        } catch (const DbError &error) {
            if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
            m_done.incremental = false;
            m_done.why = QStringLiteral(
                             "the central database cannot read the trainings in one "
                             "pass (%1)")
                             .arg(error.message());
            return false;
        }
        pass.bindReal(0, double(m_plan.last.marker));
        pass.bindText(1, QString::fromLatin1(kProviderAdded));
        pass.execAhead();
        m_cellsThere.cells.reserve(m_cellsHere.cells.size() + 16);
        while (pass.next()) {
            const qint64 kind = pass.int64(0);
            if (kind == kPassRun) {
                if (pass.isNull(1)) {
                    m_keyless = true;
                    continue;
                }
                const qint64 first = pass.int64(1), last = pass.int64(2);
                addRun(m_cellsThere, first, last);
                m_runsThere.emplace_back(first, last);
                m_rowsThere += last - first + 1;
                m_sumThere += (first + last) * (last - first + 1) / 2;
                ++m_done.otherRows;
                continue;
            }
            m_markedThere += kind == kPassMarked ? 1 : 0;
            const qint64 key = pass.int64(kPassFirstColumn + m_keyAt);
            m_changedKeys.insert({pass.text(kPassFirstColumn + m_staffAt), key});
            m_held.take(pass, kPassFirstColumn, both);
            put(key);
        }
        std::sort(m_runsThere.begin(), m_runsThere.end());
        m_keysOnce = !m_runsThere.empty();
        for (size_t i = 1; i < m_runsThere.size(); ++i)
            m_keysOnce &= m_runsThere[i - 1].second < m_runsThere[i].first;
        return true;
    }

    // Rows changed here whose change is not up yet: a full copy would bring the central values
    // back, so they are read again too.
    void readNotedRows() {
        for (const QVariantList &key : notedKeys(QStringLiteral("TRAINING"))) {
            const QPair<QString, qint64> noted(key.value(0).toString(), key.value(1).toLongLong());
            if (!m_changedKeys.contains(noted)) readAgain(noted.first, noted.second);
        }
    }

    bool cellsAlike() const {
        return m_rowsHere == m_rowsThere && m_sumHere == m_sumThere &&
               m_cellsHere.cells == m_cellsThere.cells;
    }

    // Cells that differ now lost rows there: a single lost key goes by its key, the keys of
    // the other cells are settled one by one.
    void dropLostRows() {
        QList<qint64> single;  // keys lost one to a cell
        QSet<qint64> several;  // cells that lost more, or differ otherwise
        for (auto it = m_cellsHere.cells.cbegin(); it != m_cellsHere.cells.cend(); ++it) {
            const qint64 at = it.key();
            KeyCell lost = it.value();
            const KeyCell there = m_cellsThere.cells.value(at);
            lost.rows -= there.rows;
            lost.sum -= there.sum;
            lost.squares -= there.squares;
            if (lost.rows == 0 && lost.sum == 0 && lost.squares == 0) continue;
            if (lost.rows == 1 && lost.sum / kKeysPerCell == at &&
                lost.squares == lost.sum * lost.sum % kCellPrime)
                single.append(lost.sum);
            else
                several.insert(at);
        }
        for (auto it = m_cellsThere.cells.cbegin(); it != m_cellsThere.cells.cend(); ++it)
            if (!m_cellsHere.cells.contains(it.key())) several.insert(it.key());
        dropSingleKeys(single, several);
        if (!several.isEmpty()) settleCells(several);
    }

    // Whether a central row holds the key, when each key there is held once (m_keysOnce).
    bool heldThere(qint64 key) const {
        const auto after = std::upper_bound(m_runsThere.cbegin(), m_runsThere.cend(),
                                            std::pair<qint64, qint64>(key, LLONG_MAX));
        return after != m_runsThere.cbegin() && std::prev(after)->second >= key;
    }

    // A single key that no central row holds at all goes without a look at who holds it here;
    // one that some central row holds goes when one row here holds it, else its cell is
    // settled with the others.
    void dropSingleKeys(const QList<qint64> &single, QSet<qint64> &several) {
        QList<qint64> gone, heldThereToo;
        for (const qint64 key : single)
            (m_keysOnce && !heldThere(key) ? gone : heldThereToo).append(key);
        BatchedKeys holdersOf(
            QStringLiteral("select STAFFNO, IKEY from TRAINING where IKEY in (%1)"));
        QHash<qint64, int> holders;
        for (qsizetype from = 0; from < heldThereToo.size(); from += BatchedKeys::kBatch) {
            const qsizetype count = std::min(BatchedKeys::kBatch, heldThereToo.size() - from);
            SqlQuery &rows = holdersOf.bound(heldThereToo, from, count);
            rows.exec();
            while (rows.next()) ++holders[rows.value(1).toLongLong()];
        }
        for (const qint64 key : std::as_const(heldThereToo)) {
            if (holders.value(key) == 1)
                gone.append(key);
            else
                several.insert(key / kKeysPerCell);
        }
        BatchedKeys deleteOf(QStringLiteral("delete from TRAINING where IKEY in (%1)"));
        for (qsizetype from = 0; from < gone.size(); from += BatchedKeys::kBatch) {
            const qsizetype count = std::min(BatchedKeys::kBatch, gone.size() - from);
            SqlQuery &rows = deleteOf.bound(gone, from, count);
            rows.exec();
            // Each key is held by one row here: the cells say one row went.
            m_stray |= rows.numRowsAffected() != count;
            for (qsizetype i = 0; i < count; ++i) removed(gone[from + i], 1);
        }
    }

    // Each key here of the cells that differ otherwise: where each key there is held once, a
    // key no central row holds goes, and one held by one row on each side stays, as in a cell
    // that is alike; the rest are looked up there.
    void settleCells(const QSet<qint64> &several) {
        QList<QPair<QString, qint64>> keys;
        SqlQuery inCell(gsConnection);
        inCell.prepare(
            QStringLiteral("select STAFFNO, IKEY from TRAINING where IKEY between ? and ?"));
        for (const qint64 at : several) {
            const auto [lowest, highest] = keysOfCell(at);
            inCell.query().bindValue(0, lowest);
            inCell.query().bindValue(1, highest);
            inCell.exec();
            while (inCell.next())
                keys.append({inCell.value(0).toString(), inCell.value(1).toLongLong()});
        }
        if (m_keysOnce) {
            QHash<qint64, int> rowsOfKey;
            for (const auto &key : std::as_const(keys)) ++rowsOfKey[key.second];
            QList<QPair<QString, qint64>> doubtful;
            for (const auto &key : std::as_const(keys)) {
                if (!heldThere(key.second))
                    dropKey(key.first, key.second);
                else if (rowsOfKey.value(key.second) != 1)
                    doubtful.append(key);
            }
            keys = doubtful;
        }
        lookUpThere(keys);
    }

    // Each key's count there, fifty keys to a statement, told by its place: the engine
    // compares the keys as it compares them anywhere. The keys there holds no more go.
    void lookUpThere(const QList<QPair<QString, qint64>> &keys) {
        constexpr int kPairs = 50;
        std::unique_ptr<DirectQuery> full, rest;
        for (qsizetype from = 0; from < keys.size(); from += kPairs) {
            const qsizetype count = std::min<qsizetype>(kPairs, keys.size() - from);
            std::unique_ptr<DirectQuery> &lookUp = count == kPairs ? full : rest;
            if (!lookUp) {
                QStringList each;
                for (qsizetype i = 0; i < count; ++i)
                    each.append(QStringLiteral("select %1, count(*) from TRAINING where "
                                               "STAFFNO = ? and IKEY = ?")
                                    .arg(i));
                lookUp = std::make_unique<DirectQuery>(central());
                lookUp->prepare(each.join(QStringLiteral(" union all ")));
            }
            for (qsizetype i = 0; i < count; ++i) {
                lookUp->bindText(int(2 * i), keys[from + i].first);
                lookUp->bindInt64(int(2 * i + 1), keys[from + i].second);
            }
            lookUp->exec();
            QList<qsizetype> goneThere;
            while (lookUp->next())
                if (lookUp->int64(1) == 0) goneThere.append(from + lookUp->int64(0));
            for (const qsizetype at : std::as_const(goneThere))
                dropKey(keys[at].first, keys[at].second);
        }
    }

    // The outcome: when the tables are not alike now, a row there that no row here has (which
    // only a working table written by another program can bring about), the caller copies
    // every row; otherwise the totals and cells are kept for the next refresh.
    void finish(std::optional<qint64> *highestKey) {
        if (m_keyless || m_stray || !cellsAlike()) {
            m_done.incremental = false;
            m_done.why =
                QStringLiteral("the rows read by what changed did not match the central table");
            return;
        }
        // The highest key here, kept up to date, is the highest there; read again once the row
        // that held it went.
        if (!m_highestHere) {
            SqlQuery top(gsConnection);
            top.exec(QStringLiteral("select max(IKEY) from TRAINING"));
            m_highestHere = top.next() ? top.value(0).toLongLong() : 0;
        }
        if (highestKey) *highestKey = *m_highestHere;
        if (m_markedThere != 0) return;
        m_done.rows = m_rowsThere;
        m_done.keySum = double(m_sumThere);
        m_done.highest = *m_highestHere;
        if (m_centralUnchanged)
            m_done.keepCells = true;
        else
            m_done.keyCells = m_cellsThere.packed();
    }

    // `times` rows of the key gone here, or added (negative).
    void removed(qint64 key, qint64 times) {
        m_rowsHere -= times;
        m_sumHere -= times * key;
        m_cellsHere.add(key, -times);
        if (times > 0 && m_highestHere && key >= *m_highestHere) m_highestHere.reset();
        if (times < 0 && m_highestHere) m_highestHere = std::max(*m_highestHere, key);
    }

    void dropKey(const QString &staff, qint64 key) {
        m_drop.query().bindValue(0, staff);
        m_drop.query().bindValue(1, key);
        m_drop.exec();
        const int gone = m_drop.numRowsAffected();
        if (gone > 0) removed(key, gone);
    }

    // The held central row over its row here, or beside the others when it has none.
    void put(qint64 key) {
        m_held.bind(m_upsert, m_plan.both);
        m_upsert.exec();
        const bool over = m_upsert.next() && !m_upsert.query().isNull(0);
        m_upsert.query().finish();
        if (!over) removed(key, -1);
        ++m_done.rowsFetched;
        m_progress.step();
    }

    // A key read again whole: its row here replaced by its row there.
    void readAgain(const QString &staff, qint64 key) {
        dropKey(staff, key);
        if (!m_byKey) {
            m_byKey = std::make_unique<DirectQuery>(central());
            m_byKey->prepare(
                QStringLiteral("select %1 from TRAINING where STAFFNO = ? and IKEY = ?")
                    .arg(nameList(m_plan.both)));
        }
        m_byKey->bindText(0, staff);
        m_byKey->bindInt64(1, key);
        m_byKey->exec();
        while (m_byKey->next()) {
            m_held.take(*m_byKey, 0, m_plan.both);
            m_held.bind(m_insert, m_plan.both);
            m_insert.exec();
            removed(key, -1);
            ++m_done.rowsFetched;
            m_progress.step();
        }
    }

    const QString m_name;
    const RefreshPlan &m_plan;
    ProgressSink &m_progress;
    TableRefresh m_done;
    int m_staffAt = -1, m_keyAt = -1;
    std::optional<DirectTransaction> m_central;  // every central read, in one snapshot
    SqlQuery m_drop, m_upsert, m_insert;
    std::unique_ptr<DirectQuery> m_byKey;
    HeldRow m_held;
    // The trainings here: their cells, count, key sum and highest key, from the last
    // refresh's on.
    KeyCells m_cellsHere;
    qint64 m_rowsHere, m_sumHere;
    std::optional<qint64> m_highestHere;
    // The trainings there, as the pass read them.
    bool m_centralUnchanged = false;
    KeyCells m_cellsThere;
    qint64 m_rowsThere = 0, m_sumThere = 0;
    std::vector<std::pair<qint64, qint64>> m_runsThere;  // runs of keys, in their order
    bool m_keysOnce = false;                             // no two runs share a key
    qint64 m_markedThere = 0;                            // central rows marked "Added"
    QSet<QPair<QString, qint64>> m_changedKeys;          // keys of the rows written since the mark
    bool m_keyless = false;  // a central training without a key: no cell holds it
    bool m_stray = false;    // more rows here held a lost key than the cells said
};

// The refresh by what changed, in the steps the header names, every central read in the
// central connection's transaction: one moment for changes, totals and keys.
class ChangedRowsRefresh {
public:
    ChangedRowsRefresh(const QString &name, const QString &table, const RefreshPlan &plan,
                       ProgressSink &progress)
        : m_name(name),
          m_table(table),
          m_trainings(table == QLatin1String("TRAINING")),
          m_ids(identityOf(table)),
          m_hash(keyHash(m_ids)),
          m_plan(plan),
          m_progress(progress),
          m_drop(gsConnection),
          m_insert(gsConnection),
          m_byKey(centralConnection()) {}

    TableRefresh run(const QList<QVariantList> &madeHere, std::optional<qint64> *highestKey) {
        m_done.table = m_name;
        m_done.incremental = true;
        m_progress.begin(QStringLiteral("Getting records:") + m_name, 0);
        QSqlDatabase centralDb = openConnection(centralConnection());
        beginTransaction(centralDb, centralConnection());
        try {
            prepare();
            takeOutMadeHere(madeHere);
            readCentralTotals();
            readChangedRows();
            readNotedRows();
            // Another table than the trainings keeps no totals here: unchanged there, it is as
            // the last refresh left it, but for the rows changed here, read again above.
            const bool differed = !(m_centralUnchanged && !m_trainings) && !totalsAlike();
            if (differed) {
                findLostRows();
                // A key there that no row here has in a bucket that differs, which only a
                // central table without a primary key can bring about, is found so.
                if (!totalsAlike()) {
                    m_done.incremental = false;
                    m_done.why = QStringLiteral(
                        "the rows read by what changed did not match the central table");
                }
            }
            if (highestKey) *highestKey = m_highestKey;
            commitTransaction(centralDb, centralConnection());
        } catch (...) {
            rollbackTransaction(centralDb);
            throw;
        }
        return m_done;
    }

private:
    void prepare() {
        const QList<CarriedColumn> &both = m_plan.both;
        m_drop.prepare(QStringLiteral("delete from %1 where %2").arg(m_table, sameKey(m_ids)));
        m_insert.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                             .arg(m_table, nameList(both), writeList(both)));
        m_byKey.prepare(QStringLiteral("select %1 from %2 where %3")
                            .arg(readList(both), m_table, sameKey(m_ids)));
        for (int i = 0; i < both.size(); ++i)
            if (both[i].name == QLatin1String("IKEY")) m_keyColumn = i;
        // The trainings' count, key sum and highest key here, kept up to date from the last
        // refresh's through every row removed and added, when the last refresh left them.
        if (m_trainings && m_keyColumn >= 0) m_rowsHere = m_plan.last.rows;
        m_sumHere = m_plan.last.keySum;
        m_highestHere = m_plan.last.highest;
    }

    // 1. Trainings made here go, by their keys; the caller puts back those not up yet, as a
    // full copy does. A central row marked so is read again below like a changed one.
    void takeOutMadeHere(const QList<QVariantList> &madeHere) {
        if (m_trainings) deleteMadeHere(madeHere);
    }

    // 2. One pass over the central table: its totals, and how many rows were written since the
    // last mark (by anyone) or are marked as made here. With nothing changed there, as the
    // engine counts it, the totals are the last refresh's: the table was left equal to the
    // central one then.
    void readCentralTotals() {
        m_centralUnchanged = centralUnchanged(m_plan) && (!m_trainings || m_plan.last.rows);
        if (m_centralUnchanged) {
            m_centralTotal.count = m_plan.last.rows.value_or(0);
            m_centralTotal.sum = m_plan.last.keySum;
            m_centralTotal.highest = m_plan.last.highest;
        } else {
            m_centralTotal = total(centralConnection(), m_table, m_hash, m_plan.keySum,
                                   m_plan.last.marker, &m_done.otherRows);
        }
    }

    // 3. The rows written since the mark, each over its key's rows here; where the central
    // table may hold a key more than once, each changed key is read again whole.
    void readChangedRows() {
        if (m_centralTotal.changed <= 0) return;
        const QList<CarriedColumn> &both = m_plan.both;
        const QString added = QString::fromLatin1(kProviderAdded);
        SqlQuery changed(centralConnection());
        changed.query().setForwardOnly(true);
        changed.prepare(
            QStringLiteral("select %1, %2, %3 from %4 where %5")
                .arg(readList(both), m_ids.join(QStringLiteral(", ")),
                     m_trainings ? QStringLiteral("iif(PROVIDER = ?, 1, 0)") : QStringLiteral("0"),
                     m_table, changedSince(m_trainings)));
        int place = 0;
        if (m_trainings) changed.query().bindValue(place++, added);
        changed.query().bindValue(place++, m_plan.last.marker);
        if (m_trainings) changed.query().bindValue(place++, added);
        changed.exec();
        const int markedAt = int(both.size() + m_ids.size());
        QList<QVariantList> groups;  // keys that may hold unchanged rows besides
        while (changed.next()) {
            QVariantList key;
            for (int i = 0; i < m_ids.size(); ++i) key.append(changed.value(int(both.size()) + i));
            m_markedThere += changed.value(markedAt).toLongLong();
            const bool first = !m_changedKeys.contains(keyOf(key));
            m_changedKeys.insert(keyOf(key));
            if (!m_plan.uniqueKeys) {
                if (first) groups.append(key);
                continue;
            }
            if (first) dropKey(key);
            carry(changed);
        }
        for (const QVariantList &key : std::as_const(groups)) readAgain(key);
    }

    // 4. Rows changed here whose change is not up yet: a full copy would bring the central
    // values back, so they are read again too; a key the changed rows brought already holds
    // the central rows.
    void readNotedRows() {
        for (const QVariantList &key : notedKeys(m_table))
            if (!m_changedKeys.contains(keyOf(key))) readAgain(key);
    }

    // 5. and 7. Whether the totals here are those there; keeps what the next refresh and the
    // caller learn of them.
    bool totalsAlike() {
        Total working;
        if (m_rowsHere) {
            working.count = *m_rowsHere;
            working.sum = m_sumHere;
            working.highest = m_highestHere;
        } else {
            working = total(gsConnection, m_table, m_hash, m_plan.keySum, std::nullopt, nullptr);
        }
        const bool alike = m_centralTotal == working;
        m_highestKey = alike ? m_centralTotal.highest : working.highest;
        // Kept for the next refresh while no central training is marked as made here (such a
        // row is taken out with the trainings made here, uncounted).
        if (alike && m_trainings && m_markedThere == 0) {
            m_done.rows = m_centralTotal.count;
            m_done.keySum = m_centralTotal.sum;
            m_done.highest = m_centralTotal.highest.value_or(0);
        } else {
            m_done.rows.reset();
        }
        return alike;
    }

    // 6. Rows gone from the central side, and anything else that differs in which keys there
    // are: the counts and sums of buckets of about four keys are compared, and the keys here
    // of the buckets that differ are looked up there.
    void findLostRows() {
        const Buckets buckets = bucketsOf(m_table, m_ids, m_centralTotal.count);
        const QList<KeyHere> keys = keysHere(m_table, m_ids, buckets);
        const QSet<qint64> differing = bucketsThatDiffer(buckets, keys);
        QHash<QString, KeyCount> workingCounts;
        for (const KeyHere &key : keys) {
            if (!differing.contains(key.bucket)) continue;
            KeyCount &counted = workingCounts[keyOf(key.values)];
            counted.values = key.values;
            ++counted.count;
        }
        const QHash<QString, qint64> centralCounts =
            keysThere(m_table, m_ids, workingCounts, &m_done.otherRows);
        for (auto it = workingCounts.cbegin(); it != workingCounts.cend(); ++it) {
            const qint64 rowsThere = centralCounts.value(it.key());
            if (rowsThere == 0)
                dropKey(it.value().values);  // gone there
            else if (rowsThere != it.value().count)
                readAgain(it.value().values);
        }
    }

    // The buckets whose count or sum here is not the one there (sums compared as numbers:
    // they are whole numbers well inside a double's precision).
    QSet<qint64> bucketsThatDiffer(const Buckets &buckets, const QList<KeyHere> &keys) {
        QHash<qint64, QPair<qint64, double>> workingBuckets;
        for (const KeyHere &key : keys) {
            QPair<qint64, double> &bucket = workingBuckets[key.bucket];
            ++bucket.first;
            bucket.second += key.value;
        }
        const QHash<qint64, Digest> centralBuckets =
            digests(centralConnection(), m_table, buckets, &m_done.otherRows);
        QSet<qint64> differing;
        for (auto it = centralBuckets.cbegin(); it != centralBuckets.cend(); ++it) {
            const QPair<qint64, double> bucket = workingBuckets.value(it.key(), {0, 0.0});
            if (bucket.first != it.value().count || bucket.second != it.value().sum.toDouble())
                differing.insert(it.key());
        }
        for (auto it = workingBuckets.cbegin(); it != workingBuckets.cend(); ++it)
            if (!centralBuckets.contains(it.key())) differing.insert(it.key());
        return differing;
    }

    // Every row of the key here removed.
    void dropKey(const QVariantList &key) {
        for (int i = 0; i < key.size(); ++i) m_drop.query().bindValue(i, key[i]);
        m_drop.exec();
        const int gone = m_drop.numRowsAffected();
        if (!m_rowsHere || gone <= 0) return;
        *m_rowsHere -= gone;
        m_sumHere -= gone * key.value(1).toDouble();
        if (m_highestHere && key.value(1).toLongLong() >= *m_highestHere) m_highestHere.reset();
    }

    // The central row at `rows` written here.
    void carry(SqlQuery &rows) {
        for (int i = 0; i < m_plan.both.size(); ++i) m_insert.query().bindValue(i, rows.value(i));
        m_insert.exec();
        ++m_done.rowsFetched;
        if (m_rowsHere) {
            const QVariant key = rows.value(m_keyColumn);
            ++*m_rowsHere;
            m_sumHere += key.toDouble();
            if (m_highestHere) m_highestHere = std::max(*m_highestHere, key.toLongLong());
        }
        m_progress.step();
    }

    // A key read again whole: every row of it here replaced by every row of it there.
    void readAgain(const QVariantList &key) {
        if (m_readWhole.contains(keyOf(key))) return;
        m_readWhole.insert(keyOf(key));
        dropKey(key);
        for (int i = 0; i < key.size(); ++i) m_byKey.query().bindValue(i, key[i]);
        m_byKey.exec();
        while (m_byKey.next()) carry(m_byKey);
    }

    const QString m_name, m_table;
    const bool m_trainings;
    const QStringList m_ids;
    const QString m_hash;
    const RefreshPlan &m_plan;
    ProgressSink &m_progress;
    TableRefresh m_done;
    SqlQuery m_drop, m_insert, m_byKey;
    int m_keyColumn = -1;
    std::optional<qint64> m_rowsHere;  // the trainings' count here, when kept
    double m_sumHere = 0;
    std::optional<qint64> m_highestHere;
    bool m_centralUnchanged = false;
    Total m_centralTotal;
    qint64 m_markedThere = 0;     // central rows marked "Added"
    QSet<QString> m_changedKeys;  // keys of the rows written since the mark
    QSet<QString> m_readWhole;    // keys read again whole
    std::optional<qint64> m_highestKey;
};

}  // namespace

void ensureRefreshTable() {
    ensureOwnTable(gsConnection, refreshTable(),
                   QStringLiteral("create table %1 (TABLENAME varchar(31) not null primary key, "
                                  "SOURCE varchar(1024), CREATED varchar(32), MARKER double "
                                  "precision, NEXTTRANS double precision, SHAPE varchar(8191), "
                                  "KEYROWS double precision, KEYSUM double precision, KEYHIGHEST "
                                  "double precision, REFRESHES double precision, ACTIVITY "
                                  "varchar(200), KEYCELLS blob sub_type 0)")
                       .arg(refreshTable()));
    ensureOwnTable(gsConnection, QString::fromLatin1(kStationIdTable),
                   QStringLiteral("create table %1 (STATIONID varchar(40) not null primary key)")
                       .arg(QLatin1String(kStationIdTable)));
    // A table of an earlier version gets the columns added since beside its marks.
    for (const auto &[name, type] :
         {std::pair{QStringLiteral("REFRESHES"), QStringLiteral("double precision")},
          std::pair{QStringLiteral("ACTIVITY"), QStringLiteral("varchar(200)")},
          std::pair{QStringLiteral("KEYCELLS"), QStringLiteral("blob sub_type 0")}}) {
        SqlQuery column(gsConnection);
        column.exec(QStringLiteral("select 1 from RDB$RELATION_FIELDS where RDB$RELATION_NAME = "
                                   "'%1' and RDB$FIELD_NAME = '%2'")
                        .arg(refreshTable(), name));
        if (column.next()) continue;
        column.query().finish();
        SqlQuery add(gsConnection);
        add.exec(QStringLiteral("alter table %1 add %2 %3").arg(refreshTable(), name, type));
    }
    // The trainings' rows of a cell of keys (tablecopy.h) are found here by their keys.
    if (tableExists(gsConnection, QStringLiteral("TRAINING")))
        tryOwnIndex(gsConnection, QString::fromLatin1(kTrainingKeyIndex),
                    QStringLiteral("create index %1 on TRAINING (IKEY)")
                        .arg(QLatin1String(kTrainingKeyIndex)),
                    2);
}

QList<CarriedColumn> commonColumns(const QString &table) {
    QStringList localNames;
    for (const CarriedColumn &column : carriedColumns(gsConnection, table))
        localNames.append(column.name);
    QList<CarriedColumn> both;
    for (const CarriedColumn &column : carriedColumns(centralConnection(), table))
        if (localNames.contains(column.name)) both.append(column);
    if (both.isEmpty())
        throw QuilletError(
            QStringLiteral("The table %1 has no column in common with the central one.")
                .arg(table));
    return both;
}

RefreshPlan planRefresh(const QString &name) {
    const QString table = requireIdentifier(name, QStringLiteral("The table to copy")).toUpper();
    RefreshPlan plan;
    plan.both = commonColumns(table);
    const QStringList ids = identityOf(table);
    TableShape centralShape, workingShape;
    if (!readWhereCentralStands(table, plan, centralShape, workingShape)) return plan;
    bool known = false;
    try {
        known = readLastMark(table, plan.last);
        plan.uniqueKeys = uniqueBy(centralConnection(), table, ids);
    } catch (const DbError &error) {
        if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
        plan.why =
            QStringLiteral("the last refresh's mark cannot be read (%1)").arg(error.message());
        return plan;
    }
    // This workstation's count there behind its own: the central database went back. Ahead
    // of it: a refresh here did not end (its count there was taken first), or this working
    // database was put back with its marks; either way the marks fit the rows here.
    const bool countBehind =
        plan.last.refreshes && plan.now.refreshes.value_or(-1) < *plan.last.refreshes;
    plan.wentBack =
        known && plan.last.source == plan.now.source &&
        (plan.last.created != plan.now.created || plan.now.next < plan.last.next || countBehind);
    plan.why = whyNotByChanges(plan, known, countBehind, ids, centralShape, workingShape);
    if (!plan.why.isEmpty()) return plan;
    // SMALLINT or INTEGER (field types 7 and 8) without a scale; both sides have the key's
    // type alike.
    const QStringList keyType = centralShape.columns.value(QStringLiteral("IKEY")).split('/');
    if (keyType.size() > 3 &&
        (keyType[0] == QLatin1String("7") || keyType[0] == QLatin1String("8")) &&
        keyType[3] == QLatin1String("0"))
        plan.keySum = QStringLiteral("IKEY");
    plan.why = whyChangesUnreadable(table);
    plan.incremental = plan.why.isEmpty();
    return plan;
}

TableRefresh refreshChanged(const QString &name, const RefreshPlan &plan,
                            const QList<QVariantList> &madeHere, ProgressSink &progress,
                            std::optional<qint64> *highestKey) {
    const QString table = requireIdentifier(name, QStringLiteral("The table to copy")).toUpper();
    // The trainings' keys by cells as the last refresh left them, where their keys are unique
    // whole numbers of 32 bits and every column travels through the client.
    if (table == QLatin1String("TRAINING") && plan.uniqueKeys &&
        plan.keySum == QLatin1String("IKEY") && plan.last.rows && carriedDirectly(plan.both) &&
        !plan.both.isEmpty())
        if (std::optional<KeyCells> cells = KeyCells::unpacked(plan.last.keyCells))
            return TrainingsByCells(name, plan, std::move(*cells), progress)
                .run(madeHere, highestKey);
    return ChangedRowsRefresh(name, table, plan, progress).run(madeHere, highestKey);
}

QList<TrainingKeyed> tablesKeyedByTraining() {
    return {{QString::fromLatin1(kUploadTable), QStringLiteral("LOCALKEY"), {}, {}},
            {QString::fromLatin1(kRecordHashTable), QStringLiteral("IKEY"), {}, {}},
            {QString::fromLatin1(kEditTable), QStringLiteral("IKEY"), QStringLiteral("TABLENAME"),
             QStringLiteral("TRAINING")}};
}

namespace {

// " and ALIAS.COLUMN = 'KIND'" for a table whose rows are not all a training's.
QString trainingsOnly(const TrainingKeyed &keyed, const QString &alias = QString()) {
    if (keyed.kindColumn.isEmpty()) return {};
    return QStringLiteral(" and %1%2 = '%3'").arg(alias, keyed.kindColumn, keyed.kind);
}

}  // namespace

TrainingKeyMove::TrainingKeyMove() {
    for (const TrainingKeyed &keyed : tablesKeyedByTraining()) {
        if (!tableExists(gsConnection, keyed.table)) continue;
        auto move = std::make_unique<SqlQuery>(gsConnection);
        move->prepare(QStringLiteral("update %1 set %2 = ? where STAFFNO = ? and %2 = ?%3")
                          .arg(keyed.table, keyed.keyColumn, trainingsOnly(keyed)));
        m_moves.push_back(std::move(move));
    }
}

TrainingKeyMove::~TrainingKeyMove() = default;

void TrainingKeyMove::move(const QString &staffNo, const QVariant &from, const QVariant &to) {
    for (const std::unique_ptr<SqlQuery> &move : m_moves) {
        move->query().bindValue(0, to);
        move->query().bindValue(1, staffNo);
        move->query().bindValue(2, from);
        move->exec();
    }
}

void moveUploadedKeys() {
    const QString ledger = QString::fromLatin1(kUploadTable);
    if (!tableExists(gsConnection, ledger)) return;
    for (const TrainingKeyed &keyed : tablesKeyedByTraining()) {
        if (keyed.table == ledger || !tableExists(gsConnection, keyed.table)) continue;
        SqlQuery move(gsConnection);
        move.exec(QStringLiteral("update %1 k set k.%2 = (select u.CENTRALKEY from %3 u where "
                                 "u.STAFFNO = k.STAFFNO and u.LOCALKEY = k.%2) where exists "
                                 "(select 1 from %3 u where u.STAFFNO = k.STAFFNO and "
                                 "u.LOCALKEY = k.%2 and u.CENTRALKEY is not null)%4")
                      .arg(keyed.table, keyed.keyColumn, ledger,
                           trainingsOnly(keyed, QStringLiteral("k."))));
    }
}

void storeMark(const QString &name, const RefreshPlan &plan, const TableRefresh &done) {
    if (!plan.markable) {
        forgetMark(name);
        return;
    }
    SqlQuery store(gsConnection);
    // The keys by cells stay as they are when nothing changed: they are the larger part.
    const bool cells = !done.keepCells;
    store.prepare(
        QStringLiteral("update or insert into %1 (TABLENAME, SOURCE, CREATED, MARKER, "
                       "NEXTTRANS, SHAPE, KEYROWS, KEYSUM, KEYHIGHEST, REFRESHES, ACTIVITY%2) "
                       "values (:table, :source, :created, :marker, :next, :shape, "
                       ":rows, :sum, :highest, :refreshes, :activity%3) matching "
                       "(TABLENAME)")
            .arg(refreshTable(), cells ? QStringLiteral(", KEYCELLS") : QString(),
                 cells ? QStringLiteral(", :cells") : QString()));
    store.bind(QStringLiteral(":table"), name.toUpper());
    store.bind(QStringLiteral(":source"), plan.now.source);
    store.bind(QStringLiteral(":created"), plan.now.created);
    store.bind(QStringLiteral(":marker"), double(plan.now.marker));
    store.bind(QStringLiteral(":next"), double(plan.now.next));
    store.bind(QStringLiteral(":shape"), plan.now.shape);
    const QVariant none(QMetaType::fromType<double>());
    store.bind(QStringLiteral(":rows"), done.rows ? QVariant(double(*done.rows)) : none);
    store.bind(QStringLiteral(":sum"), done.rows ? QVariant(done.keySum) : none);
    store.bind(QStringLiteral(":highest"), done.rows ? QVariant(double(done.highest)) : none);
    store.bind(QStringLiteral(":refreshes"), plan.countTo ? QVariant(double(*plan.countTo)) : none);
    store.bind(QStringLiteral(":activity"), plan.now.writersOpen || plan.now.activity.isEmpty()
                                                ? QVariant(QMetaType::fromType<QString>())
                                                : QVariant(plan.now.activity));
    if (cells)
        store.bind(QStringLiteral(":cells"), done.rows && !done.keyCells.isEmpty()
                                                 ? QVariant(done.keyCells)
                                                 : QVariant(QMetaType::fromType<QByteArray>()));
    store.exec();
}

void prepareCount(const QString &table, RefreshPlan &plan) {
    if (!plan.markable || plan.station.isEmpty()) return;
    try {
        ensureOwnTable(centralConnection(), QString::fromLatin1(kStationTable),
                       QStringLiteral("create table %1 (STATION varchar(120) not null, TABLENAME "
                                      "varchar(31) not null, REFRESHES double precision, primary "
                                      "key (STATION, TABLENAME))")
                           .arg(QLatin1String(kStationTable)));
    } catch (const DbError &error) {
        if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
        uiseam::note(QStringLiteral("Refresh of %1: the central database does not let this "
                                    "workstation count its refreshes there, so an older copy put "
                                    "in its place would not be noticed (%2).")
                         .arg(table, error.message()));
        return;
    }
    plan.countTo = std::max(plan.now.refreshes.value_or(0), plan.last.refreshes.value_or(0)) + 1;
}

void publishCount(const QString &table, const RefreshPlan &plan) {
    if (!plan.countTo) return;
    // After the working copy kept its count: a count there that is behind the one here only
    // makes the next refresh read every row; one ahead would hide a central database put back.
    try {
        SqlQuery count(centralConnection());
        count.prepare(QStringLiteral("update or insert into %1 (STATION, TABLENAME, REFRESHES) "
                                     "values (:station, :table, :count) matching (STATION, "
                                     "TABLENAME)")
                          .arg(QLatin1String(kStationTable)));
        count.bind(QStringLiteral(":station"), plan.station);
        count.bind(QStringLiteral(":table"), table.toUpper());
        count.bind(QStringLiteral(":count"), double(*plan.countTo));
        count.exec();
    } catch (const DbError &error) {
        uiseam::note(QStringLiteral("Refresh of %1: this workstation's count of refreshes could "
                                    "not be kept on the central database; the next refresh reads "
                                    "every row (%2).")
                         .arg(table, error.message()));
    }
}

void forgetMark(const QString &name) {
    SqlQuery forget(gsConnection);
    forget.prepare(QStringLiteral("delete from %1 where TABLENAME = :table").arg(refreshTable()));
    forget.bind(QStringLiteral(":table"), name.toUpper());
    forget.exec();
}

}  // namespace centralsync
