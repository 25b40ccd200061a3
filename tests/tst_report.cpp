// The training matrix report.
#include <QBarSet>
#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/directreader.h"
#include "data/sqlrun.h"
#include "data/waitlimit.h"
#include "report/expirymail.h"
#include "report/fmatrix.h"
#include "report/matrixqueries.h"
#include "report/reportmodel.h"
#include "samplepdf.h"
#include "samplerows.h"
#include "scriptedui.h"
#include "sideconnection.h"
#include "testfolder.h"
#include "widgets/Progress.h"
#include "widgets/columngrid.h"
#include "widgets/datepicker.h"
#include "widgets/gridexport.h"

namespace {

// A working database with current employees 1001 (Boning) and 1002 (Kill), a former employee
// 1009, and the trainings given; opened by a data module. The clock stands at 02/03/2026 10:00.
struct ReportDb {
    // Members are destroyed in reverse order, so the data module goes before the folder that holds
    // its database file and before the scripted dialogs.
    ScriptedUi ui;
    TestFolder folder;
    std::unique_ptr<TdmMain> dm;

    explicit ReportDb(const QString &trainings, const QString &more = QString()) {
        // The database is filled before the data module exists. The employees' class is written
        // "Current" and "CURRENT" while the settings ask for "current", so letter case must not
        // matter for either to be listed.
        const QString db =
            folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
        dbtools::runSql(
            db, QStringLiteral(
                    "insert into MASTER values ('1001', 'Aoife', 'Dunmore', 'Current', 'Boning', "
                    "'Operator');"
                    "insert into MASTER values ('1002', 'Brian', 'Agnew', 'CURRENT', 'Kill', "
                    "'Supervisor');"
                    "insert into MASTER values ('1009', 'Gone', 'Away', 'Leaver', 'Kill', 'Op');") +
                    trainings + more);
        // JOBTITLE is the column behind "Job Title" and DEPARTMENT the one behind the sector. The
        // file must be in place before the data module below is created.
        folder.writeConfig({{"database_local/Employee", db},
                            {"database/currentclass", "current"},
                            {"database/field", "JOBTITLE"},
                            {"master/dept", "DEPARTMENT"},
                            {"pdf/dir", folder.path("pdf")}});
        QDir().mkpath(folder.path("pdf"));
        dm = std::make_unique<TdmMain>();
        dm->DataModuleCreate();
        gsPdfDir = folder.path("pdf");
    }
};

// cell() takes the column first and then the row. Row 0 holds the headers.
QStringList row(const ColumnGrid *grid, int r) {
    QStringList cells;
    for (int c = 0; c < grid->colCount(); ++c) cells.append(grid->cell(c, r));
    return cells;
}

// Starts at 1 to leave the header row out, so a grid without data gives an empty list.
QList<QStringList> dataRows(const ColumnGrid *grid) {
    QList<QStringList> rows;
    for (int r = 1; r < grid->rowCount(); ++r) rows.append(row(grid, r));
    return rows;
}

QStringList headers(const ColumnGrid *grid) {
    return row(grid, 0);
}

// The entries of a shown menu, a submenu's as "Print: Print Preview, Print Grid".
QStringList menuEntries(const QMenu *menu) {
    // Calls itself for a submenu and joins that menu's entries with commas. Separators and hidden
    // actions are left out, since a person does not see them as entries.
    QStringList entries;
    for (const QAction *action : menu->actions()) {
        if (!action->isVisible() || action->isSeparator()) continue;
        entries.append(action->menu() ? action->text() + QStringLiteral(": ") +
                                            menuEntries(action->menu()).join(QStringLiteral(", "))
                                      : action->text());
    }
    return entries;
}

// Right-clicks the grid of a shown window as a person does and reads the menu that opens,
// then closes it; empty when no menu opens.
QStringList rightClickMenu(ColumnGrid *grid) {
    // The window must be shown, because a widget has no window handle before that. The click goes
    // to the window and not to the grid, so that Qt makes the context menu event out of it as it
    // does for a real mouse.
    QWindow *window = grid->window()->windowHandle();
    // The middle of the grid's viewport, in the window's coordinates.
    const QPoint at = grid->viewport()->mapTo(grid->window(), grid->viewport()->rect().center());
    QTest::mouseClick(window, Qt::RightButton, {}, at);
    QStringList entries;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible()) {
            // The entries are read while the menu is open, so the menu has to open without
            // blocking: this point is reached after the click has returned.
            entries = menuEntries(menu);
            // Closed before the next grid is tried, since an open popup would take the next click
            // for itself.
            menu->close();
        }
    return entries;
}

}  // namespace

// Tests of the report window as a whole run on a ReportDb with a handful of trainings and read the
// grids afterwards. The rules for status, lists, command lines and direct database reads also have
// tests of their own, which need no window.
class TestReport : public QObject {
    Q_OBJECT
private slots:
    void creationFillsListsAndDate();
    void statusOfOneCell_data();
    void statusOfOneCell();
    void latestQualifyingTrainingIsChosen_data();
    void latestQualifyingTrainingIsChosen();
    void subjectsMatchIgnoringCase_data();
    void subjectsMatchIgnoringCase();
    void archivedTrainingsShowNothing();
    void restrictionBoxes_data();
    void restrictionBoxes();
    void viewRestrictionScopesEverything();
    void internalSubjectsFromTheCatalogue();
    void bothLookupsGiveTheSameReport();
    void failedQueryLeavesNoBatchOpen();
    void nothingOnTheFormActsDuringARun();
    void warningsAheadListTheComingExpiries_data();
    void warningsAheadListTheComingExpiries();
    void aheadCountsPerWeek_data();
    void aheadCountsPerWeek();
    void settingsListsShowWholeNames();
    void listsATrainingJoins_data();
    void listsATrainingJoins();
    void cellStatusFollowsItsRules_data();
    void cellStatusFollowsItsRules();
    void mailerCommandLine_data();
    void mailerCommandLine();
    void windowsArgumentSplitting_data();
    void windowsArgumentSplitting();
    void directReadGivesExactValues();
    void directWritesCommitOnTheirOwn();
    void directWriteGivesUpOnAHeldRow();
    void directReadOfALostCentralConnectionGoesOffline_data();
    void directReadOfALostCentralConnectionGoesOffline();
    void directReadAheadServesItsRowsOrItsFailure();
    void onePassSubjectsInTheDatabasesOrder();
    void nextWindowOffersTheSubjectsOfTheLastRun();
    void reportGridsSortAndSaveAsPlainGrids();
};

void TestReport::creationFillsListsAndDate() {
    ReportDb db(
        sampleTraining("1001", 1, "Knife Safety", "2026-01-01", "2027-01-01", "Training", "Yes") +
        sampleTraining("1009", 2, "Leavers Only", "2026-01-01", "2027-01-01", "Training", "Yes") +
        sampleTraining("1002", 3, "Boots", "2026-01-01", "2027-01-01", "Training", "No"));
    TfrmMatrix form;
    // The window is created but not yet shown.
    QCOMPARE(form.windowTitle(), QStringLiteral("Report"));
    // isVisibleTo asks whether a button would appear once the form is shown; isVisible would be
    // false for everything here.
    QVERIFY(!form.cmdOK->isVisibleTo(&form) && !form.cmdCancel->isVisibleTo(&form));
    // Subjects of current employees only (any assessment), sectors of current employees only.
    QCOMPARE(dataRows(form.grdSubject),
             (QList<QStringList>{{"", "Boots", ""}, {"", "Knife Safety", ""}}));
    // The sectors come in alphabetical order, and 1009, who has left, adds nothing to either list.
    QCOMPARE(dataRows(form.grdDept), (QList<QStringList>{{"", "Boning"}, {"", "Kill"}}));
    QCOMPARE(gsMasterDeptField, QStringLiteral("DEPARTMENT"));
    // The report's moment is on the clock's day but at 16:09:36, not at the clock's 10:00. The gap
    // between the two matters in the status tests below.
    QCOMPARE(form.expiryMoment(), QDateTime(QDate(2026, 3, 2), QTime(16, 9, 36)));
    QVERIFY(!form.cbxSubject->isChecked() && !form.cbxDept->isChecked());
    QCOMPARE(form.pgcMain->currentWidget(), form.tbsSet);
    // A person's tick in either list ticks its restriction box.
    form.grdSubject->gridModel()->setData(form.grdSubject->gridModel()->index(0, 0), Qt::Checked,
                                          Qt::CheckStateRole);
    // Index 0 of the model is the first subject, which is row 1 of the grid, as the model does not
    // count the header. The tick in one list must leave the other list's box alone.
    QVERIFY(form.cbxSubject->isChecked());
    QVERIFY(!form.cbxDept->isChecked());
    form.grdDept->gridModel()->setData(form.grdDept->gridModel()->index(1, 0), Qt::Unchecked,
                                       Qt::CheckStateRole);
    // Clearing a line counts as a choice too: the line set to Unchecked still ticks the sector
    // box.
    QVERIFY(form.cbxDept->isChecked());
    // Every grid carries the frame's grid menu; the two check-box lists can also be ticked and
    // cleared at once.
    form.show();
    // The right-clicks below need a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QStringList common = {"Save to Excel", "Save to CSV", "Print: Print Preview, Print Grid"};
    const QList<QPair<QWidget *, ColumnGrid *>> grids = {
        {form.tbsSet, form.grdSubject},   {form.tbsSet, form.grdDept},
        {form.tbsRep, form.grdEmp},       {form.tbsRepBreakdown, form.grdBreakdown},
        {form.TabSheet1, form.grdExpire}, {form.tbsAhead, form.tbsAhead->grdWeek}};
    // Guards the list above: a grid added to the form makes the count differ until it is listed
    // here with its page.
    QCOMPARE(form.findChildren<ColumnGrid *>().size(), grids.size());
    for (const auto &[page, grid] : grids) {
        // A grid can be clicked only while its page is the current one.
        form.pgcMain->setCurrentWidget(page);
        const QStringList expected =
            page == form.tbsSet ? common + QStringList{"Select All", "Deselect All"} : common;
        QCOMPARE(rightClickMenu(grid), expected);
    }
}

