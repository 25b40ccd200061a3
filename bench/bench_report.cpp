// The training matrix report ("Run Report": subject columns, employee rows, every cell, both
// lists) on 2,000 current employees, 60 subjects and 120,000 training rows in an embedded
// working database. Against, in the same run: the same report looking each cell up with its own
// single-row query, and one plain full read of the TRAINING table. Both reports must agree cell
// by cell, colour by colour and line by line.
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app/columngrid.h"
#include "app/inifile.h"
#include "app/timezone.h"
#include "app/uglobal.h"
#include "benchtiming.h"
#include "data/dMain.h"
#include "dbtools/dbcreate.h"
#include "report/fmatrix.h"
#include "report/matrixqueries.h"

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
    // The report as the program runs it: every qualifying row read once.
    const double reportMs = medianMs([&] { form.cmdFinishClick(); }, 3);
    const Report fast = collect(form);
    if (app.arguments().contains(QStringLiteral("--report-only"))) {
        // For profiling the report alone: no baselines, no targets.
        std::printf("Run Report, every row read once: %.1f ms (median of 3)\n", reportMs);
        return 0;
    }

    // One plain full read of the table, every column of every row.
    const double readMs = medianMs(
        [] {
            QSqlQuery read(QSqlDatabase::database(gsConnection));
            read.setForwardOnly(true);
            read.exec(QStringLiteral("select * from TRAINING"));
            const int columns = read.record().count();
            qint64 values = 0;
            while (read.next())
                for (int c = 0; c < columns; ++c) values += read.value(c).isNull() ? 0 : 1;
            if (values == 0) std::printf("nothing read\n");
        },
        3);

    // The same report with one single-row query per cell; slow, so timed once.
    form.lookupFactory = [] { return std::make_unique<QueryPerCellLookup>(); };
    std::printf("Running the report with one query per cell...\n");
    std::fflush(stdout);
    const double perCellMs = timeOnce([&] { form.cmdFinishClick(); });
    const Report slow = collect(form);

    const bool same = fast.lines == slow.lines && fast.colours == slow.colours;
    const double speedup = perCellMs / reportMs;
    const double againstRead = reportMs / readMs;
    std::printf(
        "matrix: %d employees x %d subjects, %d cells filled; breakdown %d lines, "
        "expired %d lines\n",
        form.grdEmp->rowCount() - 1, form.grdEmp->colCount() - TfrmMatrix::kLeadingColumns,
        fast.cells, form.grdBreakdown->rowCount() - 1, form.grdExpire->rowCount() - 1);
    std::printf("Run Report, every row read once:   %9.1f ms (median of 3)\n", reportMs);
    std::printf("Run Report, one query per cell:    %9.1f ms (once)\n", perCellMs);
    std::printf("plain full read of TRAINING:       %9.1f ms (median of 3)\n", readMs);
    std::printf("both reports identical: %s\n", same ? "yes" : "NO");
    std::printf("target: at least 20x faster than one query per cell: %.1fx %s\n", speedup,
                speedup >= 20 ? "met" : "NOT met");
    std::printf("target: within 3x of one full read of TRAINING: %.2fx %s\n", againstRead,
                againstRead <= 3 ? "met" : "NOT met");
    std::printf("target: identical results: %s\n", same ? "met" : "NOT met");
    return speedup >= 20 && againstRead <= 3 && same ? 0 : 1;
}
