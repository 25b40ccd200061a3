// Two runs against central databases on the Firebird server (QUILLET_TEST_SERVER, as the tests
// find it).
//
// bench_sync: the refresh of the working TRAINING table from a central one of 120,000 rows,
// against the row-by-row copy with a commit per row, timed in the same run on the first 12,000
// rows and scaled; three rounds in turns, the median of the per-round ratios, each refresh's
// result compared with the central table. Also the program's memory growth during the refresh: rows
// are streamed, not held. Then the refresh of Master and training by what changed (refreshTables)
// beside the whole copy (replaceTables), each on a working database of its own, in turns on the
// same central data and compared row for row: with nothing changed centrally, and with 1 % of the
// trainings updated, added and deleted by another program before each round.
//
// bench_sync --plant [stations] [trainings]: a plant synchronising at once. Each station
// (default 16) is a process of its own (plantstation) with its embedded working database holding
// its marked trainings (default 10) and their record files; all upload at the same moment into
// one central database of 120,000 trainings and one shared save folder. Then every training is
// looked for on the central side and in the folder, and the time spent taking central keys is
// set beside the same upload by one station alone, run next on the same central database.
#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/inifile.h"
#include "core/progresssink.h"
#include "core/timezone.h"
#include "core/uglobal.h"
#include "data/centralkeys.h"
#include "data/dMain.h"
#include "data/directreader.h"
#include "data/sqlrun.h"
#include "data/synchronisation.h"
#include "data/trainingwriter.h"
#include "dbtools/dbcreate.h"

namespace {

constexpr int kDefaultRows = 120000;
constexpr int kBaselineRows = 12000;
// The size of the central tables: --rows N, employees growing with it (one per 60 trainings).
int kRows = kDefaultRows;
int kEmployees = 2000;
constexpr int kFirstStaffNo = 10000;

// kRows trainings of kEmployees employees, each employee in MASTER.
void fillCentral(const QString &path) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("fill"));
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    if (!db.open()) throw std::runtime_error(db.lastError().text().toStdString());
    db.transaction();
    {
        QSqlQuery master(db);
        master.prepare(
            QStringLiteral("insert into MASTER (STAFFNO, FORENAMES, SURNAME, ABSCLASS, "
                           "DEPARTMENT, JOBTITLE) values (?, ?, ?, 'Current', ?, 'Operator')"));
        for (int e = 0; e < kEmployees; ++e) {
            master.addBindValue(QString::number(kFirstStaffNo + e));
            master.addBindValue(QStringLiteral("Forename %1").arg(e));
            master.addBindValue(QStringLiteral("Surname %1").arg(e));
            master.addBindValue(e % 3 == 0 ? QStringLiteral("Kill") : QStringLiteral("Boning"));
            if (!master.exec()) throw std::runtime_error(master.lastError().text().toStdString());
        }
    }
    // Made by the engine itself, in one block: two million rows in seconds, not minutes.
    QSqlQuery fill(db);
    if (!fill.exec(
            QStringLiteral(
                "execute block as declare i integer = 0; declare d timestamp; begin "
                "while (i < %1) do begin "
                "d = dateadd(mod(cast(rand() * 1000000000 as integer), 1500) day to "
                "timestamp '2022-01-01 09:30:00'); "
                "insert into TRAINING (STAFFNO, IKEY, DDATE, ACOURSE, ASUBJECT, ALOCATION, "
                "NDURATION, ASSESSMENT, MNOTES, EXPIRYDATE, ACOURSETYPE, ILEVEL, USERDEF1, "
                "USERDEF2) "
                "values (cast(%2 + mod(cast(rand() * 1000000000 as integer), %3) as varchar(15)), "
                ":i + 1, :d, 'Procedure ' || mod(:i, 60) || ' of the boning hall', 'Procedure ' || "
                "mod(:i, 60) || ' of the boning hall', 'Plant 2', 30 + mod(cast(rand() * "
                "1000000000 as integer), 90), 'Yes', 'Signed on the floor; the trainer read the "
                "procedure aloud and the employee showed each step.', dateadd(730 day to :d), "
                "'Training', 1 + mod(cast(rand() * 1000000000 as integer), 40), 'Alex Morgan', "
                "''); "
                "i = i + 1; end end")
                .arg(kRows)
                .arg(kFirstStaffNo)
                .arg(kEmployees)))
        throw std::runtime_error(fill.lastError().text().toStdString());
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

// Resident memory now and at its highest since the last reset, in kB (Linux).
qint64 statusKb(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ')[0].toLongLong();
    return -1;
}
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// The central database of both runs, made on the embedded engine and then handed to the server.
// Made once per size and kept in a folder named by it (QUILLET_BENCH_CACHE, default
// /tmp/quillet-bench), each run working on a copy of its own.
QString makeCentral(const QTemporaryDir &folder) {
    const QString path = folder.filePath(QStringLiteral("central.fdb"));
    const QString cacheRoot =
        qEnvironmentVariable("QUILLET_BENCH_CACHE", QStringLiteral("/tmp/quillet-bench"));
    const QString cached = QDir(cacheRoot).filePath(
        QStringLiteral("sync-central-%1-%2/central.fdb").arg(kRows).arg(kEmployees));
    if (!QFileInfo::exists(cached)) {
        std::printf("Making a central TRAINING table of %d rows of %d employees (kept in %s)...\n",
                    kRows, kEmployees, qPrintable(QFileInfo(cached).path()));
        std::fflush(stdout);
        QDir().mkpath(QFileInfo(cached).path());
        const QString making = cached + QStringLiteral(".part");
        QFile::remove(making);
        dbtools::createDatabase(making, dbtools::Kind::Central);
        fillCentral(making);
        if (!QFile::rename(making, cached))
            throw std::runtime_error("cannot keep the central database as " + cached.toStdString());
    }
    std::printf("Central TRAINING table of %d rows of %d employees, copied from %s\n", kRows,
                kEmployees, qPrintable(cached));
    std::fflush(stdout);
    if (!QFile::copy(cached, path)) throw std::runtime_error("cannot copy " + cached.toStdString());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                    QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther);
    return path;
}

class Quiet final : public ProgressSink {
public:
    void begin(const QString &, int) override {}
    void step(const QString &) override {}
};

// What a refresh must reproduce of the central TRAINING table: its rows, their keys, the
// staff/number pairs and the dates, summed up by the database on either side.
struct TableSummary {
    qint64 rows = -1;
    qint64 keySum = 0;
    qint64 pairs = 0;
    QString firstDate, lastDate;

    bool operator==(const TableSummary &o) const {
        return rows == o.rows && keySum == o.keySum && pairs == o.pairs &&
               firstDate == o.firstDate && lastDate == o.lastDate;
    }
};

TableSummary summarise(const QString &connection) {
    SqlQuery query(connection);
    query.exec(QStringLiteral(
        "select count(*), sum(cast(IKEY as double precision)), count(distinct STAFFNO || '/' || "
        "IKEY), "
        "cast(min(DDATE) as varchar(32)), cast(max(DDATE) as varchar(32)) from TRAINING"));
    TableSummary summary;
    if (!query.next()) return summary;
    summary.rows = query.value(0).toLongLong();
    summary.keySum = query.value(1).toLongLong();
    summary.pairs = query.value(2).toLongLong();
    summary.firstDate = query.value(3).toString();
    summary.lastDate = query.value(4).toString();
    return summary;
}