// Two moments decide a row. The status in the cell is judged against the clock, 10:00, and the
// expired list against the report date, 16:09:36, so a training can be complete in one and expired
// in the other.
void TestReport::statusOfOneCell_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<int>("colour");  // 24-bit, low byte red; -1 for white
    QTest::addColumn<QString>("expiryColumn");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("expired");
    // The clock stands at 02/03/2026 10:00; the report date is 02/03/2026 16:09:36.
    QTest::newRow("first course held today")
        << sampleTraining("1001", 1, "Knives", "2026-03-02", "2026-03-30 10:00:00", "First", "Yes")
        << "30/03/2026" << 6447871 << "30/03/2026"
        << "First Course Complete" << false;
    // Ended a day before the clock's moment, so it is overdue for both: the cell says "Refresher
    // Needed" and the training is on the expired list.
    QTest::newRow("first course past its expiry")
        << sampleTraining("1001", 1, "Knives", "2026-02-01", "2026-03-01 10:00:00", "First", "Yes")
        << "01/03/2026" << 16777088 << "01/03/2026"
        << "Refresher Needed" << true;
    // The assessment is stored as "YES": letter case does not matter for it. Training in the next
    // row has "yes".
    QTest::newRow("refresher") << sampleTraining("1001", 1, "Knives", "2026-02-01", "2028-02-01",
                                                 "Refresher", "YES")
                               << "01/02/2028" << 33023 << "01/02/2028"
                               << "4 week refresher complete" << false;
    QTest::newRow("training") << sampleTraining("1001", 1, "Knives", "2026-02-01", "2028-02-01",
                                                "Training", "yes")
                              << "01/02/2028" << 8454016 << "01/02/2028"
                              << "2 year refresher complete" << false;
    // Unlike the assessment, the stage is compared exactly. "first" is not "First", so it falls to
    // the case for other stages.
    QTest::newRow("stage compared with its case")
        << sampleTraining("1001", 1, "Knives", "2026-02-01", "2028-02-01", "first", "Yes")
        << "01/02/2028" << 8454016 << "01/02/2028"
        << "2 year refresher complete" << false;
    // 12:00 lies between the two moments: after the clock's 10:00, so the cell still says
    // complete, but before 16:09:36, so the training is already listed as expired.
    QTest::newRow("expires later today, before the report time")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2026-03-02 12:00:00", "First", "Yes")
        << "02/03/2026" << 6447871 << "02/03/2026"
        << "First Course Complete" << true;
    // The report's own moment still counts as expired; the next row, later the same day, does not.
    QTest::newRow("expires at the report time")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2026-03-02 16:09:36", "Refresher",
                          "Yes")
        << "02/03/2026" << 33023 << "02/03/2026"
        << "4 week refresher complete" << true;
    QTest::newRow("expires after the report time")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2026-03-02 17:00:00", "First", "Yes")
        << "02/03/2026" << 6447871 << "02/03/2026"
        << "First Course Complete" << false;
    // The clock stands later the same day: the time of day counts, not only the date.
    QTest::newRow("expired earlier today")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2026-03-02 09:59:59", "First", "Yes")
        << "02/03/2026" << 16777088 << "02/03/2026"
        << "Refresher Needed" << true;
    // At the clock's own moment the training has not yet run out, so the cell says complete,
    // whereas 09:59:59 in the row before needs a refresher.
    QTest::newRow("expires at this very moment")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2026-03-02 10:00:00", "First", "Yes")
        << "02/03/2026" << 6447871 << "02/03/2026"
        << "First Course Complete" << true;
    // Stored times are wall-clock values: one the local clock skips (the test runs in
    // Europe/London) is a date like any other, not a missing one.
    QTest::newRow("expiry in a daylight-saving gap")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2026-03-29 01:15:00", "First", "Yes")
        << "29/03/2026" << 6447871 << "29/03/2026"
        << "First Course Complete" << false;
    // With the assessment "No" the cell shows the training's date, so here it is that date which
    // falls in the skipped hour. The expiry column still shows the stored expiry.
    QTest::newRow("decided in a daylight-saving gap")
        << sampleTraining("1001", 1, "Knives", "2025-03-30 01:30:00", "2027-01-01", "Training",
                          "No")
        << "30/03/2025" << 0xFF00FF << "01/01/2027"
        << "No further training required" << false;
    // Without an expiry the cell says so and stays white, while the breakdown's date column shows
    // the zero date, 30/12/1899.
    QTest::newRow("no expiry") << sampleTraining("1001", 1, "Knives", "2026-02-02", nullptr,
                                                 "External", "Yes")
                               << "No Expiry" << -1 << "30/12/1899"
                               << "No Expiry" << false;
    // A stored zero date is treated like a missing one, with the same texts and no colour.
    QTest::newRow("zero expiry") << sampleTraining("1001", 1, "Knives", "2026-02-02", "1899-12-30",
                                                   "Training", "Yes")
                                 << "No Expiry" << -1 << "30/12/1899"
                                 << "No Expiry" << false;
    // One day below the zero date is a date like others for the cell, long past and so "Refresher
    // Needed", but the expired list asks for a date above zero and leaves it out.
    QTest::newRow("expiry before the zero date")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "1899-12-29", "Training", "Yes")
        << "29/12/1899" << 16777088 << "29/12/1899"
        << "Refresher Needed" << false;
    // No further training: the cell shows the day it was decided, fuchsia, never expired.
    QTest::newRow("no further training")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2027-01-01", "Training", "No")
        << "02/02/2026" << 0xFF00FF << "01/01/2027"
        << "No further training required" << false;
    // The later "no" replaces the earlier expired training altogether: neither its colour nor its
    // place on the expired list remains.
    QTest::newRow("no further training after an expired one")
        << sampleTraining("1001", 1, "Knives", "2025-02-02", "2026-01-01", "First", "Yes") +
               sampleTraining("1001", 2, "Knives", "2026-02-02", "2026-02-03", "Refresher", "no")
        << "02/02/2026" << 0xFF00FF << "03/02/2026"
        << "No further training required" << false;
    // Held elsewhere: entered without an assessment, counted as its stage says.
    QTest::newRow("external, assessment empty")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2027-01-01", "External", "")
        << "01/01/2027" << 8454016 << "01/01/2027"
        << "2 year refresher complete" << false;
    // A null assessment has to give the same as the empty one above.
    QTest::newRow("external, assessment missing")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2027-01-01", "External", nullptr)
        << "01/01/2027" << 8454016 << "01/01/2027"
        << "2 year refresher complete" << false;
    // The stage is not "External" and the assessment is empty, so the training does not count: the
    // cell is empty and white and no list gets a line.
    QTest::newRow("neither passed nor held elsewhere")
        << sampleTraining("1001", 1, "Knives", "2026-02-02", "2027-01-01", "Training", "") << ""
        << -1 << ""
        << "" << false;
}

void TestReport::statusOfOneCell() {
    QFETCH(QString, rows);
    QFETCH(QString, cell);
    QFETCH(int, colour);
    QFETCH(QString, expiryColumn);
    QFETCH(QString, status);
    QFETCH(bool, expired);
    // A second, unrelated row gives the column its subject when the row asked about has none.
    ReportDb db(rows + sampleTraining("1002", 90, "Knives", "2026-01-01", "2026-01-02", "Training",
                                      "Maybe"));
    // The form is made after the database is filled, because it reads its lists on creation.
    TfrmMatrix form;
    // The click runs the whole report before it returns, so the grids can be read straight away.
    form.cmdFinish->click();
    QCOMPARE(form.pgcMain->currentWidget(), form.tbsRep);
    QCOMPARE(headers(form.grdEmp), QStringList({"Emp. Num.", "Forenames", "Surname", "Job Title",
                                                "Department", "Knives"}));
    // Employees of the current class, by surname, with their job title and sector.
    QCOMPARE(form.grdEmp->rowCount(), 3);
    // Brian Agnew comes before Aoife Dunmore, so 1001 stands in row 2 and 1002 in row 1.
    QCOMPARE(row(form.grdEmp, 2).mid(0, 5),
             QStringList({"1001", "Aoife", "Dunmore", "Operator", "Boning"}));
    // Columns 0 to 4 describe the employee, so the first subject is column 5.
    QCOMPARE(form.grdEmp->cell(5, 2), cell);
    // The numbers have red in the low byte. For example 33023 is 0x0080FF: red 255, green 128,
    // blue 0, an orange.
    QCOMPARE(form.grdEmp->cellColor(5, 2), colour < 0 ? QColor(Qt::white) : colorFromBgr(colour));
    QCOMPARE(form.grdEmp->cell(5, 1), QString());  // 1002's only training was not passed
    // A cell without a status adds no line, so both lists keep their header row alone.
    if (status.isEmpty()) {
        QCOMPARE(form.grdBreakdown->rowCount(), 1);
        QCOMPARE(form.grdExpire->rowCount(), 1);
        return;
    }
    QCOMPARE(form.grdBreakdown->rowCount(), 2);
    const QStringList line = row(form.grdBreakdown, 1);
    QCOMPARE(line.mid(0, 6),
             QStringList({"1001", "Aoife", "Dunmore", "Operator", "Boning", "Knives"}));
    // Column 6 is the training's own date. Here it is enough that it reads as a date, also where
    // that date lies in a daylight-saving gap.
    QVERIFY(QDate::fromString(line[6], QStringLiteral("dd/MM/yyyy")).isValid());
    QCOMPARE(line[7], expiryColumn);
    QCOMPARE(line[10], status);
    // One row is the header. A training that is not expired leaves the list at that.
    QCOMPARE(form.grdExpire->rowCount(), expired ? 2 : 1);
    // The expired list repeats the breakdown's line unchanged, column for column.
    if (expired) QCOMPARE(row(form.grdExpire, 1), line);
    // The header text ends in a carriage return and a line feed; exports and comparisons get to
    // see them.
    QCOMPARE(form.grdExpire->cell(5, 0), QStringLiteral("Subject\r\n"));
}

// Among the trainings that count, the latest date decides, then the higher key. The stage texts
// are made up to tell which training the report picked.
void TestReport::latestQualifyingTrainingIsChosen_data() {
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("stage");  // of the training the cell shows; empty for none
    QTest::newRow("latest date wins over a higher key")
        << sampleTraining("1001", 9, "Knives", "2025-01-01", "2028-01-01", "Old", "Yes") +
               sampleTraining("1001", 2, "Knives", "2026-01-01", "2028-01-01", "New", "Yes")
        << "New";
    // Both orders of storing: the key decides, not which row is read last.
    QTest::newRow("same date: the higher key wins")
        << sampleTraining("1001", 3, "Knives", "2026-01-01", "2028-01-01", "Lower", "Yes") +
               sampleTraining("1001", 7, "Knives", "2026-01-01", "2028-01-01", "Higher", "Yes")
        << "Higher";
    // The time of day belongs to the date: 15:00 with key 2 beats 08:00 with key 9.
    QTest::newRow("same day: the later time wins over a higher key")
        << sampleTraining("1001", 9, "Knives", "2026-01-01 08:00:00", "2028-01-01", "Morning",
                          "Yes") +
               sampleTraining("1001", 2, "Knives", "2026-01-01 15:00:00", "2028-01-01", "Afternoon",
                              "Yes")
        << "Afternoon";
    QTest::newRow("same date, higher key stored first")
        << sampleTraining("1001", 9, "Knives", "2026-01-01", "2028-01-01", "Higher", "Yes") +
               sampleTraining("1001", 4, "Knives", "2026-01-01", "2028-01-01", "Lower", "Yes")
        << "Higher";
    // A later decision that no further training is needed is the latest word on the subject;
    // a later training neither passed nor held elsewhere is not.
    QTest::newRow("a later No stands over an earlier Yes")
        << sampleTraining("1001", 3, "Knives", "2025-01-01", "2028-01-01", "Qualified", "Yes") +
               sampleTraining("1001", 4, "Knives", "2026-01-01", "2028-01-01", "NoFurther", "No")
        << "NoFurther";
    // "Failed" is neither a pass nor a "No", and the stage is not "External", so the older
    // training stays the one that counts.
    QTest::newRow("a later failed one does not hide an earlier Yes")
        << sampleTraining("1001", 3, "Knives", "2025-01-01", "2028-01-01", "Qualified", "Yes") +
               sampleTraining("1001", 4, "Knives", "2026-01-01", "2028-01-01", "NotIt", "Failed")
        << "Qualified";
    // "KNIVES" with two trailing blanks belongs to the column "Knives": case and trailing blanks
    // are set aside when subjects are compared.
    QTest::newRow("subject in other case and with trailing blanks")
        << sampleTraining("1001", 3, "KNIVES  ", "2026-01-01", "2028-01-01", "Folded", "Yes")
        << "Folded";
    // The missing date loses even against 2020 and in spite of its higher key, 8 against 2.
    QTest::newRow("a training without a date is the oldest")
        << sampleTraining("1001", 8, "Knives", nullptr, "2028-01-01", "Undated", "Yes") +
               sampleTraining("1001", 2, "Knives", "2020-01-01", "2028-01-01", "Dated", "Yes")
        << "Dated";
    // 1001 has no training at all here, so no line with that staff number may appear.
    QTest::newRow("another employee's training is not his")
        << sampleTraining("1002", 3, "Knives", "2026-01-01", "2028-01-01", "Theirs", "Yes") << "";
}

