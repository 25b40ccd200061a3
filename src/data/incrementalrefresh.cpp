#include "data/incrementalrefresh.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <algorithm>

#include "app/errors.h"
#include "app/progresssink.h"
#include "app/uglobal.h"
#include "data/dMain.h"
#include "data/localedits.h"
#include "data/ownobjects.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/trainingwriter.h"

namespace offline {
namespace {

QString central() {
    return QString::fromLatin1(kConnGlobal);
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
QString keyHash(const QStringList &ids) {
    QStringList parts;
    for (const QString &id : ids)
        parts.append(QStringLiteral("coalesce(cast(%1 as varchar(64)), '~')").arg(id));
    return QStringLiteral("mod(hash(%1), %2)")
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
// and each column's type, by name.
struct TableShape {
    bool exists = false;
    bool view = false;
    QString format;
    QMap<QString, QString> columns;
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
    SqlQuery relation(connection);
    relation.prepare(
        QStringLiteral("select rdb$format, rdb$relation_id, iif(rdb$view_blr is null, 0, 1) "
                       "from rdb$relations where rdb$relation_name = :table"));
    relation.bind(QStringLiteral(":table"), table);
    relation.exec();
    if (!relation.next()) return shape;
    shape.exists = true;
    shape.format = relation.value(0).toString() + QLatin1Char('/') + relation.value(1).toString();
    shape.view = relation.value(2).toInt() != 0;
    SqlQuery columns(connection);
    columns.prepare(QStringLiteral(
        "select trim(rf.rdb$field_name), f.rdb$field_type, coalesce(f.rdb$field_sub_type, 0), "
        "f.rdb$field_length, coalesce(f.rdb$field_scale, 0), coalesce(f.rdb$character_set_id, "
        "0), coalesce(rf.rdb$collation_id, f.rdb$collation_id, 0) from rdb$relation_fields rf join "
        "rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "where rf.rdb$relation_name = :table"));
    columns.bind(QStringLiteral(":table"), table);
    columns.exec();
    while (columns.next()) {
        QStringList type;
        for (int i = 1; i <= 6; ++i) type.append(columns.value(i).toString());
        shape.columns.insert(columns.value(0).toString(), type.join(QLatin1Char('/')));
    }
    return shape;
}

// Where the central database stands now. Read in a transaction of its own that ends before
// any row is read, so that every transaction numbered below the marker had ended before the
// reading began and its rows are seen by it. The marker is the lowest of: the transactions
// open on the database (MON$TRANSACTIONS lists every user's only to the database's owner and
// administrators), the oldest active one that the engine reports for all, and the next.
void readPosition(CentralMark &mark) {
    SqlQuery position(central());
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

bool readLastMark(const QString &table, CentralMark &mark) {
    SqlQuery last(gsConnection);
    last.prepare(QStringLiteral("select SOURCE, CREATED, MARKER, NEXTTRANS, SHAPE from %1 where "
                                "TABLENAME = :table")
                     .arg(refreshTable()));
    last.bind(QStringLiteral(":table"), table);
    last.exec();
    if (!last.next()) return false;
    mark.source = last.value(0).toString();
    mark.created = last.value(1).toString();
    mark.marker = last.value(2).toLongLong();
    mark.next = last.value(3).toLongLong();
    mark.shape = last.value(4).toString();
    return true;
}

qint64 probeHash(const QString &connection) {
    SqlQuery probe(connection);
    probe.exec(QStringLiteral("select mod(hash(cast('Quillet 1001/7' as varchar(64))), %1) from "
                              "rdb$database")
                   .arg(kHashRange));
    return probe.next() ? probe.value(0).toLongLong() : -1;
}

// Counts and sums of key hashes per bucket (hash modulo `modulus`), only of the buckets whose
// parent (hash modulo `parentModulus`) is marked '1' in `parents` when given.
struct Digest {
    qint64 count = 0;
    qint64 sum = 0;
    bool operator==(const Digest &o) const { return count == o.count && sum == o.sum; }
    bool operator!=(const Digest &o) const { return !(*this == o); }
};

QString parentFilter(qint64 parentModulus, const QString &hash) {
    return QStringLiteral(
               "ascii_val(substring(cast(? as varchar(%1) character set octets) from "
               "mod(%2, %1) + 1 for 1)) = 49")
        .arg(parentModulus)
        .arg(hash);
}

QHash<qint64, Digest> digests(const QString &connection, const QString &table, const QString &hash,
                              qint64 modulus, qint64 parentModulus, const QByteArray &parents,
                              qint64 *rowsRead) {
    SqlQuery query(connection);
    query.query().setForwardOnly(true);
    query.prepare(QStringLiteral("select mod(x.h, %1), count(*), sum(x.h) from (select %2 h from "
                                 "%3) x %4 group by 1")
                      .arg(modulus)
                      .arg(hash, table,
                           parents.isEmpty()
                               ? QString()
                               : QStringLiteral("where ") +
                                     parentFilter(parentModulus, QStringLiteral("x.h"))));
    if (!parents.isEmpty()) query.query().bindValue(0, QString::fromLatin1(parents));
    query.exec();
    QHash<qint64, Digest> found;
    while (query.next()) {
        found.insert(query.value(0).toLongLong(),
                     {query.value(1).toLongLong(), query.value(2).toLongLong()});
        if (rowsRead) ++*rowsRead;
    }
    return found;
}

// Each key of the marked buckets with the number of its rows.
struct KeyCount {
    QVariantList values;
    qint64 count = 0;
};

QHash<QString, KeyCount> keyCounts(const QString &connection, const QString &table,
                                   const QStringList &ids, qint64 modulus,
                                   const QByteArray &buckets, qint64 *rowsRead) {
    const QString names = ids.join(QStringLiteral(", "));
    SqlQuery query(connection);
    query.query().setForwardOnly(true);
    query.prepare(QStringLiteral("select %1, count(*) from %2 where %3 group by %1")
                      .arg(names, table, parentFilter(modulus, keyHash(ids))));
    query.query().bindValue(0, QString::fromLatin1(buckets));
    query.exec();
    QHash<QString, KeyCount> found;
    while (query.next()) {
        KeyCount key;
        for (int i = 0; i < ids.size(); ++i) key.values.append(query.value(i));
        key.count = query.value(ids.size()).toLongLong();
        found.insert(keyOf(key.values), key);
        if (rowsRead) ++*rowsRead;
    }
    return found;
}

// Bucket counts of the successive rounds: few at first, so that a table with nothing changed
// costs a handful of rows; sixteen times as many in each round, only under the buckets that
// differed.
constexpr qint64 kFirstBuckets = 64;
constexpr qint64 kBucketGrowth = 16;
constexpr qint64 kMostBuckets = 16384;
constexpr qint64 kKeysPerBucket = 16;  // few enough to list a bucket's keys

}  // namespace

void ensureRefreshTable() {
    ensureOwnTable(gsConnection, refreshTable(),
                   QStringLiteral("create table %1 (TABLENAME varchar(31) not null primary key, "
                                  "SOURCE varchar(1024), CREATED varchar(32), MARKER double "
                                  "precision, NEXTTRANS double precision, SHAPE varchar(8191))")
                       .arg(refreshTable()));
}

QList<CarriedColumn> commonColumns(const QString &table) {
    QStringList localNames;
    for (const CarriedColumn &column : carriedColumns(gsConnection, table))
        localNames.append(column.name);
    QList<CarriedColumn> both;
    for (const CarriedColumn &column : carriedColumns(central(), table))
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
        plan.now.source = QSqlDatabase::database(central(), false).databaseName();
        centralShape = shapeOf(central(), table);
        workingShape = shapeOf(gsConnection, table);
        plan.now.shape = QStringLiteral("central ") + centralShape.text() +
                         QStringLiteral(" working ") + workingShape.text();
        readPosition(plan.now);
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
    const bool known = readLastMark(table, plan.last);
    bool sameKeys = !ids.isEmpty();
    for (const QString &id : ids)
        sameKeys &= centralShape.columns.contains(id) &&
                    centralShape.columns.value(id) == workingShape.columns.value(id);
    if (!known)
        plan.why = QStringLiteral("no earlier refresh to build on");
    else if (plan.last.source != plan.now.source)
        plan.why = QStringLiteral("the central database is another one than last time");
    else if (plan.last.created != plan.now.created)
        plan.why = QStringLiteral("the central database was restored or made anew");
    else if (plan.now.next < plan.last.next)
        plan.why = QStringLiteral("the central database's transaction numbers went back");
    else if (plan.last.shape != plan.now.shape)
        plan.why = QStringLiteral("the table's columns changed");
    else if (centralShape.view)
        plan.why = QStringLiteral("the central table is a view");
    else if (!sameKeys)
        plan.why = QStringLiteral("the table's rows cannot be told apart on both sides alike");
    if (!plan.why.isEmpty()) return plan;
    try {
        if (probeHash(central()) != probeHash(gsConnection)) {
            plan.why = QStringLiteral("the two databases compute hashes differently");
            return plan;
        }
        SqlQuery versions(central());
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

TableRefresh refreshChanged(const QString &name, const RefreshPlan &plan, ProgressSink &progress) {
    const QString table = requireIdentifier(name, QStringLiteral("The table to copy")).toUpper();
    const bool trainings = table == QLatin1String("TRAINING");
    const QStringList ids = identityOf(table);
    const QList<CarriedColumn> &both = plan.both;
    const QString hash = keyHash(ids);
    TableRefresh done;
    done.table = name;
    done.incremental = true;
    progress.begin(QStringLiteral("Getting records:") + name, 0);

    QSqlDatabase centralDb = openConnection(central());
    // Every central read sees one moment: the same one for changes, counts and keys.
    beginTransaction(centralDb, central());
    try {
        SqlQuery drop(gsConnection), insert(gsConnection), byKey(central());
        drop.prepare(QStringLiteral("delete from %1 where %2").arg(table, sameKey(ids)));
        insert.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                           .arg(table, nameList(both), writeList(both)));
        byKey.prepare(
            QStringLiteral("select %1 from %2 where %3").arg(readList(both), table, sameKey(ids)));
        const auto dropKey = [&](const QVariantList &values) {
            for (int i = 0; i < values.size(); ++i) drop.query().bindValue(i, values[i]);
            drop.exec();
        };
        const auto carry = [&](SqlQuery &rows) {
            for (int i = 0; i < both.size(); ++i) insert.query().bindValue(i, rows.value(i));
            insert.exec();
            ++done.rowsFetched;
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

        // Trainings made here go; the caller puts back those not up yet, as a full copy does.
        // A central row marked so is read again below like a changed one.
        if (trainings) {
            SqlQuery made(gsConnection);
            made.prepare(QStringLiteral("delete from TRAINING where PROVIDER = :added"));
            made.bind(QStringLiteral(":added"), QString::fromLatin1(kProviderAdded));
            made.exec();
        }

        // Rows written centrally since the last mark, by anyone.
        QSet<QString> changedKeys;
        {
            QStringList plain;
            for (const QString &id : ids) plain.append(id);
            SqlQuery changed(central());
            changed.query().setForwardOnly(true);
            changed.prepare(QStringLiteral("select %1, %2 from %3 where rdb$record_version >= ?%4")
                                .arg(readList(both), plain.join(QStringLiteral(", ")), table,
                                     trainings ? QStringLiteral(" or PROVIDER = ?") : QString()));
            changed.query().bindValue(0, plan.last.marker);
            if (trainings) changed.query().bindValue(1, QString::fromLatin1(kProviderAdded));
            changed.exec();
            while (changed.next()) {
                QVariantList values;
                for (int i = 0; i < ids.size(); ++i)
                    values.append(changed.value(int(both.size()) + i));
                const QString key = keyOf(values);
                if (!changedKeys.contains(key)) {
                    changedKeys.insert(key);
                    dropKey(values);
                }
                carry(changed);
            }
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
            for (const QVariantList &values : keys) readAgain(values);
        }

        // Rows gone from the central side, and anything else that differs in which keys there
        // are: buckets whose counts or sums differ are looked into more closely, round by round.
        const auto differing = [&](qint64 modulus, qint64 parentModulus, const QByteArray &parents,
                                   qint64 *centralRows) {
            const QHash<qint64, Digest> there =
                digests(central(), table, hash, modulus, parentModulus, parents, &done.otherRows);
            const QHash<qint64, Digest> here =
                digests(gsConnection, table, hash, modulus, parentModulus, parents, nullptr);
            QList<qint64> buckets;
            for (auto it = there.cbegin(); it != there.cend(); ++it)
                if (here.value(it.key()) != it.value()) buckets.append(it.key());
            for (auto it = here.cbegin(); it != here.cend(); ++it)
                if (!there.contains(it.key())) buckets.append(it.key());
            if (centralRows) {
                *centralRows = 0;
                for (const qint64 bucket : buckets) *centralRows += there.value(bucket).count;
            }
            return buckets;
        };
        qint64 modulus = kFirstBuckets, centralRows = 0;
        QList<qint64> buckets = differing(modulus, 0, QByteArray(), &centralRows);
        const bool keysDiffered = !buckets.isEmpty();
        while (!buckets.isEmpty()) {
            QByteArray marked(int(modulus), '0');
            for (const qint64 bucket : buckets) marked[int(bucket)] = '1';
            const bool listKeys =
                modulus >= kMostBuckets || centralRows <= kKeysPerBucket * qint64(buckets.size());
            if (!listKeys) {
                buckets = differing(modulus * kBucketGrowth, modulus, marked, &centralRows);
                modulus *= kBucketGrowth;
                continue;
            }
            const QHash<QString, KeyCount> there =
                keyCounts(central(), table, ids, modulus, marked, &done.otherRows);
            const QHash<QString, KeyCount> here =
                keyCounts(gsConnection, table, ids, modulus, marked, nullptr);
            for (auto it = here.cbegin(); it != here.cend(); ++it) {
                if (there.contains(it.key())) continue;
                dropKey(it.value().values);  // gone there
            }
            for (auto it = there.cbegin(); it != there.cend(); ++it)
                if (here.value(it.key()).count != it.value().count) readAgain(it.value().values);
            break;
        }
        // The keys now as there, bucket by bucket, or the caller copies every row after all.
        if (keysDiffered && !differing(kFirstBuckets, 0, QByteArray(), nullptr).isEmpty()) {
            done.incremental = false;
            done.why = QStringLiteral(
                "the rows read by what changed did not match the central "
                "table");
        }
        commitTransaction(centralDb, central());
    } catch (...) {
        rollbackTransaction(centralDb);
        throw;
    }
    return done;
}

void storeMark(const QString &name, const RefreshPlan &plan) {
    if (!plan.markable) {
        forgetMark(name);
        return;
    }
    SqlQuery store(gsConnection);
    store.prepare(QStringLiteral("update or insert into %1 (TABLENAME, SOURCE, CREATED, MARKER, "
                                 "NEXTTRANS, SHAPE) values (:table, :source, :created, :marker, "
                                 ":next, :shape) matching (TABLENAME)")
                      .arg(refreshTable()));
    store.bind(QStringLiteral(":table"), name.toUpper());
    store.bind(QStringLiteral(":source"), plan.now.source);
    store.bind(QStringLiteral(":created"), plan.now.created);
    store.bind(QStringLiteral(":marker"), double(plan.now.marker));
    store.bind(QStringLiteral(":next"), double(plan.now.next));
    store.bind(QStringLiteral(":shape"), plan.now.shape);
    store.exec();
}

void forgetMark(const QString &name) {
    SqlQuery forget(gsConnection);
    forget.prepare(QStringLiteral("delete from %1 where TABLENAME = :table").arg(refreshTable()));
    forget.bind(QStringLiteral(":table"), name.toUpper());
    forget.exec();
}

}  // namespace offline