// Baseline: the first kBaselineRows central rows appended and committed each on its own, as
// table components post, into an emptied working table; milliseconds scaled to kRows.
double rowByRowMs() {
    QElapsedTimer timer;
    timer.start();
    SqlQuery rows(QString::fromLatin1(kConnGlobal));
    rows.query().setForwardOnly(true);
    rows.exec(QStringLiteral("select first %1 * from TRAINING").arg(kBaselineRows));
    const QSqlRecord shape = rows.query().record();
    QStringList names, marks;
    for (int i = 0; i < shape.count(); ++i) {
        names.append(shape.fieldName(i));
        marks.append(QStringLiteral("?"));
    }
    SqlQuery clear(gsConnection);
    clear.exec(QStringLiteral("delete from TRAINING"));
    // Prepared once, as a table component keeps its statement; without a transaction of its
    // own, every insert is committed as it runs.
    SqlQuery insert(gsConnection);
    insert.prepare(QStringLiteral("insert into TRAINING (%1) values (%2)")
                       .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
    while (rows.next()) {
        for (int i = 0; i < shape.count(); ++i) insert.query().bindValue(i, rows.value(i));
        insert.exec();
    }
    return timer.nsecsElapsed() / 1e6 * (double(kRows) / kBaselineRows);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- the refresh by what changed ----

// Another program writing the central tables between refreshes: each round updates, adds and
// deletes as many trainings, and updates a share of the employees, in one transaction.
class CentralWriter {
public:
    explicit CentralWriter(const QString &database) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("writer"));
        m_db.setDatabaseName(database);
        m_db.setUserName(QStringLiteral("SYSDBA"));
        m_db.setPassword(QStringLiteral("masterkey"));
        if (!m_db.open()) throw std::runtime_error(m_db.lastError().text().toStdString());
        QSqlQuery keys(m_db);
        keys.setForwardOnly(true);
        keys.exec(QStringLiteral("select STAFFNO, IKEY from TRAINING"));
        while (keys.next()) {
            m_keys.append({keys.value(0).toString(), keys.value(1).toInt()});
            m_nextKey = std::max(m_nextKey, m_keys.back().second + 1);
        }
        m_db.commit();
    }
    ~CentralWriter() {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    }
    // `each` trainings updated, as many added, as many deleted; each/60 employees updated.
    void change(int each, int round) {
        m_db.transaction();
        QSqlQuery update(m_db), insert(m_db), remove(m_db), master(m_db);
        update.prepare(
            QStringLiteral("update TRAINING set ALOCATION = ?, NDURATION = ? where STAFFNO = ? and "
                           "IKEY = ?"));
        insert.prepare(QStringLiteral(
            "insert into TRAINING (STAFFNO, IKEY, DDATE, ACOURSE, ASUBJECT, ALOCATION, "
            "ASSESSMENT, EXPIRYDATE, ACOURSETYPE, ILEVEL, USERDEF1) values (?, ?, ?, ?, ?, "
            "'Plant 3', 'Yes', ?, 'Refresher', ?, 'Sam Reilly')"));
        // By the primary key: a central table of millions of rows need not have IKEY indexed.
        remove.prepare(QStringLiteral("delete from TRAINING where STAFFNO = ? and IKEY = ?"));
        master.prepare(QStringLiteral("update MASTER set JOBTITLE = ? where STAFFNO = ?"));
        for (int i = 0; i < each; ++i) {
            update.addBindValue(QStringLiteral("Hall %1").arg(round));
            update.addBindValue(15 + round);
            const auto &updated = m_keys[int(m_random.bounded(m_keys.size()))];
            update.addBindValue(updated.first);
            update.addBindValue(updated.second);
            check(update);
            const QDateTime date(QDate(2026, 1, 5).addDays(i % 300), QTime(14, 0));
            const QString staff = QString::number(kFirstStaffNo + m_random.bounded(kEmployees));
            insert.addBindValue(staff);
            insert.addBindValue(m_nextKey);
            insert.addBindValue(date);
            insert.addBindValue(QStringLiteral("Procedure %1 of the kill floor").arg(i % 40));
            insert.addBindValue(QStringLiteral("Procedure %1 of the kill floor").arg(i % 40));
            insert.addBindValue(date.addDays(730));
            insert.addBindValue(41 + i % 7);
            check(insert);
            m_keys.append({staff, m_nextKey++});
            const int gone = int(m_random.bounded(m_keys.size()));
            remove.addBindValue(m_keys[gone].first);
            remove.addBindValue(m_keys[gone].second);
            check(remove);
            m_keys.removeAt(gone);
        }
        for (int e = 0; e < each / 60; ++e) {
            master.addBindValue(QStringLiteral("Lead %1").arg(round));
            master.addBindValue(QString::number(kFirstStaffNo + m_random.bounded(kEmployees)));
            check(master);
        }
        if (!m_db.commit()) throw std::runtime_error(m_db.lastError().text().toStdString());
        // The versions its changes left behind are cleared here, as the server's own collector
        // soon would: otherwise whichever side of the round reads first pays for them.
        for (const char *table : {"TRAINING", "MASTER"}) {
            QSqlQuery sweep(m_db);
            sweep.setForwardOnly(true);
            if (!sweep.exec(QStringLiteral("select count(*) from %1").arg(QLatin1String(table))))
                throw std::runtime_error(sweep.lastError().text().toStdString());
            sweep.next();
        }
        m_db.commit();
    }

private:
    static void check(QSqlQuery &query) {
        if (!query.exec()) throw std::runtime_error(query.lastError().text().toStdString());
    }
    QSqlDatabase m_db;
    QList<QPair<QString, int>> m_keys;
    int m_nextKey = 1000000;
    QRandomGenerator m_random{11};
};

// The rows of a table in two working databases, in key order, compared one by one by the
// engine's text of every column: the number of rows that differ, counting a row that only
// one of them has.
qint64 rowsDiffering(const QString &a, const QString &b, const QString &table,
                     const QString &order) {
    SqlQuery columns(a);
    columns.prepare(
        QStringLiteral("select trim(rdb$field_name) from rdb$relation_fields where "
                       "rdb$relation_name = :table order by rdb$field_position"));
    columns.bind(QStringLiteral(":table"), table);
    columns.exec();
    QStringList parts;
    while (columns.next())
        parts.append(QStringLiteral("iif(%1 is null, 'N', 'V' || cast(%1 as varchar(1000)))")
                         .arg(columns.value(0).toString()));
    const QString select = QStringLiteral("select %1 from %2 order by %3")
                               .arg(parts.join(QStringLiteral(" || '|' || ")), table, order);
    SqlQuery left(a), right(b);
    left.query().setForwardOnly(true);
    right.query().setForwardOnly(true);
    left.exec(select);
    right.exec(select);
    qint64 differing = 0;
    for (;;) {
        const bool l = left.next(), r = right.next();
        if (!l && !r) break;
        if (l != r || left.value(0).toString() != right.value(0).toString()) ++differing;
    }
    return differing;
}