void TestReport::latestQualifyingTrainingIsChosen() {
    QFETCH(QString, rows);
    QFETCH(QString, stage);
    // The extra row belongs to 1002 and is read past below, where lines of 1001 alone are
    // collected.
    ReportDb db(rows + sampleTraining("1002", 99, "Knives", "2026-01-01", "2026-01-02", "x", "No"));
    // Runs the case with the form's own lookup and then with one query per cell. Both have to
    // choose the same training.
    for (bool perCell : {false, true}) {
        TfrmMatrix form;
        // Set before the run, which takes its lookup from this factory.
        if (perCell) form.lookupFactory = [] { return std::make_unique<QueryPerCellLookup>(); };
        form.cbxSubject->setChecked(true);
        // The list is emptied and given one ticked line, so the column is headed "Knives" however
        // the trainings spell their subject.
        form.grdSubject->clearRows();
        const int subject = form.grdSubject->addRow();
        form.grdSubject->setCell(0, subject, QStringLiteral("Y"));
        form.grdSubject->setCell(1, subject, QStringLiteral("Knives"));
        form.cmdFinish->click();
        QStringList shown;
        // Column 8 of the breakdown is the stage.
        for (const QStringList &line : dataRows(form.grdBreakdown))
            if (line[0] == QLatin1String("1001")) shown.append(line[8]);
        QCOMPARE(shown, stage.isEmpty() ? QStringList() : QStringList{stage});
    }
}

// The stored subject and the one asked for differ in letter case beyond ASCII. The last row drops
// the accents and must not match.
void TestReport::subjectsMatchIgnoringCase_data() {
    QTest::addColumn<QString>("stored");  // the training's subject
    QTest::addColumn<QString>("column");  // the subject the report asks for
    QTest::addColumn<bool>("matches");
    QTest::newRow("accented, stored in capitals") << "SÉCURITÉ"
                                                  << "sécurité" << true;
    QTest::newRow("accented, asked in capitals") << "sécurité"
                                                 << "SÉCURITÉ" << true;
    QTest::newRow("letters beyond the accents") << "Ærø Øl"
                                                << "æRØ øL" << true;
    // Letter case is ignored, accents are not.
    QTest::newRow("without the accents") << "securite"
                                         << "SÉCURITÉ" << false;
}

void TestReport::subjectsMatchIgnoringCase() {
    QFETCH(QString, stored);
    QFETCH(QString, column);
    QFETCH(bool, matches);
    // Passed on as UTF-8, so the accented letters reach the database as written in the row.
    ReportDb db(sampleTraining("1001", 1, stored.toUtf8().constData(), "2026-01-01", "2028-01-01",
                               "Training", "Yes"));
    for (bool perCell : {false, true}) {
        TfrmMatrix form;
        if (perCell) form.lookupFactory = [] { return std::make_unique<QueryPerCellLookup>(); };
        // The subject is typed into the list by hand, so that the spelling asked for can differ
        // from the stored one.
        form.cbxSubject->setChecked(true);
        form.grdSubject->clearRows();
        const int subject = form.grdSubject->addRow();
        form.grdSubject->setCell(0, subject, QStringLiteral("Y"));
        form.grdSubject->setCell(1, subject, column);
        form.cmdFinish->click();
        // The column is headed with the text that was asked for, whether or not a training matches
        // it.
        QCOMPARE(headers(form.grdEmp).mid(5), QStringList{column});
        // A match shows the expiry date in the cell of 1001, row 2; without one the cell is empty.
        QCOMPARE(form.grdEmp->cell(5, 2), matches ? QStringLiteral("01/01/2028") : QString());
        // The breakdown names the training's own subject.
        QCOMPARE(dataRows(form.grdBreakdown).value(0).value(5), matches ? stored : QString());
    }
}

void TestReport::archivedTrainingsShowNothing() {
    // Archiving sets the assessment to "No" and prefixes the subject: no status, not even
    // "No further training required", for the training itself or one held elsewhere.
    ReportDb db(
        sampleTraining("1001", 1, "A Knives", "2026-01-01", "2028-01-01", "First", "No") +
        sampleTraining("1001", 2, "A Forklift", "2026-01-01", "2028-01-01", "External", "No"));
    for (bool perCell : {false, true}) {
        TfrmMatrix form;
        if (perCell) form.lookupFactory = [] { return std::make_unique<QueryPerCellLookup>(); };
        // No restriction is set, so whatever columns the subjects give are in the report, and
        // still neither list may get a line.
        form.cmdFinish->click();
        QCOMPARE(dataRows(form.grdBreakdown), QList<QStringList>());
        QCOMPARE(dataRows(form.grdExpire), QList<QStringList>());
    }
}

// A box that is ticked while nothing in its list is ticked restricts to nothing; it does not mean
// "no restriction". A tick in a list has no effect while its box is clear.
void TestReport::restrictionBoxes_data() {
    QTest::addColumn<bool>("bySubject");
    QTest::addColumn<QStringList>("subjectsTicked");
    QTest::addColumn<bool>("bySector");
    QTest::addColumn<QStringList>("sectorsTicked");
    QTest::addColumn<QStringList>("columns");    // subject columns
    QTest::addColumn<QStringList>("employees");  // staff numbers
    QTest::newRow("no restriction")
        << false << QStringList() << false << QStringList() << QStringList{"Boots", "Knives"}
        << QStringList{"1002", "1001"};
    // No subject columns are left, but the employees are still listed.
    QTest::newRow("subjects: none ticked") << true << QStringList() << false << QStringList()
                                           << QStringList() << QStringList{"1002", "1001"};
    QTest::newRow("subjects: one ticked") << true << QStringList{"Knives"} << false << QStringList()
                                          << QStringList{"Knives"} << QStringList{"1002", "1001"};
    // The other way round: the columns stay and the employees go.
    QTest::newRow("sectors: none ticked") << false << QStringList() << true << QStringList()
                                          << QStringList{"Boots", "Knives"} << QStringList();
    QTest::newRow("sectors: one ticked") << false << QStringList() << true << QStringList{"Kill"}
                                         << QStringList{"Boots", "Knives"} << QStringList{"1002"};
    // The list's text as a caller may have written it: the employee's sector is "Kill".
    QTest::newRow("sectors: ticked in other letter case")
        << false << QStringList() << true << QStringList{"kILL"} << QStringList{"Boots", "Knives"}
        << QStringList{"1002"};
    // Both lists have ticks, yet the report is the same as in the first row.
    QTest::newRow("ticks without the box count for nothing")
        << false << QStringList{"Knives"} << false << QStringList{"Kill"}
        << QStringList{"Boots", "Knives"} << QStringList{"1002", "1001"};
}

void TestReport::restrictionBoxes() {
    QFETCH(bool, bySubject);
    QFETCH(QStringList, subjectsTicked);
    QFETCH(bool, bySector);
    QFETCH(QStringList, sectorsTicked);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, employees);
    ReportDb db(sampleTraining("1001", 1, "Knives", "2026-01-01", "2026-02-01", "First", "Yes") +
                sampleTraining("1002", 2, "Boots", "2026-01-01", "2026-02-01", "First", "Yes"));
    TfrmMatrix form;
    // Each line is set to Y or N, so nothing depends on the ticks the form begins with.
    for (int r = 1; r < form.grdSubject->rowCount(); ++r)
        form.grdSubject->setCell(0, r,
                                 subjectsTicked.contains(form.grdSubject->cell(1, r)) ? "Y" : "N");
    for (int r = 1; r < form.grdDept->rowCount(); ++r) {
        QString ticked;  // spelt as the case gives it
        for (const QString &sector : sectorsTicked)
            if (sector.compare(form.grdDept->cell(1, r), Qt::CaseInsensitive) == 0) ticked = sector;
        // The line's text is replaced by the case's own spelling, such as "kILL", so that the run
        // has to match it to the stored "Kill".
        if (!ticked.isEmpty()) form.grdDept->setCell(1, r, ticked);
        form.grdDept->setCell(0, r, ticked.isEmpty() ? "N" : "Y");
    }
    // The boxes are set after the ticks, so that the ticks cannot leave them other than the row
    // asks for.
    form.cbxSubject->setChecked(bySubject);
    form.cbxDept->setChecked(bySector);
    form.cmdFinish->click();
    QCOMPARE(headers(form.grdEmp).mid(5), columns);
    QStringList listed;
    for (const QStringList &line : dataRows(form.grdEmp)) listed.append(line[0]);
    QCOMPARE(listed, employees);
    // Each filled subject cell stands for one training, so counting the filled cells gives the
    // number of breakdown lines expected for whichever restriction is on.
    int expectedLines = 0;
    for (const QStringList &line : dataRows(form.grdEmp))
        for (int c = 5; c < line.size(); ++c) expectedLines += line[c].isEmpty() ? 0 : 1;
    QCOMPARE(form.grdBreakdown->rowCount() - 1, expectedLines);
    QCOMPARE(form.grdExpire->rowCount() - 1, expectedLines);  // both expired in February
    // Another run with other settings starts from scratch.
    form.cbxSubject->setChecked(false);
    // With both boxes clear the earlier ticks no longer count.
    form.cbxDept->setChecked(false);
    form.cmdFinish->click();
    // Five employee columns and two subjects; the three breakdown rows below are the header and
    // two trainings. Leftovers of the first run would raise either number.
    QCOMPARE(form.grdEmp->colCount(), 7);
    QCOMPARE(form.grdBreakdown->rowCount(), 3);
}

void TestReport::viewRestrictionScopesEverything() {
    ReportDb db(sampleTraining("1001", 1, "Knives", "2026-01-01", "2026-02-01", "First", "Yes") +
                    sampleTraining("1002", 2, "Boots", "2026-01-01", "2026-02-01", "First", "Yes"),
                QStringLiteral("insert into USERS values ('boning', 'QevWork', 'y', 'Dana', "
                               "'Kowal', 'DEPARTMENT', 'Boning', '9');"));
    // The login has to come before the form, which fills its lists on creation. This user sees the
    // employees whose DEPARTMENT is Boning and no others.
    QVERIFY(dmMain->wfSetLogin(QStringLiteral("boning")));
    TfrmMatrix form;
    // Boots and Kill belong to employee 1002, outside the user's view, so they are missing from
    // the lists and not only from the report.
    QCOMPARE(dataRows(form.grdSubject), (QList<QStringList>{{"", "Knives", ""}}));
    QCOMPARE(dataRows(form.grdDept), (QList<QStringList>{{"", "Boning"}}));
    form.cmdFinish->click();
    QCOMPARE(dataRows(form.grdEmp).size(), 1);
    QCOMPARE(form.grdEmp->cell(0, 1), QStringLiteral("1001"));
    // Boots gets no column either.
    QCOMPARE(headers(form.grdEmp).mid(5), QStringList{"Knives"});
}

