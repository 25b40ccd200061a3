// The training matrix report ("Run Report": subject columns, employee rows, every cell, the
// breakdown and expired lists) on an embedded working database of a given size (by default
// 2,000 current employees, 60 subjects and 120,000 trainings; --employees N --subjects M
// --trainings T for others). Against, in the same run and in turns: the engine's own GROUP BY
// of the latest date per employee and subject, run through the Firebird client in this
// process; one plain full read of TRAINING through Qt's driver and one through the client
// directly; and, once, the same report looking each cell up with its own single-row query.
// Both reports must agree cell by cell, colour by colour and line by line, have the shape the
// data gives, and a sample of cells must match the table as a query of the benchmark's own
// reads it. Also: the peak memory the report adds, and what opening the Report window reads.
//
// The generated database is kept between runs in a folder named by the sizes (under
// $QUILLET_BENCH_CACHE, else quillet-bench in the temporary folder), as the large sizes take
// a while to make.
#include <malloc.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "benchtiming.h"
#include "core/inifile.h"
#include "core/timezone.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/directreader.h"
#include "data/sqlrun.h"
#include "dbtools/dbcreate.h"
#include "report/fmatrix.h"
#include "report/matrixqueries.h"
#include "widgets/columngrid.h"

namespace {

struct Sizes {
    int employees = 2000;
    int subjects = 60;
    int trainings = 120000;
};

// The trainings that count for a cell, as one query per cell selects them.
constexpr char kCounted[] =
    "(upper(ASSESSMENT) = 'YES' or ((upper(ASSESSMENT) = 'NO' or ACOURSETYPE = 'External') "
    "and ASUBJECT not starting with 'A '))";

// Employees and trainings through the client directly, in one transaction.
void fill(const QString &path, const Sizes &sizes) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("fill"));
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    if (!db.open()) throw std::runtime_error(db.lastError().text().toStdString());
    db = QSqlDatabase();
    {
        DirectTransaction transaction(QStringLiteral("fill"), DirectTransaction::Mode::Write);
        DirectQuery employee(transaction);
        employee.prepare(QStringLiteral("insert into MASTER values (?, ?, ?, ?, ?, ?)"));
        QRandomGenerator random(2026);
        const QStringList sectors = {"Boning", "Kill", "Packing", "Offal", "Dispatch"};
        for (int e = 0; e < sizes.employees; ++e) {
            employee.bindText(0, QString::number(10000 + e));
            employee.bindText(1, QStringLiteral("Forename%1").arg(e));
            employee.bindText(
                2,
                QStringLiteral("Surname%1").arg(random.bounded(100000), 5, 10, QLatin1Char('0')));
            employee.bindText(3, QStringLiteral("Current"));
            employee.bindText(4, sectors[e % sectors.size()]);
            employee.bindText(5, QStringLiteral("Operative"));
            employee.exec();
        }
        DirectQuery training(transaction);
        training.prepare(QStringLiteral(
            "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, EXPIRYDATE, ACOURSETYPE, "
            "ASSESSMENT, ACOURSE, PROVIDER) values (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        const QStringList stages = {"First", "Refresher", "Training", "External"};
        const QStringList assessments = {"Yes", "Yes", "Yes", "YES", "No", ""};
        const qint64 start =
            (QDate(2023, 1, 1).toJulianDay() - QDate(1899, 12, 30).toJulianDay()) * 86400000 +
            9 * 3600000;
        QStringList subjects;
        for (int s = 0; s < sizes.subjects; ++s)
            subjects.append(QStringLiteral("Procedure %1").arg(s));
        for (int t = 0; t < sizes.trainings; ++t) {
            const qint64 day = random.bounded(1400);
            const int stage = random.bounded(stages.size());
            const QString &subject = subjects[random.bounded(sizes.subjects)];
            training.bindText(0, QString::number(10000 + random.bounded(sizes.employees)));
            training.bindInt64(1, t + 1);
            training.bindTimestamp(2, EngineTimestamp::fromWallMs(start + day * 86400000));
            training.bindText(3, subject);
            if (random.bounded(20) == 0)
                training.bindNull(4);
            else
                training.bindTimestamp(4, EngineTimestamp::fromWallMs(
                                              start + (day + (stage == 0 ? 28 : 730)) * 86400000));
            training.bindText(5, stages[stage]);
            training.bindText(6, assessments[random.bounded(assessments.size())]);
            training.bindText(7, subject);
            training.bindText(8, QStringLiteral("Added"));
            training.exec();
        }
        transaction.commit();
    }
    closeConnection(QStringLiteral("fill"));
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

// The working database of these sizes, made once and kept.
QString workingDatabase(const Sizes &sizes) {
    const QString root = qEnvironmentVariableIsSet("QUILLET_BENCH_CACHE")
                             ? qEnvironmentVariable("QUILLET_BENCH_CACHE")
                             : QDir::temp().filePath(QStringLiteral("quillet-bench"));
    const QString folder = QDir(root).filePath(QStringLiteral("report-e%1-s%2-t%3")
                                                   .arg(sizes.employees)
                                                   .arg(sizes.subjects)
                                                   .arg(sizes.trainings));
    const QString path = QDir(folder).filePath(QStringLiteral("train.fdb"));
    const QString ready = QDir(folder).filePath(QStringLiteral("ready"));
    if (QFile::exists(ready) && QFile::exists(path)) {
        std::printf("Working database kept from an earlier run: %s\n", qPrintable(path));
        return path;
    }
    std::printf("Making the working database: %d employees, %d subjects, %d trainings...\n",
                sizes.employees, sizes.subjects, sizes.trainings);
    std::fflush(stdout);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QElapsedTimer timer;
    timer.start();
    dbtools::createDatabase(path, dbtools::Kind::Working);
    fill(path, sizes);
    QFile marker(ready);
    marker.open(QIODevice::WriteOnly);
    std::printf("made in %.1f s: %s\n", timer.elapsed() / 1000.0, qPrintable(path));
    return path;
}

// Resident memory of this process, now and at its peak since the last reset, in bytes.
qint64 statusValue(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// The peak growth of resident memory while work runs, in MB. Memory freed before is given
// back to the system first, so that the work's own allocations are counted, not hidden in
// pages an earlier run left behind.
double peakGrowthMb(const std::function<void()> &work) {
    malloc_trim(0);
    resetPeak();
    const qint64 before = statusValue("VmRSS:");
    work();
    return (statusValue("VmHWM:") - before) / 1048576.0;
}

// TRAINING rows this process's working connection has read so far.
qint64 trainingRowsRead() {
    DirectTransaction transaction(gsConnection, DirectTransaction::Mode::ReadCommitted);
    DirectQuery query(transaction);
    query.prepare(QStringLiteral(
        "select coalesce(sum(r.mon$record_seq_reads + r.mon$record_idx_reads), 0) from "
        "mon$table_stats t join mon$record_stats r on r.mon$stat_id = t.mon$record_stat_id "
        "join mon$attachments a on a.mon$stat_id = t.mon$stat_id where a.mon$attachment_id = "
        "current_connection and t.mon$table_name = 'TRAINING'"));
    query.exec();
    return query.next() ? query.int64(0) : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Where two forms' report grids differ, as "grid row column"; empty when in none. The
// matrix's colours are compared as well.
QString firstDifference(const TfrmMatrix &a, const TfrmMatrix &b) {
    const QList<std::pair<const ColumnGrid *, const ColumnGrid *>> grids = {
        {a.grdEmp, b.grdEmp}, {a.grdBreakdown, b.grdBreakdown}, {a.grdExpire, b.grdExpire}};
    const char *names[] = {"matrix", "breakdown", "expired"};
    for (int g = 0; g < grids.size(); ++g) {
        const auto [x, y] = grids[g];
        if (x->rowCount() != y->rowCount() || x->colCount() != y->colCount())
            return QStringLiteral("%1: %2 x %3 against %4 x %5")
                .arg(QLatin1String(names[g]))
                .arg(x->rowCount())
                .arg(x->colCount())
                .arg(y->rowCount())
                .arg(y->colCount());
        for (int r = 0; r < x->rowCount(); ++r)
            for (int c = 0; c < x->colCount(); ++c)
                if (x->cell(c, r) != y->cell(c, r) ||
                    (g == 0 && x->cellColor(c, r) != y->cellColor(c, r)))
                    return QStringLiteral("%1 row %2 column %3: \"%4\" against \"%5\"")
                        .arg(QLatin1String(names[g]))
                        .arg(r)
                        .arg(c)
                        .arg(x->cell(c, r), y->cell(c, r));
    }
    return {};
}

int filledCells(const TfrmMatrix &form) {
    int cells = 0;
    for (int r = 1; r < form.grdEmp->rowCount(); ++r)
        for (int c = TfrmMatrix::kLeadingColumns; c < form.grdEmp->colCount(); ++c)
            cells += form.grdEmp->cell(c, r).isEmpty() ? 0 : 1;
    return cells;
}

// Cells of the matrix checked against the table itself, with a query of their own: the latest
// passed, ended or external (not archived) training of the employee in the subject (letter case
// ignored; on one date the higher number), shown as its expiry, "No Expiry", or, when it ended
// further training, its date. Returns how many of count spread-out cells are wrong.
int wrongSampledCells(const TfrmMatrix &form, int count) {
    QSqlQuery query(QSqlDatabase::database(gsConnection));
    query.prepare(QStringLiteral("select first 1 DDATE, EXPIRYDATE, ASSESSMENT from TRAINING "
                                 "where STAFFNO = ? and upper(ASUBJECT) = upper(?) and %1 "
                                 "order by DDATE desc, IKEY desc")
                      .arg(QLatin1String(kCounted)));
    const ColumnGrid *grid = form.grdEmp;
    const int columns = grid->colCount() - TfrmMatrix::kLeadingColumns;
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        const int row = 1 + int((qint64(i) * 7919) % (grid->rowCount() - 1));
        const int column = TfrmMatrix::kLeadingColumns + (i * 31) % columns;
        query.addBindValue(grid->cell(0, row));
        query.addBindValue(grid->cell(column, 0));
        if (!query.exec()) return count;
        QString expected;
        if (query.next()) {
            const QString assessment = query.value(2).toString().trimmed().toUpper();
            const QVariant expiry = query.value(1);
            const QString format = QStringLiteral("dd/MM/yyyy");
            expected = assessment == QLatin1String("NO") ? query.value(0).toDate().toString(format)
                       : expiry.isNull()                 ? QStringLiteral("No Expiry")
                                                         : expiry.toDate().toString(format);
        }
        if (grid->cell(column, row) != expected) ++wrong;
    }
    query.finish();
    return wrong;
}

const char *metText(bool met) {
    return met ? "met" : "NOT met";
}

Sizes sizesFrom(const QStringList &arguments) {
    Sizes sizes;
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        const int value = arguments[i + 1].toInt();
        if (arguments[i] == QLatin1String("--employees")) sizes.employees = value;
        if (arguments[i] == QLatin1String("--subjects")) sizes.subjects = value;
        if (arguments[i] == QLatin1String("--trainings")) sizes.trainings = value;
    }
    return sizes;
}

// One plain full read of the table, every column of every row, through Qt's driver.
void fullReadQt() {
    QSqlQuery read(QSqlDatabase::database(gsConnection));
    read.setForwardOnly(true);
    read.exec(QStringLiteral("select * from TRAINING"));
    const int columns = read.record().count();
    qint64 values = 0;
    while (read.next())
        for (int c = 0; c < columns; ++c) values += read.value(c).isNull() ? 0 : 1;
    if (values == 0) std::printf("nothing read\n");
}

// The same through the client directly, each value converted to its own type once.
void fullReadDirect() {
    DirectTransaction transaction(gsConnection);
    DirectQuery read(transaction);
    read.prepare(QStringLiteral("select * from TRAINING"));
    read.exec();
    const int columns = read.columnCount();
    qint64 values = 0;
    while (read.next())
        for (int c = 0; c < columns; ++c) {
            if (read.isNull(c)) continue;
            ++values;
            if (read.timestamp(c)) continue;
            values += qint64(read.bytes(c).size()) + read.int64(c);
        }
    if (values == 0) std::printf("nothing read\n");
}

// The latest date of every employee and subject, as a database administrator asks it; gives
// the number of cells.
qint64 groupBy() {
    DirectTransaction transaction(gsConnection);
    DirectQuery read(transaction);
    read.prepare(QStringLiteral("select STAFFNO, upper(ASUBJECT), max(DDATE) from TRAINING "
                                "where %1 group by STAFFNO, upper(ASUBJECT)")
                     .arg(QLatin1String(kCounted)));
    read.exec();
    qint64 cells = 0, bytes = 0;
    while (read.next()) {
        ++cells;
        bytes += qint64(read.bytes(0).size() + read.bytes(1).size());
        if (const auto latest = read.timestamp(2)) bytes += latest->date;
    }
    return cells + (bytes < 0 ? 1 : 0);
}

constexpr int kRounds = 3;
constexpr int kSampled = 300;

struct Figures {
    std::vector<double> reportTimes, groupTimes, qtTimes, directTimes, againstGroup, againstQt;
    qint64 groupedCells = 0;
    double reportPeakMb = 0, readPeakMb = 0;
    double openMs = 0;
    qint64 openRead = 0;
    qint64 offered = 0;
    bool offersSubjects = false;
    double perCellMs = 0;
    QString difference;
    int rows = 0, subjects = 0, cells = 0, breakdown = 0, expired = 0;
    bool shaped = false;
    int sampledWrong = 0;
    bool correct() const { return difference.isEmpty() && shaped && sampledWrong == 0; }
    double speedup() const { return perCellMs / median(reportTimes); }
};

// The report and its baselines in turns, so that a busy machine slows all alike.
void timeRounds(TfrmMatrix &form, Figures &figures) {
    // Warm-up: the database's pages and the program's caches; the subjects are kept for the
    // next window.
    form.cmdFinishClick();
    fullReadQt();
    fullReadDirect();
    figures.groupedCells = groupBy();
    for (int round = 0; round < kRounds; ++round) {
        const double reportMs = timeOnce([&] { form.cmdFinishClick(); });
        const double groupMs = timeOnce([&] { figures.groupedCells = groupBy(); });
        const double qtMs = timeOnce(fullReadQt);
        const double directMs = timeOnce(fullReadDirect);
        figures.reportTimes.push_back(reportMs);
        figures.groupTimes.push_back(groupMs);
        figures.qtTimes.push_back(qtMs);
        figures.directTimes.push_back(directMs);
        figures.againstGroup.push_back(reportMs / groupMs);
        figures.againstQt.push_back(reportMs / qtMs);
    }
}

// Opening the window: what it reads of TRAINING, and whether it offers the subjects the
// trainings hold, as it always did.
void openWindow(Figures &figures) {
    const qint64 readBefore = trainingRowsRead();
    QElapsedTimer opening;
    opening.start();
    auto opened = std::make_unique<TfrmMatrix>();
    figures.openMs = opening.nsecsElapsed() / 1e6;
    figures.openRead = trainingRowsRead() - readBefore;
    QStringList offered;
    for (int r = 1; r < opened->grdSubject->rowCount(); ++r)
        offered.append(opened->grdSubject->cell(1, r));
    figures.offered = offered.size();
    figures.offersSubjects = offered == currentSubjects();
}

// The same report with one query per cell, once, compared cell by cell; the shape the data
// must give, and a sample of cells against the table itself, so that a fault both lookups
// share does not pass.
void checkReport(const TfrmMatrix &fast, const Sizes &sizes, Figures &figures) {
    std::printf("the report with one query per cell...\n");
    std::fflush(stdout);
    TfrmMatrix slow;
    slow.lookupFactory = [] { return std::make_unique<QueryPerCellLookup>(); };
    figures.perCellMs = timeOnce([&] { slow.cmdFinishClick(); });
    figures.difference = firstDifference(fast, slow);
    figures.rows = fast.grdEmp->rowCount() - 1;
    figures.subjects = fast.grdEmp->colCount() - TfrmMatrix::kLeadingColumns;
    figures.cells = filledCells(fast);
    figures.breakdown = fast.grdBreakdown->rowCount() - 1;
    figures.expired = fast.grdExpire->rowCount() - 1;
    figures.shaped = figures.rows == sizes.employees && figures.subjects == sizes.subjects &&
                     figures.cells > 0 && figures.breakdown == figures.cells &&
                     figures.expired > 0 && figures.expired < figures.breakdown &&
                     figures.groupedCells >= figures.cells;
    figures.sampledWrong = wrongSampledCells(fast, kSampled);
}

void printFigures(const Sizes &sizes, const Figures &f) {
    std::printf(
        "sizes: %d employees, %d subjects, %d trainings\n"
        "matrix: %d employees x %d subjects, %d cells filled; breakdown %d lines, expired %d "
        "lines\n",
        sizes.employees, sizes.subjects, sizes.trainings, f.rows, f.subjects, f.cells, f.breakdown,
        f.expired);
    std::printf("Run Report, one pass:                   %9.1f ms (median of %d)\n",
                median(f.reportTimes), kRounds);
    std::printf("engine's GROUP BY, latest date per cell: %9.1f ms (median of %d), %lld cells\n",
                median(f.groupTimes), kRounds, static_cast<long long>(f.groupedCells));
    std::printf("full read of TRAINING through Qt:        %9.1f ms (median of %d)\n",
                median(f.qtTimes), kRounds);
    std::printf("full read of TRAINING, client directly:  %9.1f ms (median of %d)\n",
                median(f.directTimes), kRounds);
    std::printf("Run Report, one query per cell:          %9.1f ms (once)\n", f.perCellMs);
    std::printf(
        "report / GROUP BY %.2fx, / full read through Qt %.2fx, one query per cell "
        "%.1fx slower\n",
        median(f.againstGroup), median(f.againstQt), f.speedup());
    std::printf("peak memory growth: report %.1f MB, full read through Qt %.1f MB\n",
                f.reportPeakMb, f.readPeakMb);
    std::printf(
        "opening the Report window: %.1f ms, %lld TRAINING rows read, %lld subjects "
        "offered, as the trainings hold them: %s\n",
        f.openMs, static_cast<long long>(f.openRead), static_cast<long long>(f.offered),
        f.offersSubjects ? "yes" : "NO");
    std::printf(
        "both reports identical cell for cell: %s; shape as the data gives: %s; "
        "sampled cells wrong: %d of %d\n",
        f.difference.isEmpty()
            ? "yes"
            : qPrintable(QStringLiteral("NO (") + f.difference + QLatin1Char(')')),
        f.shaped ? "yes" : "NO", f.sampledWrong, kSampled);
}

// Prints the target lines; true when every one is met.
bool printTargets(const Figures &f) {
    const bool correct = f.correct();
    const double group = median(f.againstGroup);
    const double qtRatio = median(f.againstQt);
    const bool groupMet = correct && group <= 1.0;
    const bool memoryMet = correct && f.reportPeakMb <= 150;
    const bool openMet = correct && f.openRead == 0 && f.offersSubjects;
    const bool speedMet = correct && f.speedup() >= 10;
    const bool qtMet = correct && qtRatio <= 1.25;
    std::printf(
        "target: correct report (identical to one query per cell, shaped, sampled cells "
        "right): %s\n",
        metText(correct));
    std::printf(
        "target: at most 1.0x the engine's GROUP BY (median of per-round ratios): "
        "%.2fx %s\n",
        group, metText(groupMet));
    std::printf("target: peak memory growth at most 150 MB: %.1f MB %s\n", f.reportPeakMb,
                metText(memoryMet));
    std::printf("target: the Report window opens without reading TRAINING: %s\n", metText(openMet));
    std::printf("target: at least 10x faster than one query per cell: %.1fx %s\n", f.speedup(),
                metText(speedMet));
    std::printf("target: within 1.25x of one full read of TRAINING through Qt: %.2fx %s\n", qtRatio,
                metText(qtMet));
    return correct && groupMet && memoryMet && openMet && speedMet && qtMet;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    loadTimeZoneOnce();  // as the program does at its start
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const Sizes sizes = sizesFrom(arguments);
    if (sizes.employees < 1 || sizes.subjects < 1 || sizes.trainings < 1) {
        std::fprintf(stderr,
                     "usage: bench_report [--employees N] [--subjects M] [--trainings T] "
                     "[--report-only]\n");
        return 2;
    }
    QTemporaryDir folder;
    setProgramFolder(folder.path());
    const QString path = workingDatabase(sizes);
    gsIniFile = folder.filePath(QStringLiteral("config.ini"));
    IniFile::write(gsIniFile, QStringLiteral("database_local"), QStringLiteral("Employee"), path);
    IniFile::write(gsIniFile, QStringLiteral("database"), QStringLiteral("field"),
                   QStringLiteral("JOBTITLE"));
    TdmMain dataModule;
    dataModule.DataModuleCreate();

    auto form = std::make_unique<TfrmMatrix>();
    if (arguments.contains(QStringLiteral("--report-only"))) {
        // For profiling the report alone: no baselines, no targets.
        const double reportMs = medianMs([&] { form->cmdFinishClick(); }, 3);
        std::printf("Run Report, one pass: %.1f ms (median of 3)\n", reportMs);
        return 0;
    }
    Figures figures;
    timeRounds(*form, figures);
    // Memory: what one run adds at its peak on a fresh window, beside one full read.
    form.reset();
    auto fast = std::make_unique<TfrmMatrix>();
    figures.reportPeakMb = peakGrowthMb([&] { fast->cmdFinishClick(); });
    figures.readPeakMb = peakGrowthMb(fullReadQt);
    openWindow(figures);
    checkReport(*fast, sizes, figures);
    printFigures(sizes, figures);
    return printTargets(figures) ? 0 : 1;
}