class Counting final : public ProgressSink {
public:
    qint64 steps = 0;
    void begin(const QString &, int) override {}
    void step(const QString &) override { ++steps; }
};

// Every target line of a run that could not measure, so that each target is still reported:
// of the refresh by what changed, those of its phases from `phase` on (0 nothing changed, 1 the
// 1 % changed), the phases before having reported theirs.
void changedTargetsNotMet(int phase = 0) {
    for (; phase < 2; ++phase) {
        const char *what = phase == 0 ? "nothing changed" : "1 % of the trainings changed";
        std::printf(
            "target: %s, working tables identical to the whole copy's, row for row, every "
            "round, every table by what changed: NOT met\n",
            what);
        std::printf("target: %s, at most 1/%d of the whole copy's time: NOT met\n", what,
                    phase == 0 ? 20 : 5);
        if (phase == 0) {
            std::printf(
                "target: nothing changed, at most 1 %% of the whole copy's rows read: NOT met\n");
            std::printf(
                "target: nothing changed, at most 1/50 of the whole copy's time: NOT "
                "met\n");
        }
    }
}

void refreshTargetsNotMet() {
    std::printf(
        "target: working table identical to the central one (rows, key sum, pairs, dates), "
        "every round: NOT met\n");
    std::printf(
        "target: at least 10x faster than row by row (median of per-round ratios): NOT "
        "met\n");
    std::printf("target: memory grows by less than 64 MB: NOT met\n");
    changedTargetsNotMet();
}

// Rows of the tables that differ between the two working databases.
qint64 differingRows(const QStringList &tables, const QString &one, const QString &other) {
    qint64 differing = 0;
    for (const QString &table : tables)
        differing +=
            rowsDiffering(one, other, table.toUpper(),
                          table == QLatin1String("Master") ? QStringLiteral("STAFFNO")
                                                           : QStringLiteral("STAFFNO, IKEY"));
    return differing;
}

// The first refresh of a working database copies every row; the one after it is the first by
// what changed, which must not pay for the copy.
bool firstRefreshAfterCopy(const QStringList &tables, const QString &incrementalConnection,
                           const QString &wholeConnection) {
    Quiet quiet;
    gsConnection = incrementalConnection;
    QElapsedTimer firstTimer;
    firstTimer.start();
    centralsync::refreshTables(tables, quiet);
    const double firstWholeMs = firstTimer.nsecsElapsed() / 1e6;
    firstTimer.start();
    const QList<centralsync::TableRefresh> first = centralsync::refreshTables(tables, quiet);
    const double firstChangedMs = firstTimer.nsecsElapsed() / 1e6;
    bool firstIncremental = true;
    for (const centralsync::TableRefresh &table : first) firstIncremental &= table.incremental;
    const qint64 firstDiffering = differingRows(tables, incrementalConnection, wholeConnection);
    const double firstRatio = firstChangedMs / firstWholeMs;
    const bool firstOk = firstIncremental && firstDiffering == 0 && firstRatio <= 1.0 / 10;
    std::printf(
        "first refresh by what changed after a whole copy, %d trainings: %.1f ms, the whole "
        "copy before it %.1f ms, ratio %.4f; %lld rows differ from the whole copy's\n",
        kRows, firstChangedMs, firstWholeMs, firstRatio, static_cast<long long>(firstDiffering));
    std::printf(
        "target: first refresh by what changed after a whole copy at most 1/10 of the whole "
        "copy, identical row for row (%d trainings): %.4f %s\n",
        kRows, firstRatio, firstOk ? "met" : "NOT met");
    return firstOk;
}

struct Round {
    double incrementalMs = 0, wholeMs = 0;
    qint64 incrementalRows = 0, wholeRows = 0, differing = 0;
    bool allIncremental = true;
};

// One round: the refresh by what changed and the whole copy, each on its own working database;
// each side in turn goes first, so that neither always meets the pages the other warmed.
Round refreshRound(bool wholeFirst, const QStringList &tables, const QString &incrementalConnection,
                   const QString &wholeConnection) {
    Round r;
    const auto byWhatChanged = [&] {
        gsConnection = incrementalConnection;
        Counting counted;
        QElapsedTimer timer;
        timer.start();
        const QList<centralsync::TableRefresh> done = centralsync::refreshTables(tables, counted);
        r.incrementalMs = timer.nsecsElapsed() / 1e6;
        for (const centralsync::TableRefresh &table : done) {
            r.incrementalRows += table.rowsFetched + table.otherRows;
            r.allIncremental &= table.incremental;
        }
    };
    const auto whole = [&] {
        gsConnection = wholeConnection;
        Counting all;
        QElapsedTimer timer;
        timer.start();
        centralsync::replaceTables(tables, all);
        r.wholeMs = timer.nsecsElapsed() / 1e6;
        r.wholeRows = all.steps;
    };
    if (wholeFirst) whole();
    byWhatChanged();
    if (!wholeFirst) whole();
    r.differing = differingRows(tables, incrementalConnection, wholeConnection);
    gsConnection = incrementalConnection;
    return r;
}

// The rounds of one phase, nothing changed centrally or 1 % of the trainings changed by another
// program before each round, with its targets; true when they are met.
bool changedPhase(bool changes, CentralWriter &writer, const QStringList &tables,
                  const QString &incrementalConnection, const QString &wholeConnection) {
    const int kRounds = kRows > 500000 ? 2 : 5;
    const int kChangedEach = kRows / 100 / 3;  // updated, added and deleted: 1 % in all
    std::vector<double> ratios, incrementalMs, wholeMs;
    qint64 incrementalRows = 0, wholeRows = 0, differing = 0;
    bool allIncremental = true;
    for (int n = 0; n < kRounds; ++n) {
        if (changes) writer.change(kChangedEach, n);
        const Round r = refreshRound(n % 2 == 1, tables, incrementalConnection, wholeConnection);
        ratios.push_back(r.incrementalMs / r.wholeMs);
        incrementalMs.push_back(r.incrementalMs);
        wholeMs.push_back(r.wholeMs);
        incrementalRows = std::max(incrementalRows, r.incrementalRows);
        wholeRows = r.wholeRows;
        differing += r.differing;
        allIncremental &= r.allIncremental;
    }
    const char *what = changes ? "1 % of the trainings changed" : "nothing changed";
    const double ratio = median(ratios);
    const bool identical = differing == 0 && allIncremental;
    std::printf(
        "%s: by what changed %.1f ms, whole copy %.1f ms (medians of %d), ratio %.4f "
        "(median of per-round ratios); rows read from the central side: at most %lld "
        "against %lld\n",
        what, median(incrementalMs), median(wholeMs), kRounds, ratio,
        static_cast<long long>(incrementalRows), static_cast<long long>(wholeRows));
    std::printf(
        "target: %s, working tables identical to the whole copy's, row for row, every "
        "round, every table by what changed: %lld rows differ %s\n",
        what, static_cast<long long>(differing), identical ? "met" : "NOT met");
    const double limit = changes ? 1.0 / 5 : 1.0 / 20;
    const bool quick = identical && ratio <= limit;
    std::printf("target: %s, at most 1/%d of the whole copy's time: %.4f %s\n", what,
                changes ? 5 : 20, ratio, quick ? "met" : "NOT met");
    bool ok = identical && quick;
    if (!changes && kRows >= 2000000) {
        const bool quickest = identical && ratio <= 1.0 / 50;
        std::printf(
            "target: nothing changed, at most 1/50 of the whole copy's time (%d "
            "trainings): %.4f %s\n",
            kRows, ratio, quickest ? "met" : "NOT met");
        ok &= quickest;
    }
    if (!changes) {
        const bool few = identical && incrementalRows * 100 <= wholeRows;
        std::printf("target: %s, at most 1 %% of the whole copy's rows read: %lld of %lld %s\n",
                    what, static_cast<long long>(incrementalRows),
                    static_cast<long long>(wholeRows), few ? "met" : "NOT met");
        ok &= few;
    }
    return ok;
}