void TestReport::internalSubjectsFromTheCatalogue() {
    ReportDb db(
        sampleTraining("1001", 1, "Knife Safety", "2026-01-01", "2026-02-01", "First", "Yes"));
    // The text file gets PDF content under a .txt name: the name decides, and it must not be
    // listed.
    for (const char *file : {"b-knife.pdf", "a-knife.pdf", "c-boots.pdf", "notes.txt"})
        writeSamplePdf(QDir(gsPdfDir).filePath(QString::fromLatin1(file)), 1);
    // A folder whose name ends in .pdf must not be taken for a procedure.
    QDir(gsPdfDir).mkdir(QStringLiteral("folder.pdf"));
    // The catalogue lies among the PDFs and gives the course for a file name. c-boots.pdf has no
    // entry in it.
    QFile catalogue(QDir(gsPdfDir).filePath(QStringLiteral("training.ini")));
    QVERIFY(catalogue.open(QIODevice::WriteOnly));
    catalogue.write(
        "[a-knife.pdf]\r\ncourse=Knife Safety\r\n[b-knife.pdf]\r\ncourse=Knife "
        "Safety\r\n");
    catalogue.close();
    TfrmMatrix form;
    form.Button1->click();
    // One line per PDF in order of file name, ticked. Two files with the same course stay two
    // lines, and the file without an entry has an empty subject.
    QCOMPARE(dataRows(form.grdSubject), (QList<QStringList>{{"Y", "Knife Safety", "Internal"},
                                                            {"Y", "Knife Safety", "Internal"},
                                                            {"Y", "", "Internal"}}));
    // The button ticks lines but not the restriction box, so the test ticks it to make the list
    // count.
    QVERIFY(!form.cbxSubject->isChecked());
    form.cbxSubject->setChecked(true);
    form.cmdFinish->click();
    // The repeated subject gives two columns with equal cells, and the empty subject a column that
    // stays empty.
    QCOMPARE(headers(form.grdEmp).mid(5), QStringList({"Knife Safety", "Knife Safety", ""}));
    QCOMPARE(row(form.grdEmp, 2).mid(5), QStringList({"01/02/2026", "01/02/2026", ""}));
    QCOMPARE(form.grdBreakdown->rowCount(), 3);  // one line per cell
}

void TestReport::bothLookupsGiveTheSameReport() {
    // Many shapes at once: ties on the date, case and blanks in subjects, missing dates and
    // expiries, assessments of every kind, employees of other classes.
    QRandomGenerator random(20261215);
    // "A " and "A Knives" are archived (an empty subject and Knives).
    const QStringList subjects = {"Knives",  "KNIVES",  "Boots ", "Forklift",
                                  "Hygiene", "Ladders", "A ",     "A Knives"};
    const QStringList stages = {"First", "Refresher", "Training", "External", "first"};
    const QStringList assessments = {"Yes", "YES", "yes", "No", "", "Yes "};
    // Employees and trainings go into one script, employees first.
    QString sql;
    for (int e = 0; e < 24; ++e)
        sql += QStringLiteral("insert into MASTER values ('%1', 'F%1', 'S%2', '%3', '%4', 'J');")
                   .arg(2000 + e)
                   .arg(random.bounded(8) * 100 + e)  // surnames in a mixed, unique order
                   .arg(e % 5 == 0 ? "Leaver" : "Current")
                   .arg(e % 2 ? "Kill" : "Boning");
    // Keys in shuffled order, so that storing order and key order disagree.
    QList<int> keys;
    // One key for each of the 24 x 14 = 336 trainings.
    for (int k = 1; k <= 24 * 14; ++k) keys.append(k);
    std::shuffle(keys.begin(), keys.end(), random);
    int key = 0;
    for (int e = 0; e < 24; ++e)
        for (int t = 0; t < 14; ++t) {
            // An employee's 14 trainings are spread over 12 possible days, so equal dates are to
            // be expected and the key has to decide.
            const QDate date = QDate(2025, 1, 1).addDays(random.bounded(12) * 30);
            // Of ten kinds, one has no expiry, one the zero date and one a time between the clock
            // and the report's moment. The other seven run for 28 or 730 days from the training.
            const int expiryKind = random.bounded(10);
            const QString expiry =
                expiryKind == 0   ? QString()
                : expiryKind == 1 ? QStringLiteral("1899-12-30")
                : expiryKind == 2
                    ? QStringLiteral("2026-03-02 12:00:00")
                    : date.addDays(random.bounded(2) ? 28 : 730).toString(Qt::ISODate);
            const QByteArray staff = QByteArray::number(2000 + e);
            sql += sampleTraining(
                staff.constData(), keys[key++],
                subjects[random.bounded(subjects.size())].toUtf8().constData(),
                random.bounded(20) ? date.toString(Qt::ISODate).toUtf8().constData() : nullptr,
                expiry.isEmpty() ? nullptr : expiry.toUtf8().constData(),
                stages[random.bounded(stages.size())].toUtf8().constData(),
                assessments[random.bounded(assessments.size())].toUtf8().constData());
        }
    ReportDb db(QString(), sql);
    QVERIFY(onePassReadsTraining());  // the plant's own WIN1252 database takes the one pass
    QList<QList<QStringList>> reports;
    QList<QList<QColor>> colours;
    // One pass keeping the cells in a table per employee, in a hash table, one query per cell.
    for (int kind : {0, 1, 2}) {
        // A new form for each kind, so nothing is carried over from the run before.
        TfrmMatrix form;
        if (kind == 2) form.lookupFactory = [] { return std::make_unique<QueryPerCellLookup>(); };
        // The limit is shared by the whole program. At 1 the run has to use the hash table; the
        // old value is put back right after the click, so that the third run and later tests are
        // not touched by it.
        const size_t largest = CellIndex::largestTable;
        if (kind == 1) CellIndex::largestTable = 1;
        form.cmdFinish->click();
        CellIndex::largestTable = largest;
        // The three grids are strung together, so a difference in the expired list or the
        // breakdown shows as well as one in the cells.
        QList<QStringList> all = dataRows(form.grdEmp);
        all += dataRows(form.grdBreakdown);
        all += dataRows(form.grdExpire);
        reports.append(all);
        // Colours are not part of the texts and are compared on their own, for the subject cells
        // from column 5 on.
        QList<QColor> cells;
        for (int r = 1; r < form.grdEmp->rowCount(); ++r)
            for (int c = 5; c < form.grdEmp->colCount(); ++c)
                cells.append(form.grdEmp->cellColor(c, r));
        colours.append(cells);
    }
    // Without enough lines the comparisons below would agree about next to nothing.
    QVERIFY(reports[0].size() > 100);
    // The query per cell is the yardstick: it asks the database separately for each cell, while
    // the one-pass runs work from what they keep.
    QCOMPARE(reports[0], reports[2]);
    QCOMPARE(colours[0], colours[2]);
    QCOMPARE(reports[1], reports[2]);
    QCOMPARE(colours[1], colours[2]);
}

void TestReport::nothingOnTheFormActsDuringARun() {
    ReportDb db(sampleTraining("1001", 1, "Knives", "2026-01-01", "2026-02-01", "First", "Yes") +
                sampleTraining("1002", 2, "Boots", "2026-01-01", "2026-02-01", "First", "Yes"));
    TfrmMatrix form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Clicks that arrive while the run processes window messages: another run, a sort.
    bool clicked = false;
    // Once the run looks up the first employee's trainings:
    QTimer poll;
    // A timer of 0 ms fires whenever messages are processed, which during the run is the moment a
    // person's click could get in.
    poll.start(0);
    connect(&poll, &QTimer::timeout, &form, [&] {
        // Brian Agnew is first by surname, so his name in the progress message shows that the run
        // has begun on the cells. The flag lets the clicks happen once.
        if (clicked || form.lProgress->lblMessage->text() != QLatin1String("Brian Agnew")) return;
        clicked = true;
        // The page with the button is brought to the front first, so that a hidden page is not the
        // reason why the click does nothing.
        form.pgcMain->setCurrentWidget(form.tbsSet);
        QTest::mouseClick(form.cmdFinish, Qt::LeftButton);
        // A click on the staff number header would sort 1001 before 1002.
        form.pgcMain->setCurrentWidget(form.tbsRep);
        // With the indicator on descending, a click that got through would turn it to ascending
        // and put 1001 on top. The point (5, 5) lies in the first header section.
        form.grdEmp->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
        QTest::mouseClick(form.grdEmp->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(5, 5));
    });
    // Returns when the run has ended, with the timer's clicks behind it.
    form.cmdFinishClick();
    // Had the timer never found its moment, the checks below would pass without having tested a
    // click.
    QVERIFY(clicked);
    QCOMPARE(form.grdBreakdown->rowCount(), 3);                 // one line per training, none twice
    QCOMPARE(form.grdEmp->cell(0, 1), QStringLiteral("1002"));  // still by surname
    // What was shut off for the run must work again afterwards.
    QVERIFY(form.pgcMain->isEnabled() && form.cmdExit->isEnabled());
}

void TestReport::failedQueryLeavesNoBatchOpen() {
    ReportDb db(sampleTraining("1001", 1, "Knives", "2026-01-01", "2026-02-01", "First", "Yes"));
    TfrmMatrix form;
    form.cmdFinish->click();
    // A first run that succeeds: the header and two employees.
    QCOMPARE(form.grdEmp->rowCount(), 3);
    // The job column named in the settings does not exist: the run reports and stops.
    gsDeptField = QStringLiteral("NOSUCHCOLUMN");
    // gsDeptField holds the name of the job title column, which goes into the text of the run's
    // statement.
    form.cmdFinish->click();
    // The failure reaches the person as exactly one message, and no exception leaves the click.
    QCOMPARE(db.ui.messages.size(), 1);
    QVERIFY2(db.ui.messages[0].text.contains(QStringLiteral("NOSUCHCOLUMN")),
             qPrintable(db.ui.messages[0].text));
    // The grids tell their views of changes again: the batch the run began was ended.
    QSignalSpy told(form.grdEmp->model(), &QAbstractItemModel::headerDataChanged);
    // Changing a header cell has to send headerDataChanged at once. While a batch is open the grid
    // would hold it back, and the count below would stay 0.
    form.grdEmp->setCell(0, 0, QStringLiteral("x"));
    QCOMPARE(told.size(), 1);
    // A setting that is no column name never reaches the statement.
    gsDeptField = QStringLiteral("JOBTITLE from MASTER; --");
    form.cmdFinish->click();
    // The second failure adds one more message; the count includes the first.
    QCOMPARE(db.ui.messages.size(), 2);
    QVERIFY2(db.ui.messages[1].text.contains(QStringLiteral("database")),
             qPrintable(db.ui.messages[1].text));
}

void TestReport::warningsAheadListTheComingExpiries_data() {
    QTest::addColumn<QString>("warndays");      // as written in config.ini; empty: absent
    QTest::addColumn<QStringList>("expiring");  // "staff/subject/expiry" per line
    // The report date is 02/03/2026 16:09:36.
    QTest::newRow("absent") << "" << QStringList();
    // These rows, like an absent setting, switch the warnings off: only a whole number above zero
    // turns them on.
    QTest::newRow("zero") << "0" << QStringList();
    QTest::newRow("below zero") << "-5" << QStringList();
    QTest::newRow("not a number") << "soon" << QStringList();
    // Employees by surname, as the report lists them.
    QTest::newRow("thirty days") << "30"
                                 << QStringList{"1002/Knives/01/04/2026", "1001/Gloves/12/03/2026"};
    // Ten days reach to 12/03/2026 16:09:36. Gloves of 1001, at 08:00 that day, is inside; Knives
    // of 1002 in April is not.
    QTest::newRow("ten days") << "10" << QStringList{"1001/Gloves/12/03/2026"};
}

