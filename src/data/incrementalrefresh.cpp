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
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/tablecopy.h"
#include "data/trainingwriter.h"

namespace offline {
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
void readPosition(CentralMark &mark) {
    SqlQuery position(centralConnection());
    position.exec(QStringLiteral(
        "select d.MON$NEXT_TRANSACTION, d.MON$OLDEST_ACTIVE, cast(d.MON$CREATION_DATE as "
        "varchar(32)), (select min(t.MON$TRANSACTION_ID) from MON$TRANSACTIONS t join "
        "MON$ATTACHMENTS a on a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID where "
        "a.MON$SYSTEM_FLAG = 0) from MON$DATABASE d"));
    if (!position.next() || position.query().isNull(0) || position.query().isNull(1))
        throw QuilletError(QStringLiteral("The central database did not say where it stands."));
    mark.next = position.value(0).toLongLong();
    mark.marker = std::min(mark.next, position.value(1).toLongLong());
    if (!position.query().isNull(3))
        mark.marker = std::min(mark.marker, position.value(3).toLongLong());
    mark.created = position.value(2).toString();
    position.query().finish();
}

// The position with the engine's count of the table's changes (see CentralMark::activity), in
// one snapshot of the monitoring tables. Only the database's owner and administrators see the
// system attachments and every transaction; for anyone else the activity stays unknown, and so
// it does on an engine without per-table counts, which reads the position alone.
void readPositionAndActivity(const QString &table, CentralMark &mark) {
    mark.activity.clear();
    mark.writersOpen = true;
    try {
        SqlQuery position(centralConnection());
        position.prepare(QStringLiteral(
            "select d.MON$NEXT_TRANSACTION, d.MON$OLDEST_ACTIVE, cast(d.MON$CREATION_DATE as "
            "varchar(32)), (select min(t.MON$TRANSACTION_ID) from MON$TRANSACTIONS t join "
            "MON$ATTACHMENTS a on a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID where "
            "a.MON$SYSTEM_FLAG = 0), "
            "(select min(a.MON$ATTACHMENT_ID) || '/' || cast(min(a.MON$TIMESTAMP) as "
            "varchar(32)) from MON$ATTACHMENTS a where a.MON$SYSTEM_FLAG = 1), (select "
            "coalesce(sum(r.MON$RECORD_INSERTS + r.MON$RECORD_UPDATES + r.MON$RECORD_DELETES + "
            "r.MON$RECORD_BACKOUTS), 0) from MON$TABLE_STATS s join MON$RECORD_STATS r on "
            "r.MON$STAT_ID = s.MON$RECORD_STAT_ID where s.MON$STAT_GROUP = 0 and "
            "s.MON$TABLE_NAME = :table), (select count(*) from MON$TRANSACTIONS x join "
            "MON$TABLE_STATS s on s.MON$STAT_ID = x.MON$STAT_ID join MON$RECORD_STATS r on "
            "r.MON$STAT_ID = s.MON$RECORD_STAT_ID where s.MON$TABLE_NAME = :table2 and "
            "r.MON$RECORD_INSERTS + r.MON$RECORD_UPDATES + r.MON$RECORD_DELETES + "
            "r.MON$RECORD_BACKOUTS > 0) from MON$DATABASE d"));
        position.bind(QStringLiteral(":table"), table);
        position.bind(QStringLiteral(":table2"), table);
        position.exec();
        if (!position.next() || position.query().isNull(0) || position.query().isNull(1))
            throw QuilletError(QStringLiteral("The central database did not say where it stands."));
        mark.next = position.value(0).toLongLong();
        mark.marker = std::min(mark.next, position.value(1).toLongLong());
        if (!position.query().isNull(3))
            mark.marker = std::min(mark.marker, position.value(3).toLongLong());
        mark.created = position.value(2).toString();
        if (!position.query().isNull(4)) {
            mark.activity = position.value(4).toString().trimmed() + QLatin1Char('|') +
                            QString::number(position.value(5).toLongLong());
            mark.writersOpen = position.value(6).toLongLong() > 0;
        }
        position.query().finish();
    } catch (const DbError &error) {
        if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
        mark.activity.clear();
        mark.writersOpen = true;
        readPosition(mark);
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

// Each key here of the marked buckets ('1' at the bucket's place in `marked`) with the number
// of its rows, read whole and picked here: a per-row test of the marks costs the engine a copy of
// them for every row.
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

// The trainings by what changed, from their keys by cells as the last refresh left them
// (tablecopy.h): one pass on the server gives the central cells, and with them the totals; a
// second gives the rows written since the mark, each written here over its row or beside the
// others. A cell that differs then has lost rows centrally: one lost row is the cell's
// difference itself (its key, checked by the square), more are found by looking up there each
// key the cell holds here. Every central read goes through the client in one snapshot; the
// working table is written through Qt, in the working transaction.
TableRefresh refreshByCells(const QString &name, const RefreshPlan &plan,
                            const QList<QVariantList> &madeHere, KeyCells here,
                            ProgressSink &progress, std::optional<qint64> *highestKey) {
    const QList<CarriedColumn> &both = plan.both;
    TableRefresh done;
    done.table = name;
    done.incremental = true;
    progress.begin(QStringLiteral("Getting records:") + name, 0);
    int staffAt = -1, keyAt = -1;
    for (int i = 0; i < both.size(); ++i) {
        if (both[i].name == QLatin1String("STAFFNO")) staffAt = i;
        if (both[i].name == QLatin1String("IKEY")) keyAt = i;
    }
    const QString added = QString::fromLatin1(kProviderAdded);

    std::optional<DirectTransaction> centralRead;
    const auto central = [&]() -> DirectTransaction & {
        if (!centralRead) centralRead.emplace(centralConnection());
        return *centralRead;
    };
    SqlQuery drop(gsConnection), upsert(gsConnection), insert(gsConnection);
    drop.prepare(QStringLiteral("delete from TRAINING where STAFFNO = ? and IKEY = ?"));
    // Over the row of the same key, or a new one; the old key is null when there was none.
    upsert.prepare(QStringLiteral("update or insert into TRAINING (%1) values (%2) matching "
                                  "(STAFFNO, IKEY) returning old.IKEY")
                       .arg(nameList(both), writeList(both)));
    insert.prepare(QStringLiteral("insert into TRAINING (%1) values (%2)")
                       .arg(nameList(both), writeList(both)));

    // The trainings' count, key sum and highest key here, from the last refresh's on.
    qint64 rowsHere = plan.last.rows.value_or(0);
    qint64 sumHere = qint64(plan.last.keySum);
    std::optional<qint64> highestHere = plan.last.highest;
    const auto dropKey = [&](const QString &staff, qint64 key) {
        drop.query().bindValue(0, staff);
        drop.query().bindValue(1, key);
        drop.exec();
        const int gone = drop.numRowsAffected();
        if (gone <= 0) return;
        rowsHere -= gone;
        sumHere -= gone * key;
        here.add(key, -gone);
        if (highestHere && key >= *highestHere) highestHere.reset();
    };
    const auto added_ = [&](qint64 key) {
        ++rowsHere;
        sumHere += key;
        here.add(key);
        if (highestHere) highestHere = std::max(*highestHere, key);
    };
    HeldRow held;
    // A central row over its row here, or beside the others when it has none.
    const auto put = [&](const HeldRow &held, qint64 key) {
        held.bind(upsert, both);
        upsert.exec();
        const bool over = upsert.next() && !upsert.query().isNull(0);
        upsert.query().finish();
        if (!over) added_(key);
        ++done.rowsFetched;
        progress.step();
    };
    // A key read again whole: its row here replaced by its row there.
    std::unique_ptr<DirectQuery> byKey;
    const auto readAgain = [&](const QString &staff, qint64 key) {
        dropKey(staff, key);
        if (!byKey) {
            byKey = std::make_unique<DirectQuery>(central());
            byKey->prepare(QStringLiteral("select %1 from TRAINING where STAFFNO = ? and IKEY = ?")
                               .arg(nameList(both)));
        }
        byKey->bindText(0, staff);
        byKey->bindInt64(1, key);
        byKey->exec();
        while (byKey->next()) {
            held.take(*byKey, 0, both);
            held.bind(insert, both);
            insert.exec();
            added_(key);
            ++done.rowsFetched;
            progress.step();
        }
    };

    // Trainings made here go, by their keys; the caller puts back those not up yet.
    {
        SqlQuery made(gsConnection);
        made.prepare(
            QStringLiteral("delete from TRAINING where STAFFNO = ? and IKEY = ? and PROVIDER = ?"));
        for (const QVariantList &key : madeHere) {
            made.query().bindValue(0, key.value(0));
            made.query().bindValue(1, key.value(1));
            made.query().bindValue(2, added);
            made.exec();
        }
    }

    // With nothing changed there, as the engine counts it, the cells are the last refresh's.
    const bool unchanged = centralUnchanged(plan);
    KeyCells there;
    qint64 rowsThere = rowsHere, sumThere = sumHere;
    qint64 markedThere = 0;  // central rows marked "Added"
    QSet<QPair<QString, qint64>> changedKeys;
    bool keyless = false;  // a central training without a key: no cell holds it
    std::vector<std::pair<qint64, qint64>> runsThere;  // the central keys, when read
    bool stray = false;  // more rows here held a lost key than the cells said
    if (unchanged) {
        there = here;
    } else {
        rowsThere = sumThere = 0;
        // Read on a thread while the rows written since the mark are written here.
        DirectQuery pass(central());
        pass.prepare(changesAndRuns(both));
        pass.bindReal(0, double(plan.last.marker));
        pass.bindText(1, added);
        pass.execAhead();
        there.cells.reserve(here.cells.size() + 16);
        while (pass.next()) {
            const qint64 kind = pass.int64(0);
            if (kind == kPassRun) {
                if (pass.isNull(1)) {
                    keyless = true;
                    continue;
                }
                const qint64 first = pass.int64(1), last = pass.int64(2);
                addRun(there, first, last);
                runsThere.emplace_back(first, last);
                rowsThere += last - first + 1;
                sumThere += (first + last) * (last - first + 1) / 2;
                ++done.otherRows;
                continue;
            }
            markedThere += kind == kPassMarked ? 1 : 0;
            const qint64 key = pass.int64(kPassFirstColumn + keyAt);
            changedKeys.insert({pass.text(kPassFirstColumn + staffAt), key});
            held.take(pass, kPassFirstColumn, both);
            put(held, key);
        }
    }

    // Rows changed here whose change is not up yet: a full copy would bring the central values
    // back, so they are read again too.
    if (tableExists(gsConnection, QString::fromLatin1(kEditTable))) {
        SqlQuery noted(gsConnection);
        noted.exec(QStringLiteral("select distinct STAFFNO, IKEY from %1 where TABLENAME = "
                                  "'TRAINING'")
                       .arg(QLatin1String(kEditTable)));
        QList<QPair<QString, qint64>> keys;
        while (noted.next()) keys.append({noted.value(0).toString(), noted.value(1).toLongLong()});
        for (const auto &key : keys)
            if (!changedKeys.contains(key)) readAgain(key.first, key.second);
    }

    // Cells that differ now lost rows there.
    const auto same = [&] {
        return rowsHere == rowsThere && sumHere == sumThere && here.cells == there.cells;
    };
    if (!same()) {
        QList<qint64> single;  // keys lost one to a cell
        QSet<qint64> several;  // cells that lost more, or differ otherwise
        const auto differing = [&](qint64 at) {
            KeyCell d = here.cells.value(at);
            const KeyCell t = there.cells.value(at);
            d.rows -= t.rows;
            d.sum -= t.sum;
            d.squares -= t.squares;
            if (d.rows == 0 && d.sum == 0 && d.squares == 0) return;
            if (d.rows == 1 && d.sum / kKeysPerCell == at &&
                d.squares == d.sum * d.sum % kCellPrime)
                single.append(d.sum);
            else
                several.insert(at);
        };
        for (auto it = here.cells.cbegin(); it != here.cells.cend(); ++it) differing(it.key());
        for (auto it = there.cells.cbegin(); it != there.cells.cend(); ++it)
            if (!here.cells.contains(it.key())) several.insert(it.key());
        // The rows here of the single keys, a hundred keys to a statement, each statement
        // prepared once for full batches and once for the rest.
        constexpr int kBatch = 100;
        const auto batched = [](const QString &pattern) {
            return [pattern](std::unique_ptr<SqlQuery> &query, qsizetype count) -> SqlQuery & {
                if (!query) {
                    query = std::make_unique<SqlQuery>(gsConnection);
                    query->prepare(pattern.arg(parameterList(count)));
                }
                return *query;
            };
        };
        // A single key that no central row holds at all goes without a look at who holds it
        // here; one that some central row holds goes when one row here holds it.
        QList<qint64> gone, heldThereToo;
        std::sort(runsThere.begin(), runsThere.end());
        bool keysOnce = !runsThere.empty();
        for (size_t i = 1; i < runsThere.size(); ++i)
            keysOnce &= runsThere[i - 1].second < runsThere[i].first;
        // Whether a central row holds the key, when each key there is held once.
        const auto heldThere = [&](qint64 key) {
            const auto after = std::upper_bound(runsThere.cbegin(), runsThere.cend(),
                                                std::pair<qint64, qint64>(key, LLONG_MAX));
            return after != runsThere.cbegin() && std::prev(after)->second >= key;
        };
        for (const qint64 key : std::as_const(single))
            (keysOnce && !heldThere(key) ? gone : heldThereToo).append(key);
        const auto holdersOf =
            batched(QStringLiteral("select STAFFNO, IKEY from TRAINING where IKEY in (%1)"));
        std::unique_ptr<SqlQuery> fullRead, restRead;
        QHash<qint64, int> holders;
        for (qsizetype from = 0; from < heldThereToo.size(); from += kBatch) {
            const qsizetype count = std::min<qsizetype>(kBatch, heldThereToo.size() - from);
            SqlQuery &rows = holdersOf(count == kBatch ? fullRead : restRead, count);
            for (qsizetype i = 0; i < count; ++i)
                rows.query().bindValue(int(i), heldThereToo[from + i]);
            rows.exec();
            while (rows.next()) ++holders[rows.value(1).toLongLong()];
        }
        for (const qint64 key : std::as_const(heldThereToo)) {
            if (holders.value(key) == 1)
                gone.append(key);
            else
                several.insert(key / kKeysPerCell);
        }
        const auto deleteOf = batched(QStringLiteral("delete from TRAINING where IKEY in (%1)"));
        std::unique_ptr<SqlQuery> fullDelete, restDelete;
        for (qsizetype from = 0; from < gone.size(); from += kBatch) {
            const qsizetype count = std::min<qsizetype>(kBatch, gone.size() - from);
            // Each key is held by one row here: the cells say one row went.
            SqlQuery &rows = deleteOf(count == kBatch ? fullDelete : restDelete, count);
            for (qsizetype i = 0; i < count; ++i) rows.query().bindValue(int(i), gone[from + i]);
            rows.exec();
            stray |= rows.numRowsAffected() != count;
            for (qsizetype i = 0; i < count; ++i) {
                const qint64 key = gone[from + i];
                --rowsHere;
                sumHere -= key;
                here.add(key, -1);
                if (highestHere && key >= *highestHere) highestHere.reset();
            }
        }
        // Each key here of the other cells looked up there, fifty keys to a statement.
        if (!several.isEmpty()) {
            QList<QPair<QString, qint64>> keys;
            SqlQuery inCell(gsConnection);
            inCell.prepare(
                QStringLiteral("select STAFFNO, IKEY from TRAINING where IKEY between ? and ?"));
            for (const qint64 at : std::as_const(several)) {
                const auto [lowest, highest] = keysOfCell(at);
                inCell.query().bindValue(0, lowest);
                inCell.query().bindValue(1, highest);
                inCell.exec();
                while (inCell.next())
                    keys.append({inCell.value(0).toString(), inCell.value(1).toLongLong()});
            }
            // Where each key there is held once, a key no central row holds goes, and one held
            // by one row on each side stays, as in a cell that is alike; the rest are looked up.
            if (keysOnce) {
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
            // Each key's count there, told by its place: the engine compares the keys as it
            // compares them anywhere.
            constexpr int kPairs = 50;
            std::unique_ptr<DirectQuery> fullLookUp, restLookUp;
            for (qsizetype from = 0; from < keys.size(); from += kPairs) {
                const qsizetype count = std::min<qsizetype>(kPairs, keys.size() - from);
                std::unique_ptr<DirectQuery> &lookUp = count == kPairs ? fullLookUp : restLookUp;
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
    }
    if (keyless || stray || !same()) {
        // A row there that no row here has, which only a working table written by another
        // program can bring about: the caller copies every row.
        done.incremental = false;
        done.why = QStringLiteral("the rows read by what changed did not match the central table");
    } else {
        // The tables are alike: the highest key here, kept up to date, is the highest there; read
        // again once the row that held it went.
        if (!highestHere) {
            SqlQuery top(gsConnection);
            top.exec(QStringLiteral("select max(IKEY) from TRAINING"));
            highestHere = top.next() ? top.value(0).toLongLong() : 0;
        }
        if (highestKey) *highestKey = *highestHere;
        if (markedThere == 0) {
            done.rows = rowsThere;
            done.keySum = double(sumThere);
            done.highest = *highestHere;
            if (unchanged)
                done.keepCells = true;
            else
                done.keyCells = there.packed();
        }
    }
    if (centralRead) centralRead->commit();
    return done;
}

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
    } catch (const DbError &error) {
        if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
        plan.why = QStringLiteral("the central database did not say where it stands (%1)")
                       .arg(error.message());
        return plan;
    } catch (const QuilletError &error) {
        plan.why = error.message();
        return plan;
    }
    bool known = false;
    bool unique = false;
    try {
        known = readLastMark(table, plan.last);
        // The trainings' totals count and sum the key number alone, which holds only while
        // no employee and key comes twice; one-column keys are carried as groups otherwise.
        plan.uniqueKeys = uniqueBy(centralConnection(), table, ids);
        unique = ids.size() < 2 || plan.uniqueKeys;
    } catch (const DbError &error) {
        if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
        plan.why =
            QStringLiteral("the last refresh's mark cannot be read (%1)").arg(error.message());
        return plan;
    }
    bool sameKeys = !ids.isEmpty();
    for (const QString &id : ids)
        sameKeys &= centralShape.columns.contains(id) &&
                    centralShape.columns.value(id) == workingShape.columns.value(id);
    // This workstation's count there behind its own: the central database went back. Ahead
    // of it: a refresh here did not end (its count there was taken first), or this working
    // database was put back with its marks; either way the marks fit the rows here.
    const bool countBehind =
        plan.last.refreshes && plan.now.refreshes.value_or(-1) < *plan.last.refreshes;
    plan.wentBack =
        known && plan.last.source == plan.now.source &&
        (plan.last.created != plan.now.created || plan.now.next < plan.last.next || countBehind);
    if (!known)
        plan.why = QStringLiteral("no earlier refresh to build on");
    else if (plan.last.source != plan.now.source)
        plan.why = QStringLiteral("the central database is another one than last time");
    else if (plan.last.created != plan.now.created)
        plan.why = QStringLiteral("the central database was restored or made anew");
    else if (plan.now.next < plan.last.next)
        plan.why = QStringLiteral("the central database's transaction numbers went back");
    else if (countBehind)
        plan.why = QStringLiteral(
                       "the central database was put back to an older copy (it "
                       "counts %1 refreshes of this workstation, this workstation %2)")
                       .arg(plan.now.refreshes ? QString::number(*plan.now.refreshes)
                                               : QStringLiteral("none"))
                       .arg(*plan.last.refreshes);
    else if (plan.last.shape != plan.now.shape)
        plan.why = QStringLiteral("the table's columns changed");
    else if (centralShape.view)
        plan.why = QStringLiteral("the central table is a view");
    else if (!sameKeys)
        plan.why = QStringLiteral("the table's rows cannot be told apart on both sides alike");
    else if (std::any_of(plan.both.cbegin(), plan.both.cend(), [&](const CarriedColumn &column) {
                 return centralShape.computed.contains(column.name);
             }))
        plan.why = QStringLiteral("the central table has computed columns");
    else if (!unique)
        plan.why = QStringLiteral("the central table does not keep its keys unique");
    if (!plan.why.isEmpty()) return plan;
    // SMALLINT or INTEGER (field types 7 and 8) without a scale; sameKeys saw both sides alike.
    const QStringList keyType = centralShape.columns.value(QStringLiteral("IKEY")).split('/');
    if (keyType.size() > 3 &&
        (keyType[0] == QLatin1String("7") || keyType[0] == QLatin1String("8")) &&
        keyType[3] == QLatin1String("0"))
        plan.keySum = QStringLiteral("IKEY");
    try {
        // The trainings' keys are compared as numbers; other keys by their hash.
        const bool differ = table != QLatin1String("TRAINING") &&
                            probeHash(centralConnection()) != probeHash(gsConnection);
        if (differ) {
            plan.why = QStringLiteral("the two databases compute hashes differently");
            return plan;
        }
        SqlQuery versions(centralConnection());
        versions.exec(QStringLiteral("select first 1 rdb$record_version from %1").arg(table));
        versions.next();
    } catch (const DbError &error) {
        if (isConnectionLoss(error) || waitedPastLimit(error)) throw;
        plan.why = QStringLiteral("the central database cannot tell changed rows (%1)")
                       .arg(error.message());
        return plan;
    }
    plan.incremental = true;
    return plan;
}

TableRefresh refreshChanged(const QString &name, const RefreshPlan &plan,
                            const QList<QVariantList> &madeHere, ProgressSink &progress,
                            std::optional<qint64> *highestKey) {
    const QString table = requireIdentifier(name, QStringLiteral("The table to copy")).toUpper();
    const bool trainings = table == QLatin1String("TRAINING");
    const QStringList ids = identityOf(table);
    const QList<CarriedColumn> &both = plan.both;
    const QString hash = keyHash(ids);
    // The trainings' keys by cells as the last refresh left them, where their keys are unique
    // whole numbers of 32 bits and every column travels through the client.
    if (trainings && plan.uniqueKeys && plan.keySum == QLatin1String("IKEY") && plan.last.rows &&
        carriedDirectly(both) && both.size() > 0)
        if (std::optional<KeyCells> cells = KeyCells::unpacked(plan.last.keyCells))
            return refreshByCells(name, plan, madeHere, std::move(*cells), progress, highestKey);
    TableRefresh done;
    done.table = name;
    done.incremental = true;
    progress.begin(QStringLiteral("Getting records:") + name, 0);

    QSqlDatabase centralDb = openConnection(centralConnection());
    // Every central read sees one moment: the same one for changes, counts and keys.
    beginTransaction(centralDb, centralConnection());
    try {
        SqlQuery drop(gsConnection), insert(gsConnection), byKey(centralConnection());
        drop.prepare(QStringLiteral("delete from %1 where %2").arg(table, sameKey(ids)));
        insert.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                           .arg(table, nameList(both), writeList(both)));
        byKey.prepare(
            QStringLiteral("select %1 from %2 where %3").arg(readList(both), table, sameKey(ids)));
        // The trainings' count, key sum and highest key here, kept up to date from the last
        // refresh's through every row removed and added, when the last refresh left them.
        std::optional<qint64> rowsHere = trainings ? plan.last.rows : std::nullopt;
        double sumHere = plan.last.keySum;
        std::optional<qint64> highestHere = plan.last.highest;
        int keyColumn = -1;
        for (int i = 0; i < both.size(); ++i)
            if (both[i].name == QLatin1String("IKEY")) keyColumn = i;
        if (keyColumn < 0) rowsHere.reset();
        const auto dropKey = [&](const QVariantList &values) {
            for (int i = 0; i < values.size(); ++i) drop.query().bindValue(i, values[i]);
            drop.exec();
            const int gone = drop.numRowsAffected();
            if (!rowsHere || gone <= 0) return;
            *rowsHere -= gone;
            sumHere -= gone * values.value(1).toDouble();
            if (highestHere && values.value(1).toLongLong() >= *highestHere) highestHere.reset();
        };
        const auto carry = [&](SqlQuery &rows) {
            for (int i = 0; i < both.size(); ++i) insert.query().bindValue(i, rows.value(i));
            insert.exec();
            ++done.rowsFetched;
            if (rowsHere) {
                const QVariant key = rows.value(keyColumn);
                ++*rowsHere;
                sumHere += key.toDouble();
                if (highestHere) highestHere = std::max(*highestHere, key.toLongLong());
            }
            progress.step();
        };
        // A key read again whole: every row of it here replaced by every row of it there.
        QSet<QString> whole;
        const auto readAgain = [&](const QVariantList &values) {
            if (whole.contains(keyOf(values))) return;
            whole.insert(keyOf(values));
            dropKey(values);
            for (int i = 0; i < values.size(); ++i) byKey.query().bindValue(i, values[i]);
            byKey.exec();
            while (byKey.next()) carry(byKey);
        };

        // Trainings made here go, by their keys; the caller puts back those not up yet, as a full
        // copy does. A central row marked so is read again below like a changed one.
        if (trainings) {
            SqlQuery made(gsConnection);
            made.prepare(QStringLiteral(
                "delete from TRAINING where STAFFNO = ? and IKEY = ? and PROVIDER = ?"));
            for (const QVariantList &key : madeHere) {
                made.query().bindValue(0, key.value(0));
                made.query().bindValue(1, key.value(1));
                made.query().bindValue(2, QString::fromLatin1(kProviderAdded));
                made.exec();
            }
        }
        // One pass over the central table first: its totals, and how many rows were written
        // since the last mark (by anyone) or are marked as made here.
        // With nothing changed there, as the engine counts it, the totals are the last
        // refresh's: the table was left equal to the central one then.
        const bool unchanged = centralUnchanged(plan) && (!trainings || plan.last.rows);
        Total there;
        if (unchanged) {
            there.count = plan.last.rows.value_or(0);
            there.sum = plan.last.keySum;
            there.highest = plan.last.highest;
        } else {
            there = total(centralConnection(), table, hash, plan.keySum, plan.last.marker,
                          &done.otherRows);
        }
        qint64 markedThere = 0;  // central rows marked "Added"
        QSet<QString> changedKeys;
        if (there.changed > 0) {
            SqlQuery changed(centralConnection());
            changed.query().setForwardOnly(true);
            changed.prepare(QStringLiteral("select %1, %2, %3 from %4 where %5")
                                .arg(readList(both), ids.join(QStringLiteral(", ")),
                                     trainings ? QStringLiteral("iif(PROVIDER = ?, 1, 0)")
                                               : QStringLiteral("0"),
                                     table, changedSince(trainings)));
            int place = 0;
            if (trainings) changed.query().bindValue(place++, QString::fromLatin1(kProviderAdded));
            changed.query().bindValue(place++, plan.last.marker);
            if (trainings) changed.query().bindValue(place++, QString::fromLatin1(kProviderAdded));
            changed.exec();
            const int markedAt = int(both.size() + ids.size());
            QList<QVariantList> groups;  // keys that may hold unchanged rows besides
            while (changed.next()) {
                QVariantList values;
                for (int i = 0; i < ids.size(); ++i)
                    values.append(changed.value(int(both.size()) + i));
                markedThere += changed.value(markedAt).toLongLong();
                const QString key = keyOf(values);
                const bool first = !changedKeys.contains(key);
                changedKeys.insert(key);
                if (!plan.uniqueKeys) {
                    if (first) groups.append(values);
                    continue;
                }
                if (first) dropKey(values);
                carry(changed);
            }
            for (const QVariantList &values : groups) readAgain(values);
        }

        // Rows changed here whose change is not up yet: a full copy would bring the central
        // values back, so they are read again too.
        if (tableExists(gsConnection, QString::fromLatin1(kEditTable)) &&
            (table == QLatin1String("TRAINING") || table == QLatin1String("MASTER"))) {
            SqlQuery noted(gsConnection);
            noted.prepare(QStringLiteral("select distinct STAFFNO, IKEY from %1 where TABLENAME = "
                                         ":table")
                              .arg(QLatin1String(kEditTable)));
            noted.bind(QStringLiteral(":table"), table);
            noted.exec();
            QList<QVariantList> keys;
            while (noted.next())
                keys.append(trainings ? QVariantList{noted.value(0), noted.value(1)}
                                      : QVariantList{noted.value(0)});
            // A key the changed rows brought already holds the central rows.
            for (const QVariantList &values : keys)
                if (!changedKeys.contains(keyOf(values))) readAgain(values);
        }

        // Rows gone from the central side, and anything else that differs in which keys there
        // are: when the counts and sums of the whole tables differ, those of buckets of about
        // four keys are compared, and the keys of the buckets that differ are listed.
        const auto sameTotals = [&] {
            Total here;
            if (rowsHere) {
                here.count = *rowsHere;
                here.sum = sumHere;
                here.highest = highestHere;
            } else {
                here = total(gsConnection, table, hash, plan.keySum, std::nullopt, nullptr);
            }
            const bool same = there == here;
            if (highestKey) *highestKey = same ? there.highest : here.highest;
            // Kept for the next refresh while no central training is marked as made here
            // (such a row is taken out with the trainings made here, uncounted).
            if (same && trainings && markedThere == 0) {
                done.rows = there.count;
                done.keySum = there.sum;
                done.highest = there.highest.value_or(0);
            } else {
                done.rows.reset();
            }
            return same;
        };
        // Another table than the trainings keeps no totals here: unchanged there, it is as the
        // last refresh left it, but for the rows changed here, read again above.
        const bool keysDiffered = unchanged && !trainings ? false : !sameTotals();
        if (keysDiffered) {
            const Buckets buckets = bucketsOf(table, ids, there.count);
            // Sums compared as numbers: they are whole numbers well inside a double's precision.
            const QList<KeyHere> all = keysHere(table, ids, buckets);
            QHash<qint64, QPair<qint64, double>> mine;
            for (const KeyHere &key : all) {
                QPair<qint64, double> &bucket = mine[key.bucket];
                ++bucket.first;
                bucket.second += key.value;
            }
            QSet<qint64> marked;
            {
                const QHash<qint64, Digest> there =
                    digests(centralConnection(), table, buckets, &done.otherRows);
                for (auto it = there.cbegin(); it != there.cend(); ++it) {
                    const QPair<qint64, double> bucket = mine.value(it.key(), {0, 0.0});
                    if (bucket.first != it.value().count ||
                        bucket.second != it.value().sum.toDouble())
                        marked.insert(it.key());
                }
                for (auto it = mine.cbegin(); it != mine.cend(); ++it)
                    if (!there.contains(it.key())) marked.insert(it.key());
            }
            QHash<QString, KeyCount> here;
            for (const KeyHere &key : all) {
                if (!marked.contains(key.bucket)) continue;
                KeyCount &counted = here[keyOf(key.values)];
                counted.values = key.values;
                ++counted.count;
            }
            const QHash<QString, qint64> there = keysThere(table, ids, here, &done.otherRows);
            for (auto it = here.cbegin(); it != here.cend(); ++it) {
                const qint64 rowsThere = there.value(it.key());
                if (rowsThere == 0)
                    dropKey(it.value().values);  // gone there
                else if (rowsThere != it.value().count)
                    readAgain(it.value().values);
            }
        }
        // The keys now as there, or the caller copies every row after all (a key there that no
        // row here has in a bucket that differs, which only a central table without a primary
        // key can bring about, is found so).
        if (keysDiffered && !sameTotals()) {
            done.incremental = false;
            done.why = QStringLiteral(
                "the rows read by what changed did not match the central "
                "table");
        }
        commitTransaction(centralDb, centralConnection());
    } catch (...) {
        rollbackTransaction(centralDb);
        throw;
    }
    return done;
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

}  // namespace offline