// The refresh of employees and trainings by what changed, beside the whole copy, each on a
// working database of its own, in turns on the same central data: first with nothing changed
// centrally, then with 1 % of the trainings changed by another program before each round.
bool changedRun(const QTemporaryDir &folder, const QString &central, int &phasesReported) {
    const QString incrementalConnection = gsConnection;
    const QString wholeConnection = QStringLiteral("BenchWhole");
    const QString wholePath = folder.filePath(QStringLiteral("whole.fdb"));
    dbtools::createDatabase(wholePath, dbtools::Kind::Working);
    {
        QSqlDatabase whole = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), wholeConnection);
        whole.setDatabaseName(wholePath);
        whole.setUserName(QStringLiteral("SYSDBA"));
    }
    const QStringList tables = {QStringLiteral("Master"), QStringLiteral("training")};
    // The first refresh of the working database copies every row; later ones build on it. Both
    // working databases have the index of trainings made here that a synchronisation's upload
    // step makes before the refresh.
    for (const QString &connection : {wholeConnection, incrementalConnection}) {
        gsConnection = connection;
        ensureMadeHereIndex();
    }
    // The whole side first holds the central rows too, so that the two can be compared.
    Quiet quiet;
    gsConnection = wholeConnection;
    centralsync::replaceTables(tables, quiet);
    const bool firstOk = firstRefreshAfterCopy(tables, incrementalConnection, wholeConnection);

    CentralWriter writer(central);
    bool ok = true;
    for (const bool changes : {false, true}) {
        ok &= changedPhase(changes, writer, tables, incrementalConnection, wholeConnection);
        ++phasesReported;
    }
    gsConnection = incrementalConnection;
    QSqlDatabase::database(wholeConnection, false).close();
    QSqlDatabase::removeDatabase(wholeConnection);
    return ok && firstOk;
}

// The whole copy of a working table that holds the rows already, beside one bare read of the
// central TRAINING through the same client, in turns; true when its target is met (never when
// the working table was not identical before).
bool wholeCopyBesideBareRead(const TableSummary &central, bool identical) {
    Quiet quiet;
    bool copyOk = identical;
    const int rounds = kRows > 500000 ? 1 : 3;
    std::vector<double> bare, whole, copyRatios;
    qint64 bareRows = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            DirectTransaction read(QString::fromLatin1(kConnGlobal));
            DirectQuery rows(read);
            rows.prepare(QStringLiteral("select * from TRAINING"));
            rows.exec();
            bareRows = 0;
            while (rows.next()) ++bareRows;
        }
        bare.push_back(timer.nsecsElapsed() / 1e6);
        timer.start();
        centralsync::replaceTables({QStringLiteral("training")}, quiet);
        whole.push_back(timer.nsecsElapsed() / 1e6);
        copyOk &= summarise(gsConnection) == central && bareRows == central.rows;
        copyRatios.push_back(whole.back() / bare.back());
    }
    const double ratio = median(copyRatios);
    std::printf(
        "whole copy of %d trainings into a working table holding them: %.1f ms; one bare "
        "read of the central TRAINING through the Firebird client: %.1f ms (%lld rows); "
        "ratio %.2f (median of %d)\n",
        kRows, median(whole), median(bare), static_cast<long long>(bareRows), ratio, rounds);
    copyOk &= ratio <= 2.0;
    std::printf(
        "target: whole copy at most 2x one bare read through the same client, the working "
        "table identical to the central one (%d trainings): %.2fx %s\n",
        kRows, ratio, copyOk ? "met" : "NOT met");
    return copyOk;
}

int refreshRun(const QString &host) {
    QTemporaryDir folder;
    setProgramFolder(folder.path());
    const QString centralPath = makeCentral(folder);
    const QString workingPath = folder.filePath(QStringLiteral("train.fdb"));
    dbtools::createDatabase(workingPath, dbtools::Kind::Working);
    gsIniFile = folder.filePath(QStringLiteral("config.ini"));
    IniFile config(gsIniFile);
    config.writeString(QStringLiteral("database_local"), QStringLiteral("Employee"), workingPath);
    config.writeString(QStringLiteral("database_global"), QStringLiteral("Employee"),
                       host + QLatin1Char(':') + centralPath);
    config.save();
    TdmMain dataModule;
    dataModule.DataModuleCreate();
    centralsync::connectCentral(QStringLiteral("Employee"));
    const TableSummary central = summarise(QString::fromLatin1(kConnGlobal));
    // A central table that did not fill or cannot be read would compare equal to an empty copy.
    bool identical = central.rows == kRows;

    // Baseline and refresh in turns, so that a busy machine slows both alike; each refresh
    // starts from the baseline's partial table and must end with the central table's content.
    // The row-by-row baseline is timed at the default size; a larger run starts with one whole
    // copy into the empty working table.
    const bool defaultSize = kRows == kDefaultRows;
    const int kRounds = defaultSize ? 3 : 0;
    std::vector<double> baselines, refreshes, ratios;
    qint64 growthKb = -1;
    Quiet quiet;
    if (!defaultSize) {
        QElapsedTimer timer;
        timer.start();
        centralsync::replaceTables({QStringLiteral("training")}, quiet);
        std::printf("first whole copy of %d trainings into an empty working table: %.1f ms\n",
                    kRows, timer.nsecsElapsed() / 1e6);
        identical &= summarise(gsConnection) == central;
    }
    for (int round = 0; round < kRounds; ++round) {
        const double baselineMs = rowByRowMs();
        const qint64 before = statusKb("VmRSS:");
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        centralsync::replaceTables({QStringLiteral("training")}, quiet);
        const double refreshMs = timer.nsecsElapsed() / 1e6;
        if (round == 0) growthKb = statusKb("VmHWM:") - before;
        const TableSummary working = summarise(gsConnection);
        if (!(working == central)) {
            identical = false;
            std::printf(
                "round %d: working table differs: %lld rows (central %lld), key sum "
                "%lld (%lld), %lld pairs (%lld), dates %s..%s (%s..%s)\n",
                round + 1, working.rows, central.rows, working.keySum, central.keySum,
                working.pairs, central.pairs, qPrintable(working.firstDate),
                qPrintable(working.lastDate), qPrintable(central.firstDate),
                qPrintable(central.lastDate));
        }
        baselines.push_back(baselineMs);
        refreshes.push_back(refreshMs);
        ratios.push_back(baselineMs / refreshMs);
    }
    const bool copyOk = wholeCopyBesideBareRead(central, identical);
    bool changedOk = false;
    int phasesReported = 0;
    try {
        changedOk = changedRun(folder, host + QLatin1Char(':') + centralPath, phasesReported);
    } catch (const std::exception &error) {
        std::printf("the refresh by what changed stopped: %s\n", error.what());
        changedTargetsNotMet(phasesReported);
    }
    centralsync::closeCentral();
    if (!defaultSize) {
        std::printf(
            "(the row-by-row and memory targets are measured at the default size, %d "
            "trainings)\n",
            kDefaultRows);
        return identical && copyOk && changedOk ? 0 : 1;
    }

    const double speedup = median(ratios);
    std::printf("refresh of %lld rows (one transaction, streamed): %9.1f ms (median of %d)\n",
                central.rows, median(refreshes), kRounds);
    std::printf(
        "row by row with a commit each, first %d rows timed and scaled to %d: %9.1f ms "
        "(median of %d)\n",
        kBaselineRows, kRows, median(baselines), kRounds);
    std::printf("memory growth during the refresh: %.1f MB\n", growthKb / 1024.0);
    std::printf(
        "target: working table identical to the central one (rows, key sum, pairs, "
        "dates), every round: %s\n",
        identical ? "met" : "NOT met");
    const bool fast = identical && speedup >= 10;
    std::printf(
        "target: at least 10x faster than row by row (median of per-round ratios): "
        "%.1fx %s\n",
        speedup, fast ? "met" : "NOT met");
    const bool lean = identical && growthKb >= 0 && growthKb < 64 * 1024;
    std::printf("target: memory grows by less than 64 MB: %s\n", lean ? "met" : "NOT met");
    return identical && fast && lean && copyOk && changedOk ? 0 : 1;
}