void TestReport::warningsAheadListTheComingExpiries() {
    QFETCH(QString, warndays);
    QFETCH(QStringList, expiring);
    // Thirty days after the report's moment is 01/04/2026 16:09:36. Knives of 1002 ends at just
    // that second and is in; Boots, one second later, is out. Gloves of 1002 is a "No" and Aprons
    // has no expiry, so neither is warned of.
    ReportDb db(
        sampleTraining("1001", 1, "Knives", "2026-01-01", "2026-03-01 10:00:00", "First", "Yes") +
        sampleTraining("1001", 2, "Boots", "2026-01-01", "2026-03-02 16:09:36", "First", "Yes") +
        sampleTraining("1001", 3, "Gloves", "2026-01-01", "2026-03-12 08:00:00", "First", "Yes") +
        sampleTraining("1002", 4, "Knives", "2025-01-01", "2026-04-01 16:09:36", "Training",
                       "Yes") +
        sampleTraining("1002", 5, "Boots", "2025-01-01", "2026-04-01 16:09:37", "Training", "Yes") +
        sampleTraining("1002", 6, "Gloves", "2026-01-01", "2026-03-05 00:00:00", "First", "No") +
        sampleTraining("1002", 7, "Aprons", "2026-01-01", nullptr, "First", "Yes"));
    // Written before the form is created. For the empty row the setting is left out of the file
    // altogether.
    if (!warndays.isEmpty()) {
        IniFile config(gsIniFile);
        config.writeString(QStringLiteral("report"), QStringLiteral("warndays"), warndays);
        config.save();
    }
    TfrmMatrix form;
    form.cmdFinishClick();
    // The expired list is what it always is.
    QList<QStringList> expired;
    // Columns 0, 5 and 7 are the staff number, the subject and the expiry.
    for (const QStringList &line : dataRows(form.grdExpire))
        expired.append({line[0], line[5], line[7]});
    // Boots ends at the report's very moment and so belongs to the expired, not to the coming
    // ones.
    QCOMPARE(expired, (QList<QStringList>{{"1001", "Boots", "02/03/2026"},
                                          {"1001", "Knives", "01/03/2026"}}));
    QStringList pages;
    for (int i = 0; i < form.pgcMain->count(); ++i) pages.append(form.pgcMain->tabText(i));
    // toInt gives 0 for an empty text and for "soon", so both count as off here too.
    const bool on = warndays.toInt() > 0;
    QCOMPARE(pages.contains(QStringLiteral("Expiring")), on);
    // Without the setting there is neither a page nor a grid, and the pointer is null. That is why
    // the test returns before the grid is used.
    QCOMPARE(form.grdExpiring != nullptr, on);
    if (!on) return;
    // Both lists have the same columns, so the column numbers above serve here too.
    QCOMPARE(headers(form.grdExpiring), headers(form.grdExpire));
    QStringList lines;
    for (const QStringList &line : dataRows(form.grdExpiring)) {
        QCOMPARE(line.size(), headers(form.grdExpire).size());
        lines.append(line[0] + "/" + line[5] + "/" + line[7]);
    }
    QCOMPARE(lines, expiring);
    // The page says which window it lists.
    QCOMPARE(form.lblExpiring->text(),
             QStringLiteral("Trainings expiring within %1 days after %2, the report's expiry date.")
                 .arg(warndays.toInt())
                 .arg(form.dtpexpire->date().toString(QStringLiteral("dd/MM/yyyy"))));
}

void TestReport::aheadCountsPerWeek_data() {
    QTest::addColumn<QString>("sector");      // the one ticked; empty: no restriction
    QTest::addColumn<QString>("subject");     // the one ticked; empty: no restriction
    QTest::addColumn<QStringList>("counts");  // "sector: count per week"
    // Twelve numbers per sector, one per week. Boning has Knives in week 0 and Boots in week 11;
    // Kill has Knives in week 0 and Boots in week 1.
    QTest::newRow("everyone") << ""
                              << ""
                              << QStringList{"Boning: 1 0 0 0 0 0 0 0 0 0 0 1",
                                             "Kill: 1 1 0 0 0 0 0 0 0 0 0 0"};
    // Boning has no bar at all, not a row of zeros.
    QTest::newRow("one sector") << "Kill"
                                << "" << QStringList{"Kill: 1 1 0 0 0 0 0 0 0 0 0 0"};
    // Boots is what filled weeks 1 and 11, so only week 0 is left in either sector.
    QTest::newRow("one subject") << ""
                                 << "Knives"
                                 << QStringList{"Boning: 1 0 0 0 0 0 0 0 0 0 0 0",
                                                "Kill: 1 0 0 0 0 0 0 0 0 0 0 0"};
}

void TestReport::aheadCountsPerWeek() {
    QFETCH(QString, sector);
    QFETCH(QString, subject);
    // The edges are tried to the second. 09/03/2026 16:09:36 is exactly seven days on and still
    // week 0, and :37 is week 1. The twelfth week ends 84 days on, at 25/05/2026 16:09:36.
    QFETCH(QStringList, counts);
    // The report date is 02/03/2026 16:09:36; a week runs to the same time seven days on.
    ReportDb db(
        sampleTraining("1001", 1, "Knives", "2026-01-01", "2026-03-05 00:00:00", "First", "Yes") +
        sampleTraining("1002", 2, "Knives", "2026-01-01", "2026-03-09 16:09:36", "First", "Yes") +
        sampleTraining("1002", 3, "Boots", "2026-01-01", "2026-03-09 16:09:37", "First", "Yes") +
        sampleTraining("1001", 4, "Boots", "2025-01-01", "2026-05-25 10:00:00", "Training", "Yes") +
        // Past the twelfth week, expired, or ending further training: none counts.
        sampleTraining("1001", 5, "Gloves", "2025-01-01", "2026-05-25 16:09:37", "Training",
                       "Yes") +
        sampleTraining("1002", 6, "Gloves", "2025-01-01", "2026-03-01 00:00:00", "Training",
                       "Yes") +
        sampleTraining("1001", 7, "Aprons", "2026-01-01", "2026-03-10 00:00:00", "First", "No") +
        sampleTraining("1009", 8, "Knives", "2026-01-01", "2026-03-04 00:00:00", "First", "Yes"));
    TfrmMatrix form;
    // With an empty sector or subject no line matches and all are set to N. That has no effect,
    // because the box belonging to it is left clear below.
    for (int r = 1; r < form.grdDept->rowCount(); ++r)
        form.grdDept->setCell(0, r, form.grdDept->cell(1, r) == sector ? "Y" : "N");
    for (int r = 1; r < form.grdSubject->rowCount(); ++r)
        form.grdSubject->setCell(0, r, form.grdSubject->cell(1, r) == subject ? "Y" : "N");
    form.cbxDept->setChecked(!sector.isEmpty());
    form.cbxSubject->setChecked(!subject.isEmpty());
    form.cmdFinishClick();

    AheadPage *ahead = form.tbsAhead;
    QStringList read;
    // One bar set per sector, labelled with its name, holding one value per week. The text built
    // here has the form the rows expect.
    for (const QBarSet *set : ahead->series->barSets()) {
        QStringList values;
        for (int week = 0; week < set->count(); ++week)
            values.append(QString::number(int(set->at(week))));
        read.append(set->label() + ": " + values.join(' '));
    }
    QCOMPARE(read, counts);

    // A click on the first week's bar lists who expires then.
    form.resize(1200, 800);
    // The chart has no usable geometry until the window is shown, its page is current and the
    // pending layout events have run. The position of the bar is worked out after that.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.pgcMain->setCurrentWidget(ahead);
    QApplication::processEvents();
    // The bars are stacked, so the first set is the bottom piece of each week's bar.
    QBarSet *first = ahead->series->barSets().front();
    // Week 0 is at x = 0, and half the first set's value is the middle of its piece: with a count
    // of 1 that is y = 0.5. The point then goes from chart to scene to view, since the click is
    // given in the view's coordinates.
    const QPointF bar = ahead->chart->mapToPosition(QPointF(0, first->at(0) / 2), ahead->series);
    const QPoint at = ahead->view->mapFromScene(ahead->chart->mapToScene(bar));
    QTest::mouseClick(ahead->view->viewport(), Qt::LeftButton, {}, at);
    QList<QStringList> listed;
    // This grid has fewer columns than the breakdown: 4 is the subject and 5 the expiry.
    for (const QStringList &line : dataRows(ahead->grdWeek))
        listed.append({line[0], line[4], line[5]});
    QList<QStringList> expected;
    // The click lists the week for all the sectors in the report, not just for the piece that was
    // hit, so 1002 of Kill appears beside 1001 of Boning.
    if (sector.isEmpty()) expected.append({"1001", "Knives", "05/03/2026"});
    expected.append({"1002", "Knives", "09/03/2026"});
    QCOMPARE(listed, expected);
    // The first week starts at the report date, and the label says so.
    QVERIFY2(ahead->lblWeek->text().contains("02/03/2026"), qPrintable(ahead->lblWeek->text()));
    // The week listed is marked in every sector's bar, and no other.
    for (const QBarSet *set : ahead->series->barSets())
        for (int week = 0; week < set->count(); ++week)
            QCOMPARE(set->isBarSelected(week), week == 0);

    // Saved as a picture where the person says.
    const QString png = db.folder.path("ahead.png");
    // The answer of the scripted file dialog, which has to be ready before the button asks for it.
    db.ui.fileNames = {png};
    ahead->cmdSavePng->click();
    QCOMPARE(db.ui.messages.size(), 1);  // and the person is told where
    QCOMPARE(db.ui.messages[0].text,
             QStringLiteral("The chart was saved as %1.").arg(QDir::toNativeSeparators(png)));
    const QImage picture(png);
    QVERIFY(!picture.isNull());
    // The picture is in device pixels and the view's size is not, so on a screen with scaling the
    // two differ by the pixel ratio.
    QCOMPARE(picture.size(), ahead->view->size() * picture.devicePixelRatio());
}

void TestReport::settingsListsShowWholeNames() {
    ReportDb db(sampleTraining("1001", 1, "Carton Erecting and Labelling", "2026-01-01",
                               "2027-01-01 00:00:00", "First", "Yes"),
                QStringLiteral("insert into MASTER values ('1003', 'Cara', 'Lynch', 'Current', "
                               "'Training Department', 'Op');"));
    // The long subject and the long sector are in the database before the form sizes its columns.
    TfrmMatrix form;
    // Each list's text column as wide as its longest text, header included.
    const auto fits = [](ColumnGrid *grid, int column) {
        // Header and cells may use different fonts, so each text is measured in the font it is
        // drawn with.
        const QFontMetrics metrics(grid->font());
        const QFontMetrics headerMetrics(grid->horizontalHeader()->font());
        if (grid->columnWidth(column) < headerMetrics.horizontalAdvance(grid->cell(column, 0)))
            return false;
        for (int row = 1; row < grid->rowCount(); ++row)
            if (grid->columnWidth(column) < metrics.horizontalAdvance(grid->cell(column, row)))
                return false;
        // A list without lines fails, since there would have been nothing to measure.
        return grid->rowCount() > 1;
    };
    // Column 0 holds the check box; column 1 is the text.
    QVERIFY(fits(form.grdSubject, 1));
    QVERIFY(fits(form.grdDept, 1));
}

