// The training matrix report ("Run Report": subject columns, employee rows, every cell, both
// lists) on 2,000 current employees, 60 subjects and 120,000 training rows in an embedded
// working database. Against, in the same run and in turns: the same report looking each cell up
// with its own single-row query, and one plain full read of the TRAINING table. Both reports
// must agree cell by cell, colour by colour and line by line, have the shape the data gives, and
// a sample of cells must match the table as a query of the benchmark's own reads it.
#include <QApplication>
#include <QElapsedTimer>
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
#include "dbtools/dbcreate.h"
#include "report/fmatrix.h"
#include "report/matrixqueries.h"
#include "widgets/columngrid.h"

namespace {

constexpr int kEmployees = 2000;
constexpr int kSubjects = 60;
constexpr int kTrainings = 120000;

void fill(const QString &path) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("fill"));
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    if (!db.open()) throw std::runtime_error(db.lastError().text().toStdString());
    db.transaction();
    QSqlQuery employee(db);
    employee.prepare(QStringLiteral("insert into MASTER values (?, ?, ?, ?, ?, ?)"));
    QRandomGenerator random(2026);
    const QStringList sectors = {"Boning", "Kill", "Packing", "Offal", "Dispatch"};
    for (int e = 0; e < kEmployees; ++e) {
        employee.addBindValue(QString::number(10000 + e));
        employee.addBindValue(QStringLiteral("Forename%1").arg(e));
        employee.addBindValue(
            QStringLiteral("Surname%1").arg(random.bounded(100000), 5, 10, QLatin1Char('0')));
        employee.addBindValue(QStringLiteral("Current"));
        employee.addBindValue(sectors[e % sectors.size()]);
        employee.addBindValue(QStringLiteral("Operative"));
        if (!employee.exec()) throw std::runtime_error(employee.lastError().text().toStdString());
    }
    QSqlQuery training(db);
    training.prepare(QStringLiteral(
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, EXPIRYDATE, ACOURSETYPE, "
        "ASSESSMENT, ACOURSE, PROVIDER) values (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const QStringList stages = {"First", "Refresher", "Training", "External"};
    const QStringList assessments = {"Yes", "Yes", "Yes", "YES", "No", ""};
    const QDate start(2023, 1, 1);
    for (int t = 0; t < kTrainings; ++t) {
        const QDate date = start.addDays(random.bounded(1400));
        const QString stage = stages[random.bounded(stages.size())];
        const QString subject = QStringLiteral("Procedure %1").arg(random.bounded(kSubjects));
        training.addBindValue(QString::number(10000 + random.bounded(kEmployees)));
        training.addBindValue(t + 1);
        training.addBindValue(QDateTime(date, QTime(9, 0)));
        training.addBindValue(subject);
        training.addBindValue(
            random.bounded(20) == 0
                ? QVariant()
                : QVariant(QDateTime(date.addDays(stage == "First" ? 28 : 730), QTime(9, 0))));
        training.addBindValue(stage);
        training.addBindValue(assessments[random.bounded(assessments.size())]);
        training.addBindValue(subject);
        training.addBindValue(QStringLiteral("Added"));
        if (!training.exec()) throw std::runtime_error(training.lastError().text().toStdString());
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

struct Report {
    QList<QStringList> lines;
    QList<QColor> colours;
    int cells = 0;
};

QStringList rowOf(const ColumnGrid *grid, int row) {
    QStringList cells;
    for (int c = 0; c < grid->colCount(); ++c) cells.append(grid->cell(c, row));
    return cells;
}

Report collect(const TfrmMatrix &form) {
    Report report;
    for (const ColumnGrid *grid : {form.grdEmp, form.grdBreakdown, form.grdExpire})
        for (int r = 0; r < grid->rowCount(); ++r) report.lines.append(rowOf(grid, r));
    for (int r = 1; r < form.grdEmp->rowCount(); ++r)
        for (int c = TfrmMatrix::kLeadingColumns; c < form.grdEmp->colCount(); ++c) {
            report.colours.append(form.grdEmp->cellColor(c, r));
            report.cells += form.grdEmp->cell(c, r).isEmpty() ? 0 : 1;
        }
    return report;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Cells of the matrix checked against the table itself, with a query of their own: the latest
// passed, ended or external (not archived) training of the employee in the subject (letter case
// ignored; on one date the higher number), shown as its expiry, "No Expiry", or, when it ended
// further training, its date. Returns how many of count spread-out cells are wrong.
int wrongSampledCells(const TfrmMatrix &form, int count) {
    QSqlQuery query(QSqlDatabase::database(gsConnection));
    query.prepare(QStringLiteral(
        "select first 1 DDATE, EXPIRYDATE, ASSESSMENT from TRAINING where STAFFNO = ? and "
        "upper(ASUBJECT) = upper(?) and (upper(ASSESSMENT) = 'YES' or "
        "((upper(ASSESSMENT) = 'NO' or ACOURSETYPE = 'External') and "
        "ASUBJECT not starting with 'A ')) order by DDATE desc, IKEY desc"));
    const ColumnGrid *grid = form.grdEmp;
    const int columns = grid->colCount() - TfrmMatrix::kLeadingColumns;
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        const int row = 1 + (i * 7919) % (grid->rowCount() - 1);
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
    return wrong;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    loadTimeZoneOnce();  // as the program does at its start
    QApplication app(argc, argv);
    QTemporaryDir folder;
    setProgramFolder(folder.path());
    const QString path = folder.filePath(QStringLiteral("train.fdb"));
    std::printf("Making the working database: %d employees, %d subjects, %d trainings...\n",
                kEmployees, kSubjects, kTrainings);
    std::fflush(stdout);
    dbtools::createDatabase(path, dbtools::Kind::Working);
    fill(path);
    gsIniFile = folder.filePath(QStringLiteral("config.ini"));
    IniFile::write(gsIniFile, QStringLiteral("database_local"), QStringLiteral("Employee"), path);
    IniFile::write(gsIniFile, QStringLiteral("database"), QStringLiteral("field"),
                   QStringLiteral("JOBTITLE"));
    TdmMain dataModule;
    dataModule.DataModuleCreate();

    TfrmMatrix form;
    if (app.arguments().contains(QStringLiteral("--report-only"))) {
        // For profiling the report alone: no baselines, no targets.
        const double reportMs = medianMs([&] { form.cmdFinishClick(); }, 3);
        std::printf("Run Report, every row read once: %.1f ms (median of 3)\n", reportMs);
        return 0;
    }

    // One plain full read of the table, every column of every row.
    const auto fullRead = [] {
        QSqlQuery read(QSqlDatabase::database(gsConnection));
        read.setForwardOnly(true);
        read.exec(QStringLiteral("select * from TRAINING"));
        const int columns = read.record().count();
        qint64 values = 0;
        while (read.next())
            for (int c = 0; c < columns; ++c) values += read.value(c).isNull() ? 0 : 1;
        if (values == 0) std::printf("nothing read\n");
    };
    const auto preloaded = [] { return std::make_unique<PreloadedLookup>(); };
    const auto perCell = [] { return std::make_unique<QueryPerCellLookup>(); };

    // The report, the full read and the report with one query per cell in turns, so that a
    // busy machine slows all alike; every round's two reports are compared.
    constexpr int kRounds = 3;
    std::vector<double> reportTimes, readTimes, perCellTimes, againstRead, speedups;
    bool same = true;
    Report fast;
    form.cmdFinishClick();  // warm-up: the database's pages and the program's caches
    fullRead();
    for (int round = 0; round < kRounds; ++round) {
        form.lookupFactory = preloaded;
        const double reportMs = timeOnce([&] { form.cmdFinishClick(); });
        fast = collect(form);
        const double readMs = timeOnce(fullRead);
        std::printf("round %d: the report with one query per cell...\n", round + 1);
        std::fflush(stdout);
        form.lookupFactory = perCell;
        const double perCellMs = timeOnce([&] { form.cmdFinishClick(); });
        const Report slow = collect(form);
        same = same && fast.lines == slow.lines && fast.colours == slow.colours;
        reportTimes.push_back(reportMs);
        readTimes.push_back(readMs);
        perCellTimes.push_back(perCellMs);
        againstRead.push_back(reportMs / readMs);
        speedups.push_back(perCellMs / reportMs);
    }
    form.lookupFactory = preloaded;
    form.cmdFinishClick();

    // The shape the data must give, and a sample of cells against the table itself, so that a
    // fault both lookups share does not pass.
    const int rows = form.grdEmp->rowCount() - 1;
    const int subjects = form.grdEmp->colCount() - TfrmMatrix::kLeadingColumns;
    const int breakdown = form.grdBreakdown->rowCount() - 1;
    const int expired = form.grdExpire->rowCount() - 1;
    const bool shaped = rows == kEmployees && subjects == kSubjects && fast.cells > rows &&
                        breakdown == fast.cells && expired > 0 && expired < breakdown;
    constexpr int kSampled = 300;
    const int sampledWrong = wrongSampledCells(form, kSampled);

    const double speedup = median(speedups);
    const double ratio = median(againstRead);
    const bool correct = same && shaped && sampledWrong == 0;
    std::printf(
        "matrix: %d employees x %d subjects, %d cells filled; breakdown %d lines, "
        "expired %d lines\n",
        rows, subjects, fast.cells, breakdown, expired);
    std::printf("Run Report, every row read once:   %9.1f ms (median of %d)\n", median(reportTimes),
                kRounds);
    std::printf("Run Report, one query per cell:    %9.1f ms (median of %d)\n",
                median(perCellTimes), kRounds);
    std::printf("plain full read of TRAINING:       %9.1f ms (median of %d)\n", median(readTimes),
                kRounds);
    std::printf(
        "both reports identical in every round: %s; shape as the data gives: %s; "
        "sampled cells wrong: %d of %d\n",
        same ? "yes" : "NO", shaped ? "yes" : "NO", sampledWrong, kSampled);
    std::printf("target: correct report (identical, shaped, sampled cells right): %s\n",
                correct ? "met" : "NOT met");
    std::printf(
        "target: at least 10x faster than one query per cell (median of per-round "
        "ratios): %.1fx %s\n",
        speedup, correct && speedup >= 10 ? "met" : "NOT met");
    std::printf(
        "target: within 1.25x of one full read of TRAINING (median of per-round "
        "ratios): %.2fx %s\n",
        ratio, correct && ratio <= 1.25 ? "met" : "NOT met");
    return correct && speedup >= 10 && ratio <= 1.25 ? 0 : 1;
}