// ---- the plant run ----

constexpr int kDefaultStations = 16;
constexpr int kDefaultTrainings = 10;
constexpr int kReadyLimitMs = 3 * 60 * 1000;
constexpr int kUploadLimitMs = 10 * 60 * 1000;
constexpr double kKeyStepTargetMs = 5.0;

// The text of a training's record file, and its course: no two trainings share it.
QString trainingText(int station, int training) {
    return QStringLiteral("station %1 training %2").arg(station).arg(training);
}

// The even trainings of every station are for the same few employees, so that the stations
// compete for their record numbers; each odd one is for an employee of its own.
QString employeeOf(int station, int training, int trainings) {
    const int n =
        training % 2 == 0 ? training / 2 * 97 : 1000 + (station * trainings + training) * 7;
    return QString::number(kFirstStaffNo + n % kEmployees);
}

// The station's own record number; the central rows of the employee already hold most of the
// low ones.
int localLevel(int training) {
    return 1 + training;
}

// A station's folder: its working database (a copy of the empty one) with its trainings
// marked for upload, their record files, and its config.ini. Returns the config's path.
QString makeStation(const QString &root, int station, int trainings, const QString &emptyWorking,
                    const QString &central, const QString &shared) {
    const QDir dir(QDir(root).filePath(QStringLiteral("station%1").arg(station)));
    QDir().mkpath(dir.filePath(QStringLiteral("save")));
    QDir().mkpath(dir.filePath(QStringLiteral("pdf")));
    const QString working = dir.filePath(QStringLiteral("train.fdb"));
    if (!QFile::copy(emptyWorking, working))
        throw std::runtime_error("cannot copy the working database to " + working.toStdString());
    QString sql;
    for (int t = 0; t < trainings; ++t) {
        const QString staff = employeeOf(station, t, trainings);
        const QString text = trainingText(station, t);
        sql += QStringLiteral(
                   "insert into TRAINING (STAFFNO, IKEY, DDATE, ACOURSE, ASUBJECT, PROVIDER, "
                   "ALOCATION, NDURATION, ASSESSMENT, EXPIRYDATE, ACOURSETYPE, ILEVEL, USERDEF1) "
                   "values ('%1', %2, '2025-03-03 10:00:00', '%3', '%3', 'Added', 'Plant 2', 45, "
                   "'Yes', '2027-03-03 10:00:00', 'Training', %4, 'Alex Morgan');\n")
                   .arg(staff)
                   .arg(t + 1)
                   .arg(text)
                   .arg(localLevel(t));
        const QString file =
            dir.filePath(QStringLiteral("save/%1/%2.pdf").arg(staff).arg(localLevel(t)));
        QDir().mkpath(QFileInfo(file).path());
        QFile record(file);
        if (!record.open(QIODevice::WriteOnly) || record.write(text.toUtf8()) < 0)
            throw std::runtime_error("cannot write " + file.toStdString());
    }
    dbtools::runSql(working, sql);
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    IniFile ini(config);
    ini.writeString(QStringLiteral("database_local"), QStringLiteral("Employee"), working);
    ini.writeString(QStringLiteral("database_global"), QStringLiteral("Employee"), central);
    ini.writeString(QStringLiteral("pdf"), QStringLiteral("savedir"),
                    dir.filePath(QStringLiteral("save")));
    ini.writeString(QStringLiteral("pdf"), QStringLiteral("globalsavedir"), shared);
    ini.writeString(QStringLiteral("pdf"), QStringLiteral("dir"),
                    dir.filePath(QStringLiteral("pdf")));
    ini.save();
    return config;
}

// What one station process did, from its exit and its "upload" line.
struct StationOutcome {
    bool ready = false;
    bool reported = false;
    bool timedOut = false;
    int exitCode = -1;  // -1: did not end normally
    int reportedExit = -1;
    QString status;
    qint64 startMs = 0, endMs = 0;  // wall clock, ms since the epoch
    int keys = 0;
    qint64 keyNs = 0;
    QString errors;

    bool ok() const {
        return ready && reported && !timedOut && exitCode == 0 && reportedExit == 0 &&
               status == QLatin1String("uploaded");
    }
    qint64 uploadMs() const { return endMs - startMs; }
    double keyMsPerRow() const { return keys > 0 ? keyNs / 1e6 / keys : 0; }
};

struct StationsRun {
    std::vector<StationOutcome> stations;
    qint64 goMs = 0;
    qint64 allEndedMs = 0;
};

void readUploadLine(const QByteArray &line, StationOutcome &outcome) {
    if (!line.startsWith("upload ")) return;
    for (const QByteArray &field : line.trimmed().split(' ')) {
        const int eq = field.indexOf('=');
        if (eq < 0) continue;
        const QByteArray name = field.left(eq), value = field.mid(eq + 1);
        if (name == "start")
            outcome.startMs = value.toLongLong();
        else if (name == "end")
            outcome.endMs = value.toLongLong();
        else if (name == "status")
            outcome.status = QString::fromLatin1(value);
        else if (name == "exit")
            outcome.reportedExit = value.toInt();
        else if (name == "keys")
            outcome.keys = value.toInt();
        else if (name == "keyns")
            outcome.keyNs = value.toLongLong();
    }
    outcome.reported = outcome.startMs > 0 && outcome.endMs >= outcome.startMs;
}