void TestReport::listsATrainingJoins_data() {
    // The report's moment is day 1000 after the zero date; the warning is 30 days, the forecast
    // 12 weeks.
    QTest::addColumn<qint64>("expiry");  // milliseconds from the zero date; 0: none
    QTest::addColumn<bool>("noFurther");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("expiring");
    QTest::addColumn<int>("aheadWeek");
    // A day is 24 x 60 x 60 x 1000 = 86400000 ms. The expiries below are written as distances from
    // the report's moment.
    const qint64 day = 86400000, report = 1000 * day;
    // Zero stands for "no expiry", so it joins no list although it is far below the report's
    // moment.
    QTest::newRow("no expiry") << qint64(0) << false << false << false << -1;
    QTest::newRow("expired yesterday") << report - day << false << true << false << -1;
    // The report's moment is the last one that counts as expired; the warning and the forecast
    // begin one millisecond later, so the lists meet without overlapping.
    QTest::newRow("at the report's moment") << report << false << true << false << -1;
    QTest::newRow("a moment after it") << report + 1 << false << false << true << 0;
    // A week includes its last moment: seven days to the millisecond is still week 0, and one more
    // begins week 1.
    QTest::newRow("the seventh day ends week 0") << report + 7 * day << false << false << true << 0;
    QTest::newRow("then week 1") << report + 7 * day + 1 << false << false << true << 1;
    // Thirty days on is past four full weeks, 28 days, so it falls in the fifth, which has index
    // 4. Warning and forecast are independent: one millisecond later the warning ends but the week
    // stays.
    QTest::newRow("the last warning day") << report + 30 * day << false << false << true << 4;
    QTest::newRow("past the warning") << report + 30 * day + 1 << false << false << false << 4;
    // 12 weeks x 7 days = 84 days, and the twelfth week has index 11.
    QTest::newRow("the forecast's last moment")
        << report + 84 * day << false << false << false << 11;
    // -1 means in no week of the forecast.
    QTest::newRow("past the forecast") << report + 84 * day + 1 << false << false << false << -1;
    // An expiry before 30/12/1899 is below the zero date the expired list asks to be above.
    QTest::newRow("before 1899") << -day << false << false << false << -1;
    // Its expiry is a day past, yet the decision that no further training is needed keeps it off
    // the lists.
    QTest::newRow("no further training") << report - day << true << false << false << -1;
}

void TestReport::cellStatusFollowsItsRules_data() {
    // The cell's status is decided at the moment of the checks, day 1000 after the zero date.
    QTest::addColumn<QString>("further");  // ASSESSMENT
    QTest::addColumn<QString>("stage");    // ACOURSETYPE
    QTest::addColumn<qint64>("expiry");    // milliseconds from the zero date; kNoTicks: none
    QTest::addColumn<int>("status");
    // As in the test above, but the moment here is that of the checks, against which a cell's
    // status is judged, not the report date.
    const qint64 day = 86400000, check = 1000 * day;
    using S = ReportData::Status;
    // The assessment is looked at first: with "No" neither the expiry nor the stage matters.
    QTest::newRow("no further training, even when expired")
        << "No"
        << "First" << check - day << int(S::NoFurther);
    // Even without an expiry it is NoFurther and not NoExpiry.
    QTest::newRow("no further, letter case aside") << "nO"
                                                   << "" << kNoTicks << int(S::NoFurther);
    QTest::newRow("no expiry stored") << "Yes"
                                      << "First" << kNoTicks << int(S::NoExpiry);
    // A stored zero and a missing value have the same status.
    QTest::newRow("the zero date is no expiry") << "Yes"
                                                << "First" << qint64(0) << int(S::NoExpiry);
    // One millisecond before the check is enough, and being overdue goes before the stage: a
    // refresher is not reported as FourWeek here.
    QTest::newRow("expired before the check")
        << "Yes"
        << "Refresher" << check - 1 << int(S::RefresherNeeded);
    // Negative values are real dates. One that is below zero must not be mistaken for a missing
    // expiry.
    QTest::newRow("before 1899 is a date, long expired")
        << "Yes"
        << "First" << -day << int(S::RefresherNeeded);
    // The comparison is strict: an expiry equal to the check moment is judged by its stage.
    QTest::newRow("expiring at the check is not yet expired")
        << "Yes"
        << "First" << check << int(S::FirstComplete);
    QTest::newRow("a first training") << "Yes"
                                      << "First" << check + day << int(S::FirstComplete);
    QTest::newRow("a refresher") << "Yes"
                                 << "Refresher" << check + day << int(S::FourWeek);
    // Letter case is ignored for the assessment but counts for the stage.
    QTest::newRow("the stage as written: first is another")
        << "Yes"
        << "first" << check + day << int(S::TwoYear);
    QTest::newRow("any other stage") << "Yes"
                                     << "External" << check + day << int(S::TwoYear);
}

void TestReport::cellStatusFollowsItsRules() {
    QFETCH(QString, further);
    QFETCH(QString, stage);
    QFETCH(qint64, expiry);
    QFETCH(int, status);
    // Built by hand, without a database or a form: the status depends on the check moment, the
    // expiry and two texts.
    ReportData data;
    data.checkMs = 1000 * qint64(86400000);
    CellTraining training;
    // The expiry is held in tenths of a millisecond while the check moment is in milliseconds,
    // hence the factor 10. The marker for "none" is passed on as it is, since multiplied it would
    // no longer be the marker.
    training.expiry = expiry == kNoTicks ? kNoTicks : expiry * 10;
    // The training holds what texts.add returns and not the text itself, so the texts have to be
    // added to the same ReportData that is then asked for the status.
    training.further = data.texts.add(further);
    training.stage = data.texts.add(stage);
    QCOMPARE(int(data.status(training)), status);
}

void TestReport::listsATrainingJoins() {
    QFETCH(qint64, expiry);
    QFETCH(bool, noFurther);
    QFETCH(bool, expired);
    QFETCH(bool, expiring);
    QFETCH(int, aheadWeek);
    const qint64 day = 86400000, report = 1000 * day;
    // The warning window is handed over in milliseconds, 30 days, and the forecast as a number of
    // weeks, 12.
    const ReportLists lists = reportListsFor(expiry, noFurther, report, 30 * day, 12);
    QCOMPARE(lists.expired, expired);
    QCOMPARE(lists.expiring, expiring);
    QCOMPARE(lists.aheadWeek, aheadWeek);
    // Without warning days nothing is expiring, whatever else holds.
    QVERIFY(!reportListsFor(expiry, noFurther, report, 0, 12).expiring);
}

void TestReport::mailerCommandLine_data() {
    QTest::addColumn<QString>("third");
    QTest::addColumn<QString>("listFile");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("further");  // files after the list
    // The subject and the message, the same in each call. The message has blanks and so stands in
    // quotes in the command line, but it arrives as one argument.
    const QStringList tail = {"Training_report", "please find the training attached"};
    QTest::newRow("one word") << "ops"
                              << "/opt/quillet/expire.csv"
                              << "-AUTO ops Training_report \"please find the training attached\" "
                                 "\"/opt/quillet/expire.csv\""
                              << QStringList{"-AUTO", "ops"} + tail +
                                     QStringList{"/opt/quillet/expire.csv"}
                              << QStringList{};
    // An empty third text leaves two blanks in a row in the command line. Splitting treats them as
    // one gap, so no empty argument arrives.
    QTest::newRow("none: two blanks")
        << ""
        << "/q/expire.csv"
        << "-AUTO  Training_report \"please find the training "
           "attached\" \"/q/expire.csv\""
        << QStringList{"-AUTO"} + tail + QStringList{"/q/expire.csv"} << QStringList{};
    // The third text goes in as it stands, without quotes, so its blanks separate: two addresses
    // become two arguments.
    QTest::newRow("quoted with blanks: several words")
        << "a@x.example  b@x.example"
        << "/q/expire.csv"
        << "-AUTO a@x.example  b@x.example Training_report \"please find the training attached\" "
           "\"/q/expire.csv\""
        << QStringList{"-AUTO", "a@x.example", "b@x.example"} + tail + QStringList{"/q/expire.csv"}
        << QStringList{};
    // The file's path is quoted, so a folder name with a blank stays within one argument.
    QTest::newRow("blanks in the path")
        << "ops"
        << "/srv/Quillet Program/expire.csv"
        << "-AUTO ops Training_report \"please find the training "
           "attached\" \"/srv/Quillet Program/expire.csv\""
        << QStringList{"-AUTO", "ops"} + tail + QStringList{"/srv/Quillet Program/expire.csv"}
        << QStringList{};
    // Warnings ahead on: the list of those expiring follows, introduced for the mailer.
    QTest::newRow("expiring list beside")
        << "ops"
        << "/srv/Quillet Program/expire.csv"
        << "-AUTO ops Training_report \"please find the training "
           "attached\" \"/srv/Quillet Program/expire.csv\" -AND \"/srv/Quillet "
           "Program/expiring.csv\""
        << QStringList{"-AUTO", "ops"} + tail +
               QStringList{"/srv/Quillet Program/expire.csv", "-AND",
                           "/srv/Quillet Program/expiring.csv"}
        << QStringList{"/srv/Quillet Program/expiring.csv"};
}

void TestReport::mailerCommandLine() {
    QFETCH(QString, third);
    QFETCH(QString, listFile);
    QFETCH(QString, parameters);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, further);
    QCOMPARE(mailerParameters(third, listFile, further), parameters);
    // Leaving out the further files must give the same line as passing an empty list.
    if (further.isEmpty()) QCOMPARE(mailerParameters(third, listFile), parameters);
    // The line is also split again, to show what the mailer gets as arguments and not just how the
    // text looks.
    QCOMPARE(splitWindowsCommandLine(parameters), arguments);
}

void TestReport::windowsArgumentSplitting_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("blanks and tabs") << "a  b\tc " << QStringList{"a", "b", "c"};
    // Quotes only group: they vanish, and what follows directly belongs to the same argument, so
    // "a b"c becomes a bc. An empty pair of quotes is an argument of its own, an empty one.
    QTest::newRow("quotes group and go") << "\"a b\"c \"\"" << QStringList{"a bc", ""};
    // Within quotes, two quotes in a row stand for one literal quote and do not end the group.
    QTest::newRow("doubled quote within quotes")
        << "\"say \"\"hi\"\"\"" << QStringList{"say \"hi\""};
    // A backslash is special only in front of a quote, so paths with single or double backslashes
    // pass unchanged.
    QTest::newRow("backslashes alone are literal")
        << "C:\\dir\\ x\\\\y" << QStringList{"C:\\dir\\", "x\\\\y"};
    QTest::newRow("escaped quote") << "a\\\"b" << QStringList{"a\"b"};
    // Two backslashes before a quote become one, and the quote keeps its meaning: here it closes
    // the group, so "next" is an argument of its own.
    QTest::newRow("even backslashes before a quote")
        << "\"C:\\dir\\\\\" next" << QStringList{"C:\\dir\\", "next"};
    // Three backslashes and a quote: the first two become one backslash, the third makes the quote
    // literal.
    QTest::newRow("odd backslashes before a quote") << "a\\\\\\\"b" << QStringList{"a\\\"b"};
    QTest::newRow("empty") << "" << QStringList();
    // The end of the line closes the group, and the blank inside it is kept.
    QTest::newRow("unclosed quote runs to the end") << "\"a b" << QStringList{"a b"};
}

void TestReport::windowsArgumentSplitting() {
    QFETCH(QString, line);
    QFETCH(QStringList, arguments);
    QCOMPARE(splitWindowsCommandLine(line), arguments);
}

void TestReport::directReadGivesExactValues() {
    // A time in the night the clocks go forward, a time before 30/12/1899, text beyond ASCII,
    // nulls, and parameters of each kind.
    ReportDb db(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, NDURATION, "
                       "EXPIRYDATE) values ('1001', 7, '2026-03-29 01:30:00.1234', "
                       "'Se\u00e1n \u20ac', 1.25, '1899-12-29 23:59:59');"
                       "insert into TRAINING (STAFFNO, IKEY) values ('1002', 8);"));
    // Declared before the query, so it is destroyed after it: a query belongs to the transaction
    // it was made with.
    DirectTransaction transaction(gsConnection);
    DirectQuery query(transaction);
    query.prepare(
        QStringLiteral("select STAFFNO, IKEY, DDATE, ASUBJECT, NDURATION, EXPIRYDATE "
                       "from TRAINING where IKEY >= ? and STAFFNO <> ? and "
                       "(DDATE is null or DDATE < ?) order by IKEY"));
    // The counts and the column names are known once the statement is prepared, before it is run.
    QCOMPARE(query.parameterCount(), 3);
    QCOMPARE(query.columnCount(), 6);
    QCOMPARE(query.columnName(3), QStringLiteral("ASUBJECT"));
    // Parameters are numbered from 0, in the order of the question marks.
    query.bindInt64(0, 7);
    // No staff number has this value, so the condition excludes nobody. It is there to send text
    // beyond ASCII as a parameter.
    query.bindText(1, QStringLiteral("Se\u00e1n"));
    // Days since 30/12/1899 times the milliseconds of a day: the start of 30/03/2026. The first
    // row lies before it, and the second is let in by "DDATE is null".
    query.bindTimestamp(
        2, EngineTimestamp::fromWallMs(
               (QDate(2026, 3, 30).toJulianDay() - QDate(1899, 12, 30).toJulianDay()) * 86400000));
    query.exec();
    QVERIFY(query.next());
    QCOMPARE(query.text(0), QStringLiteral("1001"));
    QCOMPARE(query.int64(1), 7);
    const std::optional<EngineTimestamp> held = query.timestamp(2);
    QVERIFY(held);
    // The stored time is in the hour that London's clocks skip, and it comes back to the last of
    // its four decimals. Going through local time would have moved it.
    QCOMPARE(held->engineText(), QStringLiteral("2026-03-29 01:30:00.1234"));
    // wallMs has whole milliseconds, so .1234 comes back as .1230 after the round trip.
    QCOMPARE(EngineTimestamp::fromWallMs(held->wallMs()).engineText(),
             QStringLiteral("2026-03-29 01:30:00.1230"));  // whole milliseconds
    QCOMPARE(query.text(3), QStringLiteral("Se\u00e1n \u20ac"));
    QCOMPARE(query.real(4), 1.25);
    // 23:59:59 on 29/12/1899 is one second below the zero date, so the value is -1000 ms and not a
    // positive time of day.
    QCOMPARE(query.timestamp(5)->wallMs(), -1000);
    QVERIFY(query.next());
    QCOMPARE(query.int64(1), 8);
    // A null gives no timestamp and an empty text; isNull is what tells it from a stored empty
    // text.
    QVERIFY(query.isNull(2) && !query.timestamp(2) && query.text(3).isEmpty() && query.isNull(4));
    QVERIFY(!query.next());
    // Asked again after the end, next() still answers false and does not fail.
    QVERIFY(!query.next());

    // A failing statement says what the engine says.
    try {
        // The same query object is prepared again with another statement. The unknown column is
        // found out at this point, before anything is run.
        query.prepare(QStringLiteral("select NOSUCHCOLUMN from TRAINING"));
        QFAIL("prepared");
    } catch (const DbError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("NOSUCHCOLUMN")),
                 qPrintable(error.message()));
    }
}

void TestReport::directWritesCommitOnTheirOwn() {
    ReportDb db(sampleTraining("1001", 1, "Knives", "2026-01-01", "2026-02-01", "First", "Yes"));
    // Counts over the ordinary Qt connection, so the result shows what others can see and not what
    // the direct transaction has pending.
    const auto count = [] {
        SqlQuery query(gsConnection);
        query.exec(QStringLiteral("select count(*) from TRAINING"));
        query.next();
        const int rows = query.value(0).toInt();
        // The statement has to be finished before its connection is closed.
        query.query().finish();
        closeConnection(gsConnection);  // a fresh snapshot next time
        return rows;
    };
    {
        // The block sets the transaction's lifetime: it ends at the closing brace without a
        // commit.
        DirectTransaction transaction(gsConnection, DirectTransaction::Mode::Write);
        DirectQuery insert(transaction);
        insert.prepare(
            QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ASUBJECT) values "
                           "(?, ?, ?)"));
        // One prepared statement is run three times with new values, for the keys 2, 3 and 4.
        for (int key = 2; key <= 4; ++key) {
            insert.bindText(0, QStringLiteral("1002"));
            insert.bindInt64(1, key);
            insert.bindText(2, QStringLiteral("Boots"));
            insert.exec();
            QCOMPARE(insert.rowsAffected(), 1);
        }
        // A second statement in the same transaction sees the rows just inserted: of the keys 1 to
        // 4 it deletes 3 and 4, so two rows are affected.
        DirectQuery remove(transaction);
        remove.prepare(QStringLiteral("delete from TRAINING where IKEY > ?"));
        remove.bindInt64(0, 2);
        remove.exec();
        QCOMPARE(remove.rowsAffected(), 2);
        // Not given up: rolled back when it ends.
    }
    // Only the training the database began with is left: neither the inserts nor the delete took
    // effect.
    QCOMPARE(count(), 1);
    {
        DirectTransaction transaction(gsConnection, DirectTransaction::Mode::Write);
        DirectQuery insert(transaction);
        insert.prepare(QStringLiteral("insert into TRAINING (STAFFNO, IKEY) values (?, ?)"));
        insert.bindText(0, QStringLiteral("1002"));
        insert.bindInt64(1, 2);
        insert.exec();
        // commit() makes the row lasting and ends the transaction, which is inactive from then on.
        transaction.commit();
        QVERIFY(!transaction.isActive());
    }
    // The first training and the one committed.
    QCOMPARE(count(), 2);
}

void TestReport::directWriteGivesUpOnAHeldRow() {
    ReportDb db(sampleTraining("1001", 1, "Knives", "2026-01-01", "2026-02-01", "First", "Yes"));
    // A connection of its own to the same database file, to play the other user.
    SideConnection other(QStringLiteral("other"),
                         QSqlDatabase::database(gsConnection).databaseName());
    QVERIFY2(other.isOpen(), qPrintable(other.error()));
    // This transaction is left open on purpose: while it lasts, its update keeps the row locked.
    QVERIFY(other.db.transaction());
    QSqlQuery hold(other.db);
    QVERIFY(hold.exec(QStringLiteral("update TRAINING set ASUBJECT = 'Held' where IKEY = 1")));
    // In seconds. Kept short so that the test can tell the engine's own time-out from this limit,
    // and the elapsed time is compared with it below.
    constexpr int kLimit = 3;
    setWaitLimitSeconds(kLimit);
    QElapsedTimer timer;
    timer.start();
    try {
        DirectTransaction transaction(gsConnection, DirectTransaction::Mode::Write);
        DirectQuery update(transaction);
        update.prepare(QStringLiteral("update TRAINING set ASUBJECT = ? where IKEY = ?"));
        update.bindText(0, QStringLiteral("Mine"));
        update.bindInt64(1, 1);
        // Waits here for the locked row until the engine gives up.
        update.exec();
        QFAIL("the update did not stop at the held row");
    } catch (const DbError &error) {
        // The engine's own lock time-out, told apart from the wait limit's cancel.
        QVERIFY2(!waitedPastLimit(error), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QLatin1String("lock")), qPrintable(error.message()));
        // Had the wait limit ended the statement, three seconds would have gone by.
        QVERIFY2(timer.elapsed() < kLimit * 1000, qPrintable(QString::number(timer.elapsed())));
    }
    // The limit holds for the whole program, so it is set back for the tests that follow.
    setWaitLimitSeconds(30);
    other.db.rollback();
    // The connection goes on serving.
    SqlQuery query(gsConnection);
    query.exec(QStringLiteral("select ASUBJECT from TRAINING where IKEY = 1"));
    QVERIFY(query.next());
    // Neither text was kept: the other user's change was rolled back and this one was never made.
    QCOMPARE(query.value(0).toString(), QStringLiteral("Knives"));
}

void TestReport::onePassSubjectsInTheDatabasesOrder() {
    // Case, letters beyond ASCII, a character below the blank after a text that is also there
    // without it, a subject with no training that counts, no subject at all, and one
    // of a former employee only.
    const char *subjects[] = {"boots",
                              "Boots",
                              "\xc3\xa9tiquette",
                              "Zebra",
                              "\xe2\x82\xac"
                              "uro",
                              "\xc3\x84rger",
                              "Tab",
                              "Tab\t",
                              "Tabs",
                              "Only unpassed"};
    QString sql;
    int key = 0;
    // The subjects go to 1002 and 1001 in turn: key is 0 for the first, which gives 1002, and has
    // become 1 by the time it is stored as the training's key.
    for (const char *subject : subjects) {
        const char *staff = key++ % 2 ? "1001" : "1002";
        sql += sampleTraining(staff, key, subject, "2026-01-01", "2027-01-01", "Training",
                              qstrcmp(subject, "Only unpassed") == 0 ? "" : "Yes");
    }
    // A training without a subject, and one of the former employee 1009, who is not among the
    // employees set below.
    sql += sampleTraining("1001", ++key, nullptr, "2026-01-01", "2027-01-01", "Training", "Yes");
    sql += sampleTraining("1009", ++key, "Leavers only", "2026-01-01", "2027-01-01", "Training",
                          "Yes");
    ReportDb db(sql);
    OnePassLookup pass;
    // The employees must be set before begin(), which reads the trainings for them. Only after
    // that can subjects() and latest() be asked.
    pass.setEmployees({"1001", "1002"});
    pass.begin();
    // Compared as lists, so the order counts as well: the one pass has to sort just as the
    // database does for currentSubjects().
    QCOMPARE(pass.subjects(), currentSubjects());
    // "Tab" with a tab character at its end is a subject of its own: only trailing blanks are set
    // aside, not other characters.
    QVERIFY(pass.subjects().contains(QStringLiteral("Tab\t")));
    QVERIFY(!pass.subjects().contains(QStringLiteral("Leavers only")));
    // Letter case folded as the database folds it (its Upper of this character set leaves
    // letters beyond ASCII as they are), trailing blanks set aside; no cell for a subject that
    // never counted.
    QueryPerCellLookup perCell;
    // Questions for both lookups, with other letter case, a staff number with a trailing blank, a
    // subject that never counted and a null subject.
    const QList<QPair<QString, QString>> asked = {{"1002", "BOOTS"},
                                                  {"1001", "boots"},
                                                  {"1002 ", "\xc3\x89TIQUETTE"},
                                                  {"1002", "\xc3\xa9TIQUETTE"},
                                                  {"1002", "Tab\t"},
                                                  {"1002", "TAB "},
                                                  {"1001", "Only unpassed"},
                                                  {"1001", QString()}};
    int found = 0;
    for (const auto &[staff, subject] : asked) {
        const std::optional<QualifyingTraining> mine = pass.latest(staff, subject);
        const std::optional<QualifyingTraining> theirs = perCell.latest(staff, subject);
        // Both must find a training or both find none; where they do, it has to be one with the
        // same stored subject.
        QVERIFY2(bool(mine) == bool(theirs), qPrintable(staff + QLatin1Char('/') + subject));
        if (mine) QCOMPARE(mine->subject, theirs->subject);
        found += mine ? 1 : 0;
    }
    // Some questions must be answered and some not, or the agreement would prove little.
    QVERIFY(found >= 3 && found < asked.size());
    QVERIFY(!pass.latest(QStringLiteral("1009"), QStringLiteral("Leavers only")));  // not current
}