// Starts one station process per config, waits until every one has opened its working database,
// then lets all upload at once and waits for them, within the limits above.
StationsRun runStations(const QStringList &configs) {
    StationsRun run;
    run.stations.resize(size_t(configs.size()));
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QString &config : configs) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(QStringLiteral(PLANTSTATION_PATH), {config});
    }
    const QDeadlineTimer readyBy(kReadyLimitMs);
    for (size_t i = 0; i < processes.size(); ++i) {
        QProcess &process = *processes[i];
        while (!run.stations[i].ready) {
            if (process.canReadLine()) {
                run.stations[i].ready = process.readLine().trimmed() == "ready";
                continue;
            }
            if (process.state() == QProcess::NotRunning || readyBy.hasExpired()) break;
            process.waitForReadyRead(int(std::max<qint64>(1, readyBy.remainingTime())));
        }
    }
    // All written before any is flushed, so that the stations start within a few ms.
    run.goMs = QDateTime::currentMSecsSinceEpoch();
    for (size_t i = 0; i < processes.size(); ++i)
        if (run.stations[i].ready) processes[i]->write("go\n");
    for (size_t i = 0; i < processes.size(); ++i) {
        if (run.stations[i].ready)
            processes[i]->waitForBytesWritten(5000);
        else
            processes[i]->kill();
    }
    const QDeadlineTimer doneBy(kUploadLimitMs);
    for (size_t i = 0; i < processes.size(); ++i) {
        QProcess &process = *processes[i];
        StationOutcome &outcome = run.stations[i];
        if (process.state() != QProcess::NotRunning)
            process.waitForFinished(int(std::max<qint64>(1, doneBy.remainingTime())));
        if (process.state() != QProcess::NotRunning) {
            outcome.timedOut = true;
            process.kill();
            process.waitForFinished(5000);
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit && !outcome.timedOut
                               ? process.exitCode()
                               : -1;
        for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
            readUploadLine(line, outcome);
        outcome.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
        if (process.error() == QProcess::FailedToStart) outcome.errors = process.errorString();
    }
    run.allEndedMs = QDateTime::currentMSecsSinceEpoch();
    return run;
}

// The central side and the shared folder after the plant run, against the trainings sent.
struct Verification {
    int oldRows = 0;
    int newRows = 0;          // rows of the stations' trainings
    int foundOnce = 0;        // trainings sent that are there exactly once
    int wrongEmployee = 0;    // under another staff number than their own
    int distinctNumbers = 0;  // distinct (STAFFNO, ILEVEL) among the new rows
    int numbersOfOld = 0;     // new rows filed under a number an older row of the employee holds
    int distinctKeys = 0;     // distinct IKEY among the new rows
    int keysOfOld = 0;        // new rows with a key an older row holds
    int ownFiles = 0;         // new rows whose record file holds their own text
    int sharedFiles = 0;      // files in the shared folder, whatever their names
    QString error;

    bool ok(int expected) const {
        return error.isEmpty() && oldRows == kRows && newRows == expected &&
               foundOnce == expected && wrongEmployee == 0 && distinctNumbers == expected &&
               numbersOfOld == 0 && distinctKeys == expected && keysOfOld == 0 &&
               ownFiles == expected && sharedFiles == expected;
    }
};

Verification verify(const QString &central, const QString &shared,
                    const QHash<QString, QString> &sent /* text -> staff number */) {
    Verification v;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("check"));
    db.setDatabaseName(central);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.setPassword(QStringLiteral("masterkey"));
    if (!db.open()) {
        v.error = db.lastError().text();
    } else {
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        if (!rows.exec(QStringLiteral("select STAFFNO, IKEY, ILEVEL, ACOURSE from TRAINING")))
            v.error = rows.lastError().text();
        struct Row {
            QString staff, text;
            qint64 key, number;
        };
        QList<Row> added;
        QSet<qint64> oldKeys;
        QSet<QString> oldNumbers;
        while (rows.next()) {
            const Row row{rows.value(0).toString().trimmed(), rows.value(3).toString().trimmed(),
                          rows.value(1).toLongLong(), rows.value(2).toLongLong()};
            if (row.text.startsWith(QLatin1String("station "))) {
                added.append(row);
            } else {
                ++v.oldRows;
                oldKeys.insert(row.key);
                oldNumbers.insert(row.staff + QLatin1Char('/') + QString::number(row.number));
            }
        }
        v.newRows = int(added.size());
        QHash<QString, int> times;
        QSet<qint64> keys;
        QSet<QString> numbers;
        for (const Row &row : added) {
            ++times[row.text];
            if (sent.value(row.text) != row.staff) ++v.wrongEmployee;
            keys.insert(row.key);
            if (oldKeys.contains(row.key)) ++v.keysOfOld;
            const QString number = row.staff + QLatin1Char('/') + QString::number(row.number);
            numbers.insert(number);
            if (oldNumbers.contains(number)) ++v.numbersOfOld;
            QFile file(QDir(shared).filePath(number + QStringLiteral(".pdf")));
            if (file.open(QIODevice::ReadOnly) && file.readAll() == row.text.toUtf8()) ++v.ownFiles;
        }
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            if (times.value(it.key()) == 1) ++v.foundOnce;
        v.distinctKeys = int(keys.size());
        v.distinctNumbers = int(numbers.size());
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    for (QDirIterator it(shared, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++v.sharedFiles;
    return v;
}

void printFailure(int station, const StationOutcome &s) {
    QString why;
    if (!s.ready)
        why = QStringLiteral("never ready");
    else if (s.timedOut)
        why = QStringLiteral("still running after %1 minutes, ended").arg(kUploadLimitMs / 60000);
    else if (!s.reported)
        why = QStringLiteral("no upload line");
    else
        why = QStringLiteral("status %1").arg(s.status);
    std::printf("  station %d failed: %s, exit code %d\n", station, qPrintable(why), s.exitCode);
    if (!s.errors.isEmpty())
        std::printf("    %s\n", qPrintable(QString(s.errors).replace(QLatin1Char('\n'),
                                                                     QStringLiteral("\n    "))));
}

// What the stations' statements are doing while they upload: the engine's monitoring tables
// sampled from a connection of the benchmark's own every few milliseconds, each running
// statement counted by the start of its text, and how often it was waiting for a row lock.
class StatementSampler {
public:
    explicit StatementSampler(const QString &database) : m_database(database) {
        m_thread = std::thread([this] { run(); });
    }
    ~StatementSampler() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void print() const {
        std::vector<std::pair<QString, std::pair<int, int>>> all;
        for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it)
            all.emplace_back(it.key(), it.value());
        std::sort(all.begin(), all.end(),
                  [](const auto &a, const auto &b) { return a.second.first > b.second.first; });
        std::printf(
            "statements running in %d samples of the monitoring tables (running / "
            "of them waiting for a row lock):\n",
            m_samples);
        for (size_t i = 0; i < all.size() && i < 10; ++i)
            std::printf("  %6d / %6d  %s\n", all[i].second.first, all[i].second.second,
                        qPrintable(all[i].first));
    }

private:
    void run() {
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("sampler"));
            db.setDatabaseName(m_database);
            db.setUserName(QStringLiteral("SYSDBA"));
            db.setPassword(QStringLiteral("masterkey"));
            if (db.open()) {
                while (!m_stop) {
                    db.transaction();
                    QSqlQuery query(db);
                    query.setForwardOnly(true);
                    if (query.exec(QStringLiteral(
                            "select cast(substring(s.MON$SQL_TEXT from 1 for 70) as "
                            "varchar(70)), r.MON$RECORD_WAITS from MON$STATEMENTS s join "
                            "MON$RECORD_STATS r on r.MON$STAT_ID = s.MON$STAT_ID where "
                            "s.MON$STATE = 1 and s.MON$ATTACHMENT_ID <> current_connection"))) {
                        ++m_samples;
                        while (query.next()) {
                            auto &seen = m_seen[query.value(0).toString().simplified()];
                            ++seen.first;
                            if (query.value(1).toLongLong() > 0) ++seen.second;
                        }
                    }
                    query.finish();
                    db.commit();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("sampler"));
    }

    QString m_database;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    int m_samples = 0;
    QHash<QString, std::pair<int, int>> m_seen;
};

// A plant's central database holds the descending index on IKEY from its first upload on (the
// program makes it where the account may, as the README asks an administrator to): made here as
// it stands then, so that the run is of a plant at work and not of the one moment the first
// uploads meet a table without it.
QString plantCentral(const QString &host, const QTemporaryDir &folder) {
    const QString central = host + QLatin1Char(':') + makeCentral(folder);
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("index"));
        db.setDatabaseName(central);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setPassword(QStringLiteral("masterkey"));
        if (!db.open()) throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery make(db);
        if (!make.exec(QStringLiteral("create descending index %1 on TRAINING (IKEY)")
                           .arg(QLatin1String(centralsync::kCentralKeyIndex))))
            throw std::runtime_error(make.lastError().text().toStdString());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("index"));
    return central;
}