void TestReport::nextWindowOffersTheSubjectsOfTheLastRun() {
    ReportDb db(sampleTraining("1001", 1, "Knives", "2026-01-01", "2026-02-01", "First", "Yes") +
                sampleTraining("1002", 2, "Boots", "2026-01-01", "2026-02-01", "First", "No"));
    // Makes a new window, reads the subjects it offers and closes it again. Nothing is run in it.
    const auto offered = [] {
        TfrmMatrix form;
        QStringList subjects;
        for (int r = 1; r < form.grdSubject->rowCount(); ++r)
            subjects.append(form.grdSubject->cell(1, r));
        return subjects;
    };
    // Boots is offered although its only training is a "No".
    QCOMPARE(offered(), (QStringList{"Boots", "Knives"}));  // before any run: the trainings'
    const auto change = [](const QString &statement) {
        SqlQuery query(gsConnection);
        query.exec(statement);
    };
    // The window does not read the trainings again: it offers what was found last...
    change(QStringLiteral("delete from TRAINING where IKEY = 2"));
    // Boots has no training left, but the list was kept from before.
    QCOMPARE(offered(), (QStringList{"Boots", "Knives"}));
    // ...until a run finds them again, whatever it was restricted to.
    change(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ASUBJECT) values ('1002', 3, "
                       "'Aprons')"));
    {
        TfrmMatrix form;
        form.cbxSubject->setChecked(true);
        // The run is restricted by subject, and still the subjects found for the next window are
        // those of the whole TRAINING table in view.
        form.cmdFinish->click();
    }
    // Boots has gone and Aprons has come, though its training has neither a date nor an
    // assessment.
    QCOMPARE(offered(), (QStringList{"Aprons", "Knives"}));
    // Another user's restriction is a scope of its own.
    gsRestrictClause = QStringLiteral(" and DEPARTMENT = :restrict0");
    // One value for the one placeholder in the clause. Together they limit the view to Boning,
    // which is 1001.
    gslRestrictValues = QStringList{QStringLiteral("Boning")};
    QCOMPARE(offered(), (QStringList{"Knives"}));
    // These are globals and would otherwise restrict the tests that follow.
    gsRestrictClause.clear();
    gslRestrictValues.clear();
}

void TestReport::reportGridsSortAndSaveAsPlainGrids() {
    // Seeded with a fixed number, so the data is the same on each run.
    QRandomGenerator random(7);
    QString sql;
    const char *subjects[] = {"Knives", "Boots", "Hygiene"};
    const char *stages[] = {"First", "Refresher", "Training"};
    // 120 trainings for 20 employees and three subjects, so there are ties in most columns to test
    // the sorting with.
    for (int key = 1; key <= 120; ++key) {
        const QDate date = QDate(2024, 1, 1).addDays(random.bounded(900));
        const QByteArray day = date.toString(Qt::ISODate).toUtf8();
        const QByteArray expiry =
            date.addDays(random.bounded(2) ? 28 : 730).toString(Qt::ISODate).toUtf8();
        const QByteArray staff = QByteArray::number(1100 + random.bounded(20));
        // About one in six has no expiry and about one in five is a "No", so both kinds of special
        // cell appear in the lists.
        sql += sampleTraining(staff.constData(), key, subjects[random.bounded(3)], day.constData(),
                              random.bounded(6) ? expiry.constData() : nullptr,
                              stages[random.bounded(3)], random.bounded(5) ? "Yes" : "No");
    }
    // Twenty employees more, so that each list has lines enough to be put in order.
    QString employees;
    // 7 and 20 have no common factor, so e * 7 % 20 gives each number from 0 to 19 once: 0, 7, 14,
    // 1 and so on.
    for (int e = 0; e < 20; ++e)
        employees += QStringLiteral(
                         "insert into MASTER values ('%1', 'F%1', 'S%2', 'Current', "
                         "'%3', 'J');")
                         .arg(1100 + e)
                         .arg((e * 7) % 20)  // unique, in an order of their own
                         .arg(e % 3 ? "Kill" : "Boning");
    // The new employees are passed first, so they are in the database before their trainings.
    ReportDb db(employees, sql);
    TfrmMatrix form;
    form.cmdFinish->click();
    // The order before any sorting, kept for the comparison at the end.
    const QList<QStringList> inMatrixOrder = dataRows(form.grdBreakdown);
    for (ColumnGrid *grid : {form.grdEmp, form.grdBreakdown, form.grdExpire}) {
        // The report's grids take their cells from a source instead of holding them. That is what
        // the comparison with a plain grid is about.
        QVERIFY(grid->source());
        QVERIFY(grid->rowCount() > 2);
        // The same texts and colours in a grid that holds them.
        ColumnGrid plain;
        plain.setColCount(grid->colCount());
        for (int r = 0; r < grid->rowCount(); ++r) {
            // A new grid already has its header row, so rows are added from the second one on.
            if (r > 0) plain.addRow();
            for (int c = 0; c < grid->colCount(); ++c) {
                plain.setCell(c, r, grid->cell(c, r));
                // Colours are copied for data cells that have one; the others keep the plain
                // grid's default.
                if (r > 0 && grid->cellColor(c, r).isValid())
                    plain.setCellColor(c, r, grid->cellColor(c, r));
            }
        }
        // Writes the CSV into memory, so that the two files can be compared byte for byte.
        const auto save = [](const ColumnGrid &g) {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            writeGridCsv(g, buffer);
            return buffer.data();
        };
        QCOMPARE(save(*grid), save(plain));
        // Text, dates, a middle and the last column, in both directions. For the matrix with its
        // eight columns the last one is column 7 once more.
        for (int column : {0, 2, 5, 6, 7, grid->colCount() - 1})
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                // The sorts follow one another on the same two grids, so lines that tie on a
                // column must also come out in the same order in both.
                grid->sortByColumn(column, order);
                plain.sortByColumn(column, order);
                QCOMPARE(dataRows(grid), dataRows(&plain));
                // The colours have to move along with their lines.
                for (int r = 1; r < grid->rowCount(); ++r)
                    for (int c = 0; c < grid->colCount(); ++c)
                        QCOMPARE(grid->cellColor(c, r), plain.cellColor(c, r));
            }
    }
    // A new run shows its lines in matrix order again.
    form.cmdFinish->click();
    // The grid was last sorted by its last column, descending; the new run must not keep that.
    QCOMPARE(dataRows(form.grdBreakdown), inMatrixOrder);
}

void TestReport::directReadOfALostCentralConnectionGoesOffline_data() {
    // The loss is tried with both ways of reading, since rows read ahead are fetched apart from
    // the calls to next().
    QTest::addColumn<bool>("ahead");
    QTest::newRow("rows fetched as asked") << false;
    QTest::newRow("rows read ahead") << true;
}

void TestReport::directReadOfALostCentralConnectionGoesOffline() {
    QFETCH(bool, ahead);
    // An attachment can be dropped from outside only through a server, so without one the test
    // does not run.
    QUILLET_NEEDS_SERVER();
    ReportDb db{QString()};
    // The program starts out online; otherwise the last check would hold without anything having
    // happened.
    QVERIFY(glOnline);
    const QString central =
        db.folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Central);
    // Points the central connection at the new database through the server, before it is first
    // used.
    db.dm->dbGlobal().setDatabaseName(onServer(central));
    const QString connection = QString::fromLatin1(kConnGlobal);
    qint64 attachment = 0;
    {
        // Its block ends this transaction before the attachment is dropped, so the loss meets a
        // connection at rest.
        DirectTransaction transaction(connection);
        DirectQuery who(transaction);
        // rdb$database has exactly one row, so the query gives the number of this connection's own
        // attachment once.
        who.prepare(QStringLiteral("select current_connection from rdb$database"));
        who.exec();
        QVERIFY(who.next());
        attachment = who.int64(0);
    }
    {
        // The server drops the attachment, as a network loss or shutdown would.
        SideConnection admin(QStringLiteral("admin"), onServer(central));
        QVERIFY2(admin.isOpen(), qPrintable(admin.error()));
        // Drops that attachment from a second connection, while this program still takes its own
        // for open.
        QVERIFY2(admin.dropAttachment(attachment), qPrintable(admin.error()));
    }
    try {
        DirectTransaction transaction(connection);
        DirectQuery read(transaction);
        read.prepare(QStringLiteral("select STAFFNO from TRAINING"));
        if (ahead)
            read.execAhead();
        else
            read.exec();
        // Reads to the end, because the loss may show at the prepare, at the run or only when rows
        // are fetched.
        while (read.next()) {
        }
        QFAIL("read on a lost connection");
    } catch (const DbError &error) {
        // The error must be recognised as a lost connection and not as a fault of the statement.
        QVERIFY2(isConnectionLoss(error), qPrintable(error.message()));
    }
    // The failed read itself has switched the program to offline; nothing else here does so.
    QVERIFY(!glOnline);
}

// Rows read ahead are the rows exec() gives, in order; a row the engine cannot make ends the
// read at the first next() with the engine's words, and the statement serves again after it.
void TestReport::directReadAheadServesItsRowsOrItsFailure() {
    // Five trainings with the keys 1 to 5, all of employee 1001.
    QString rows;
    for (int key = 1; key <= 5; ++key)
        rows += sampleTraining("1001", key,
                               QStringLiteral("Subject %1").arg(key).toLatin1().constData(),
                               "2026-01-01", "2026-02-01", "First", "Yes");
    ReportDb db(rows);
    DirectTransaction transaction(gsConnection);
    DirectQuery query(transaction);
    // Runs whatever statement is prepared, one way or the other, and collects the first column
    // until next() says there is no more.
    const auto keysOf = [&](bool ahead) {
        QList<qint64> keys;
        if (ahead)
            query.execAhead();
        else
            query.exec();
        while (query.next()) keys.append(query.int64(0));
        return keys;
    };
    // Descending, so that rows handed over in the wrong order would show.
    query.prepare(QStringLiteral("select IKEY from TRAINING where IKEY > ? order by IKEY desc"));
    query.bindInt64(0, 1);
    QCOMPARE(keysOf(true), (QList<qint64>{5, 4, 3, 2}));
    // Run twice more without preparing or binding again: the statement and its value stay usable
    // after a read to the end.
    QCOMPARE(keysOf(true), keysOf(false));

    // The fourth row divides by zero.
    query.prepare(QStringLiteral("select 100 / (IKEY - 4) from TRAINING order by IKEY"));
    // With the keys in order the divisors are -3, -2, -1 and then 0, so three good rows come
    // before the one that fails.
    try {
        keysOf(true);
        QFAIL("a row that divides by zero was read");
    } catch (const DbError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("divide"), Qt::CaseInsensitive) ||
                     error.message().contains(QStringLiteral("zero"), Qt::CaseInsensitive),
                 qPrintable(error.message()));
    }
    query.prepare(QStringLiteral("select count(*) from TRAINING"));
    // The same query in the same transaction works again after the failure, and the five rows are
    // still there.
    QCOMPARE(keysOf(true), QList<qint64>{5});

    // Read ahead and never asked: let go without waiting for anyone.
    query.prepare(QStringLiteral("select IKEY from TRAINING"));
    // The query goes out of scope with its rows unread, and before the transaction, which was
    // declared first.
    query.execAhead();
}

// Supplies main() with an application object, which the windows in these tests need. The .moc file
// belongs to the class declared in this source file.
QTEST_MAIN(TestReport)
#include "tst_report.moc"