// Each station's upload, on the common clock from the moment "go" was written.
struct PlantTally {
    int failed = 0, keys = 0, reported = 0;
    qint64 keyNs = 0, firstStart = 0, lastEnd = 0, latestStart = 0, earliestEnd = 0;
    double worstKeyMs = 0;
    int worstStation = -1;
    int overlappingPairs = 0, pairs = 0;
    double keyMs() const { return keys > 0 ? keyNs / 1e6 / keys : 0; }
};

PlantTally tallyStations(const StationsRun &plant, int stations) {
    PlantTally t;
    for (int s = 0; s < stations; ++s) {
        const StationOutcome &o = plant.stations[size_t(s)];
        if (!o.ok()) ++t.failed;
        if (o.reported) {
            std::printf(
                "station %2d: %7lld ms, from +%lld to +%lld ms, %s, exit %d, %d keys, key "
                "step %.2f ms per row\n",
                s, static_cast<long long>(o.uploadMs()),
                static_cast<long long>(o.startMs - plant.goMs),
                static_cast<long long>(o.endMs - plant.goMs), qPrintable(o.status), o.exitCode,
                o.keys, o.keyMsPerRow());
            const bool first = t.reported == 0;
            t.firstStart = first ? o.startMs : std::min(t.firstStart, o.startMs);
            t.latestStart = first ? o.startMs : std::max(t.latestStart, o.startMs);
            t.earliestEnd = first ? o.endMs : std::min(t.earliestEnd, o.endMs);
            t.lastEnd = first ? o.endMs : std::max(t.lastEnd, o.endMs);
            ++t.reported;
            t.keys += o.keys;
            t.keyNs += o.keyNs;
            if (o.keys > 0 && o.keyMsPerRow() > t.worstKeyMs) {
                t.worstKeyMs = o.keyMsPerRow();
                t.worstStation = s;
            }
        }
        if (!o.ok()) printFailure(s, o);
    }
    for (int a = 0; a < stations; ++a)
        for (int b = a + 1; b < stations; ++b) {
            const StationOutcome &x = plant.stations[size_t(a)], &y = plant.stations[size_t(b)];
            if (!x.reported || !y.reported) continue;
            ++t.pairs;
            if (x.startMs < y.endMs && y.startMs < x.endMs) ++t.overlappingPairs;
        }
    return t;
}

void printPlantFigures(const StationsRun &plant, const PlantTally &t, const StationOutcome &alone,
                       const Verification &check, int stations, int trainings, bool overlapped) {
    std::printf("\nplant: %d stations x %d trainings, central TRAINING of %d rows, %d employees\n",
                stations, trainings, kRows, kEmployees);
    std::printf(
        "wall time, first upload start to last upload end: %lld ms (go to every station "
        "ended: %lld ms)\n",
        static_cast<long long>(t.lastEnd - t.firstStart),
        static_cast<long long>(plant.allEndedMs - plant.goMs));
    std::printf("failed stations: %d of %d\n", t.failed, stations);
    std::printf(
        "uploads overlapped: %s; all %d uploading at once from +%lld to +%lld ms; %d of "
        "%d pairs overlapping\n",
        overlapped ? "yes" : "NO", stations, static_cast<long long>(t.latestStart - plant.goMs),
        static_cast<long long>(t.earliestEnd - plant.goMs), t.overlappingPairs, t.pairs);
    std::printf(
        "key step: %.3f ms per row over all stations (%d keys, %.1f ms in all); worst "
        "station average %.3f ms (station %d)\n",
        t.keyMs(), t.keys, t.keyNs / 1e6, t.worstKeyMs, t.worstStation);
    if (alone.ok())
        std::printf(
            "baseline, one station alone on the same central database: upload %lld ms, "
            "key step %.3f ms per row (%d keys); %d stations one after another would "
            "take about %lld ms\n",
            static_cast<long long>(alone.uploadMs()), alone.keyMsPerRow(), alone.keys, stations,
            static_cast<long long>(alone.uploadMs()) * stations);
    else
        printFailure(stations, alone);
    std::printf(
        "central rows: %d older rows (of %d), %d new rows (of %d sent), %d trainings "
        "there exactly once, %d under another employee\n",
        check.oldRows, kRows, check.newRows, stations * trainings, check.foundOnce,
        check.wrongEmployee);
    std::printf(
        "record numbers: %d distinct (STAFFNO, ILEVEL) among the new rows, %d held by an "
        "older row too; keys: %d distinct, %d held by an older row too\n",
        check.distinctNumbers, check.numbersOfOld, check.distinctKeys, check.keysOfOld);
    std::printf("shared folder: %d files, %d new rows whose record file holds their own text\n",
                check.sharedFiles, check.ownFiles);
    if (!check.error.isEmpty())
        std::printf("the central database could not be read: %s\n", qPrintable(check.error));
}

// Prints the checks and targets of a plant run; true when every one is met.
bool printPlantTargets(const StationsRun &plant, const PlantTally &t, const StationOutcome &alone,
                       bool exactlyOnce, bool overlapped, int stations) {
    const bool noneFailed = t.failed == 0;
    const double keyMs = t.keyMs();
    const bool quick =
        noneFailed && exactlyOnce && overlapped && t.keys > 0 && keyMs <= kKeyStepTargetMs;
    std::printf("check: the uploads of all stations overlapped: %s\n", overlapped ? "yes" : "NO");
    std::printf("check: the baseline station uploaded alone: %s\n", alone.ok() ? "yes" : "NO");
    std::printf("target: 0 failed clients: %s\n", noneFailed ? "met" : "NOT met");
    std::printf("target: every training exactly once with its own file: %s\n",
                exactlyOnce ? "met" : "NOT met");
    std::printf("target: key step <= %.0f ms per row: %.3f ms %s\n", kKeyStepTargetMs, keyMs,
                quick ? "met" : "NOT met");
    // Beside the median station, the slowest; beside the same uploads one after another
    // (the station alone, times the stations), all of them at once.
    std::vector<double> uploads;
    for (const StationOutcome &o : plant.stations)
        if (o.reported) uploads.push_back(double(o.uploadMs()));
    const double medianMs = uploads.empty() ? 0 : median(uploads);
    const double slowestMs =
        uploads.empty() ? 0 : *std::max_element(uploads.begin(), uploads.end());
    const double sequentialMs = double(alone.uploadMs()) * stations;
    const qint64 wallMs = t.lastEnd - t.firstStart;
    const double together = sequentialMs > 0 ? double(wallMs) / sequentialMs : 0;
    std::printf(
        "slowest station %.0f ms, median station %.0f ms; all together %lld ms, one after "
        "another %.0f ms (ratio %.3f)\n",
        slowestMs, medianMs, static_cast<long long>(wallMs), sequentialMs, together);
    const bool correct = noneFailed && exactlyOnce && overlapped && alone.ok();
    const bool worstKeyOk = correct && t.worstKeyMs <= 2.0;
    const bool evenOk = correct && medianMs > 0 && slowestMs <= 2 * medianMs;
    const bool togetherOk = correct && together > 0 && together <= 0.35;
    std::printf("target: worst station's key step <= 2 ms per row: %.3f ms %s\n", t.worstKeyMs,
                worstKeyOk ? "met" : "NOT met");
    std::printf("target: slowest station at most 2x the median: %.2fx %s\n",
                medianMs > 0 ? slowestMs / medianMs : 0.0, evenOk ? "met" : "NOT met");
    std::printf("target: all together at most 0.35 of the uploads one after another: %.3f %s\n",
                together, togetherOk ? "met" : "NOT met");
    return correct && quick && worstKeyOk && evenOk && togetherOk;
}

int plantRun(const QString &host, int stations, int trainings) {
    QTemporaryDir folder;
    setProgramFolder(folder.path());
    const QString central = plantCentral(host, folder);
    const QString shared = folder.filePath(QStringLiteral("globalsave"));
    QDir().mkpath(shared);
    const QString emptyWorking = folder.filePath(QStringLiteral("empty.fdb"));
    dbtools::createDatabase(emptyWorking, dbtools::Kind::Working);
    std::printf("Making %d stations of %d marked trainings each...\n", stations + 1, trainings);
    std::fflush(stdout);
    QStringList configs;
    QHash<QString, QString> sent;
    for (int s = 0; s < stations; ++s) {
        configs.append(makeStation(folder.path(), s, trainings, emptyWorking, central, shared));
        for (int t = 0; t < trainings; ++t)
            sent.insert(trainingText(s, t), employeeOf(s, t, trainings));
    }
    // The baseline: one more station, uploading alone after the plant.
    const QString aloneConfig =
        makeStation(folder.path(), stations, trainings, emptyWorking, central, shared);

    std::printf("%d stations upload %d trainings each at once into %s...\n", stations, trainings,
                qPrintable(central));
    std::fflush(stdout);
    StationsRun plant;
    {
        StatementSampler sampler(central);
        plant = runStations(configs);
        sampler.stop();
        sampler.print();
    }
    const Verification check = verify(central, shared, sent);

    std::printf("Station %d uploads %d trainings alone into the same central database...\n",
                stations, trainings);
    std::fflush(stdout);
    const StationsRun aloneRun = runStations({aloneConfig});
    const StationOutcome &alone = aloneRun.stations.front();

    const PlantTally tally = tallyStations(plant, stations);
    // Every upload still running when the last one started: all were at it at once.
    const bool overlapped = tally.reported == stations && tally.latestStart < tally.earliestEnd;
    printPlantFigures(plant, tally, alone, check, stations, trainings, overlapped);
    const bool exactlyOnce = check.ok(stations * trainings);
    return printPlantTargets(plant, tally, alone, exactlyOnce, overlapped, stations) ? 0 : 1;
}

void plantTargetsNotMet() {
    std::printf("target: 0 failed clients: NOT met\n");
    std::printf("target: every training exactly once with its own file: NOT met\n");
    std::printf("target: key step <= %.0f ms per row: NOT met\n", kKeyStepTargetMs);
}

}  // namespace

int main(int argc, char *argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each line as it is made: a long run shows how far it got.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    loadTimeZoneOnce();
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const bool plant = arguments.size() > 1 && arguments[1] == QLatin1String("--plant");
    const bool sized = arguments.size() == 3 && arguments[1] == QLatin1String("--rows");
    int stations = kDefaultStations, trainings = kDefaultTrainings;
    bool valid = arguments.size() == 1 || sized || (plant && arguments.size() <= 4);
    if (valid && sized) {
        kRows = arguments[2].toInt(&valid);
        valid &= kRows >= 20000 && kRows <= 20000000;
        kEmployees = std::max(2000, kRows / 60);
    }
    if (valid && plant && arguments.size() > 2) stations = arguments[2].toInt(&valid);
    if (valid && plant && arguments.size() > 3) trainings = arguments[3].toInt(&valid);
    if (!valid || stations < 2 || stations > 200 || trainings < 1 || trainings > 1000) {
        std::fprintf(stderr,
                     "usage: bench_sync [--rows N (20000-20000000) | --plant [stations 2-200] "
                     "[trainings 1-1000]]\n");
        return 2;
    }
    const QString host = qEnvironmentVariable("QUILLET_TEST_SERVER");
    if (host.isEmpty()) {
        std::printf("QUILLET_TEST_SERVER names no Firebird server (scripts/bench starts one)\n");
        plant ? plantTargetsNotMet() : refreshTargetsNotMet();
        return 1;
    }
    // A run that stops reports every target it had not reported yet (they are printed last).
    try {
        return plant ? plantRun(host, stations, trainings) : refreshRun(host);
    } catch (const std::exception &error) {
        std::printf("the run stopped: %s\n", error.what());
        plant ? plantTargetsNotMet() : refreshTargetsNotMet();
        return 1;
    }
}
