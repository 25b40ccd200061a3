// The workspace: document catalogue, employee selection, history and follow-ups, starting and
// revising.
#include <QtTest/qtestspontaneevent.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "catalogue/catalogue.h"
#include "core/inifile.h"
#include "core/progresssink.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/dMain.h"
#include "data/documentrefresh.h"
#include "data/recordfiles.h"
#include "data/recordhashes.h"
#include "data/sqlrun.h"
#include "data/trainingqueries.h"
#include "data/userlookup.h"
#include "eventloopguard.h"
#include "report/fmatrix.h"
#include "samplepdf.h"
#include "scriptedui.h"
#include "selection/fSelect.h"
#include "selection/fselDrop.h"
#include "signoff/fpdfView.h"
#include "signoff/pdfjoin.h"
#include "testfolder.h"
#include "wholefile.h"
#include "widgets/columngrid.h"
#include "widgets/datepicker.h"
#include "widgets/filteredit.h"
#include "workspace/fExternal.h"
#include "workspace/fSelEmp.h"
#include "workspace/fSetDetails.h"
#include "workspace/finternal.h"
#include "workspace/recordview.h"

using namespace workspacegrid;

namespace {

// A program folder with documents, a catalogue, a working database and a data module.
struct Workspace {
    // Members are destroyed in reverse order of declaration: the data module goes first, while the
    // folder that holds its databases still exists, and the scripted user interface goes last.
    // Keep dm below the other two.
    ScriptedUi ui;
    TestFolder folder;
    std::unique_ptr<TdmMain> dm;

    // Builds the whole setting before the program's code runs: both databases, the configuration,
    // the shared documents folder, then the data module. The sql goes into the working database
    // alone. An entry of settings replaces the default of the same key, so a test can point one
    // path elsewhere, as unreachableHrStillOpensTheEntry does with database_global/HR.
    explicit Workspace(const QString &sql = QString(),
                       const QMap<QString, QString> &settings = {}) {
        const QString db =
            folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
        if (!sql.isEmpty()) dbtools::runSql(db, sql);
        const QString hr = folder.createDatabase(QStringLiteral("hr.fdb"), dbtools::Kind::Hr);
        // Three kinds of period for the subjects: 730 days, zero and null. Zero and null both
        // count as no period, so externalExpiryFollowsSubjectAndStart expects 365 days for Boots
        // and Knives but 730 for Forklift.
        dbtools::runSql(hr, QStringLiteral("insert into TCMPTSUB values ('Forklift', 730);"
                                           "insert into TCMPTSUB values ('Boots', 0);"
                                           "insert into TCMPTSUB values ('Knives', null);"));
        folder.writeConfig({{"database_global/HR", hr}});
        if (!settings.isEmpty()) folder.writeConfig(settings);
        folder.writeConfig({{"database_local/Employee", db},
                            {"database/currentclass", "Current"},
                            {"master/dept", "DEPARTMENT"},
                            {"pdf/dir", folder.path("pdf")},
                            {"path/global", folder.path("global")},
                            {"pdf/savedir", folder.path("save")},
                            {"pdf/globalsavedir", folder.path("globalsave")}});
        QDir().mkpath(folder.path("global"));
        // Written a second time, after the defaults, so that the caller's value has the last word
        // on a key which both maps hold. Without this line a path given by a test would be
        // overwritten by the default above.
        if (!settings.isEmpty()) folder.writeConfig(settings);
        // Created last, because by now the configuration names both databases and both exist.
        // DataModuleCreate is called by hand, as constructing the object is a separate step from
        // setting it up.
        dm = std::make_unique<TdmMain>();
        dm->DataModuleCreate();
    }
    QString pdf(const QString &name) const { return folder.path("pdf/" + name); }
    // A one-page procedure, or a file of the bytes given.
    void addDocument(const QString &name, const QByteArray &content = QByteArray()) const {
        // Empty content stands for "a real PDF", so this method cannot make an empty file; a test
        // that needs one writes it with writeWholeFile. Bytes given are stored as they are and
        // need not be a PDF, which some tests rely on.
        if (content.isEmpty())
            writeSamplePdf(pdf(name), 1);
        else
            writeWholeFile(pdf(name), content);
    }
    // Takes bytes and not a QString, so that the test decides the encoding: the byte \xEB in
    // listingFillsRowsAndButtons has to come back as the letter U+00EB. Call it before creating
    // the workspace window, which reads the catalogue when it builds its list.
    void writeCatalogue(const QByteArray &bytes) const {
        writeWholeFile(pdf(kCatalogueFile), bytes);
    }
    // A procedure "Knives" (Knife.pdf) in both documents folders, as a one-page PDF; returns
    // its bytes.
    QByteArray addRevisableKnife() const {
        // Both folders start with the same bytes, so a test can tell for either folder by one
        // comparison whether a revision replaced the file. The bytes returned are the "before"
        // side of that comparison.
        writeSamplePdf(pdf("Knife.pdf"), 1);
        QFile::copy(pdf("Knife.pdf"), folder.path("global/Knife.pdf"));
        writeCatalogue("[Knife.pdf]\r\ncourse=Knives\r\n");
        return readWholeFile(pdf("Knife.pdf"));
    }
    // The revised mark (USERDEF3) of the only training row.
    static QString revisedMark() {
        // There is no where clause and no order, so the answer means something just for a table
        // with a single row. A missing row gives a text of its own, because an empty string
        // already means "not marked".
        SqlQuery query(gsConnection);
        query.exec(QStringLiteral("select USERDEF3 from TRAINING"));
        return query.next() ? query.value(0).toString() : QStringLiteral("<no row>");
    }
    // Runs the employee choice as the trainer would: pick the row of this staff number.
    void chooseEmployeeOnNextChange(const QString &staffNo) {
        // The handler stays in place after this call and answers later dialogs too, until a test
        // assigns another; that is why it holds its own copy of the staff number. A dialog that is
        // not the employee selection is rejected, and so is a selection that does not list the
        // number.
        ui.onModal = [staffNo](QDialog *dialog) {
            auto *select = qobject_cast<TfrmSelect *>(dialog);
            if (!select) return int(QDialog::Rejected);
            for (int row = 1; row < select->grdStaff->rowCount(); ++row)
                if (select->grdStaff->cell(selectgrid::kStaffNo, row) == staffNo) {
                    // Goes through the row's own button, so the dialog fills in its choice and its
                    // result itself. Returning that result, and not a fixed Accepted, lets a click
                    // which the dialog ignored show up as a rejected selection.
                    select->grdStaff->clickButton(selectgrid::kSelect, row);
                    return select->result();
                }
            return int(QDialog::Rejected);
        };
    }
};

// The class is spelt Current, CURRENT and current on purpose: the list has to take all three and
// leave out 1003, the leaver. Sorted by surname the staff numbers run 1002, 1001, 2012, AB1, so
// row 1 of the selection is 1002 with sector Kill. Several tests count on that order.
const char kEmployees[] =
    "insert into MASTER values ('1001', 'Aoife', 'Dunmore', 'Current', 'Boning', 'Op');"
    "insert into MASTER values ('1002', 'Brendan', 'Brennick', 'CURRENT', 'Kill', 'Op');"
    "insert into MASTER values ('2012', 'Ciara', 'Murphy', 'current', 'Packing', 'Op');"
    "insert into MASTER values ('1003', 'Declan', 'Ashdown', 'Leaver', 'Boning', 'Op');"
    "insert into MASTER values ('AB1', 'Eimear', 'Zeal', 'Current', 'Offal', 'Op');";

// Row 0 of the grid is the header, so the values start at row 1 and item i of the result belongs
// to row i + 1. That is why callers write indexOf(...) + 1. A value that is not found gives -1 + 1
// = 0, the header row.
QStringList column(const ColumnGrid *grid, int c) {
    QStringList values;
    for (int row = 1; row < grid->rowCount(); ++row) values.append(grid->cell(c, row));
    return values;
}

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot named like a test with _data
// added fills the table of that test, so the two names must match exactly. The tests steer the
// program through its global variables (gsEmpNo, gsRestrictClause, gslRestrictValues and others),
// which are set after the Workspace is built and before the step that reads them.
class TestWorkspace : public QObject {
    Q_OBJECT
private slots:
    void escapeNeverClosesTheWorkspace();
    void viewReportOpensOnTheListedSubjects();
    void synchDataUploadsAndChoosesAgain();
    void splitQuotedItems_data();
    void splitQuotedItems();
    void catalogueAdmission_data();
    void catalogueAdmission();
    void listingFillsRowsAndButtons();
    void setDetailsWritesSectionKeepingRestOfFile();
    void employeeFilter_data();
    void employeeFilter();
    void employeeListHonoursClassRestrictionAndSectorDialog();
    void emptyRestrictValueListsOnlyEmptySectorAndMovesNoOne();
    void followupDecision();
    void archiveTwicePrefixesTwice();
    void viewOpensLocalRecordUntilUploaded();
    void offlineAndNoEmployeeRefusals();
    void startNewTrainingAndFollowup();
    void followupOpensItsOwnDocumentOrNone();
    void signoffOpensWithTheChosenEmployeeAlone();
    void reviseExpiresFutureTrainingsUnderEditedTitle();
    void documentsRefreshTakesOnlyRevisions_data();
    void documentsRefreshTakesOnlyRevisions();
    void reviseWithItsOwnFileKeepsDocument();
    void reviseRefusesAFileThatIsNoPdf_data();
    void reviseRefusesAFileThatIsNoPdf();
    void pendingFilterNeverPicksFromTheOldList();
    void keyboardPicksTheHighlightedEmployee();
    void aRebuildWaitsForTheDialogOfAClick();
    void emptySectorIsRefused_data();
    void emptySectorIsRefused();
    void restrictedUserCannotChangeTheCatalogue();
    void typedIssueDateIsKeptAsTyped_data();
    void typedIssueDateIsKeptAsTyped();
    void checkNamesListsTestCatalogue();
    void setDetailsLimitsTypingNotStoredValues();
    void sectionNameWithBracketIsTheFileName();
    void reviseRefusesAnythingButAPlainFileName_data();
    void reviseRefusesAnythingButAPlainFileName();
    void reviseThatHalfFailsSaysWhich_data();
    void reviseThatHalfFailsSaysWhich();
    void archiveChangesOneEmployeesTraining();
    void workspaceOpensWithoutDocumentsFolder();
    void restoringTheWorkspaceDoesNotReopenSelection();
    void enteredTrainingTakesLowestFreeRecord_data();
    void enteredTrainingTakesLowestFreeRecord();
    void externalExpiryFollowsSubjectAndStart();
    void internalEntryRecordsTypeAndDuration();
    void startRefusesWhatCannotBeRecorded_data();
    void startRefusesWhatCannotBeRecorded();
    void enteredTrainingTakesOnlyAPdf();
    void documentThatCannotBeFiledRecordsNothing_data();
    void documentThatCannotBeFiledRecordsNothing();
    void unreachableHrStillOpensTheEntry();
    void workspaceStaysOpenAcrossATraining();
    void keyboardGoesFromTheEmployeeToTheSignoff();
};

// Escape rejects a plain QDialog. The key is sent to the filter, to the document list and to the
// window itself, because a child that ignores a key passes it on to its parent, so each is another
// way for it to reach the dialog.
void TestWorkspace::escapeNeverClosesTheWorkspace() {
    Workspace w(QString::fromLatin1(kEmployees));
    TfrmSelEmp workspace;
    workspace.show();
    QVERIFY(QTest::qWaitForWindowExposed(&workspace));
    // A mark that is neither Rejected (0) nor Accepted (1). Had a key press ended the dialog, even
    // without hiding it, the result would no longer be -1.
    workspace.setResult(-1);
    for (QWidget *target :
         {static_cast<QWidget *>(workspace.edtfilter), static_cast<QWidget *>(workspace.grdNew),
          static_cast<QWidget *>(&workspace)})
        QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(workspace.isVisible());
    QCOMPARE(workspace.result(), -1);
}

// Checks which subjects the report starts with: those that have a document in the list as filtered
// at that moment and also a training on record. The handler reads the report's subject grid while
// the dialog is there, then rejects it.
void TestWorkspace::viewReportOpensOnTheListedSubjects() {
    Workspace w(QString::fromLatin1(kEmployees) +
                "insert into TRAINING (STAFFNO, IKEY, ASUBJECT, ASSESSMENT) values "
                "('1001', 1, 'Boots', 'Yes');"
                "insert into TRAINING (STAFFNO, IKEY, ASUBJECT, ASSESSMENT) values "
                "('1001', 2, 'KNIFE SAFETY', 'Yes');"
                "insert into TRAINING (STAFFNO, IKEY, ASUBJECT, ASSESSMENT) values "
                "('1002', 3, 'Forklift', 'Yes');"
                "insert into TRAINING (STAFFNO, IKEY, ASUBJECT, ASSESSMENT) values "
                "('1002', 4, 'Aprons', 'Yes');");
    for (const char *name : {"Boots.pdf", "Knife.pdf", "Apron.pdf"})
        w.addDocument(QString::fromLatin1(name));
    // The knife title has blanks around it and small letters, while the training says KNIFE
    // SAFETY. The two still have to be taken as one subject, and the report shows it in the
    // spelling of the training.
    w.writeCatalogue(
        "[Boots.pdf]\r\ncourse=Boots\r\n[Knife.pdf]\r\ncourse= knife safety "
        "\r\n[Apron.pdf]\r\ncourse=Aprons\r\n");
    TfrmSelEmp workspace;
    workspace.show();
    // A filter typed but not yet applied hides the apron document from the list.
    QTest::keyClicks(workspace.edtfilter, QStringLiteral("t"));
    QList<QStringList> subjects;
    bool restricted = false;
    w.ui.onModal = [&](QDialog *dialog) {
        auto *report = qobject_cast<TfrmMatrix *>(dialog);
        if (!report) return int(QDialog::Rejected);
        restricted = report->cbxSubject->isChecked();
        for (int row = 1; row < report->grdSubject->rowCount(); ++row)
            subjects.append({report->grdSubject->cell(0, row), report->grdSubject->cell(1, row),
                             report->grdSubject->cell(2, row)});
        return int(QDialog::Rejected);
    };
    // The filter "t" may still be waiting for its timer here, so the click itself has to bring the
    // list up to date before the subjects are gathered.
    workspace.AdvSmoothButton2->click();
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    QVERIFY(restricted);
    // Traced through: Boots and knife safety contain a "t" and have trainings, so both are listed.
    // Aprons has a training and a document but no "t". Forklift has a "t" and a training but no
    // document, so it is left out as well.
    QCOMPARE(subjects,
             (QList<QStringList>{{"Y", "Boots", "Internal"}, {"Y", "KNIFE SAFETY", "Internal"}}));
}

// One training goes up and one document comes down in a single synchronisation. The training's
// PROVIDER is 'Added', the mark that makes it count as waiting, and its ILEVEL of 1 names the file
// that has to travel with it, 1.pdf in the employee's folder.
void TestWorkspace::synchDataUploadsAndChoosesAgain() {
    QUILLET_NEEDS_SERVER();
    TestFolder centralFolder;  // the central side lives elsewhere
    const QString central =
        centralFolder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Central);
    dbtools::runSql(central, QString::fromLatin1(kEmployees));
    Workspace w(QString::fromLatin1(kEmployees) +
                    "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, DDATE, "
                    "PROVIDER, ASSESSMENT) values ('1001', 3, 1, 'Knives', 'Knives', "
                    "'2026-02-01', 'Added', 'Yes');",
                {{"database_global/Employee", onServer(central)},
                 {"database_global/cent", onServer(central)}});
    QDir().mkpath(w.folder.path("save/1001"));
    QFile record(w.folder.path("save/1001/1.pdf"));
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write("signed");
    record.close();
    // Written to the documents folder first and then moved, so that afterwards the shared folder
    // alone holds it. If a copy stayed here, the document would not be new to this workstation and
    // the message would not name it.
    w.addDocument("Shared.pdf");
    QFile::rename(w.pdf("Shared.pdf"), w.folder.path("global/Shared.pdf"));
    TfrmSelEmp workspace;
    workspace.show();
    // wploadEmp loads the history of whoever gsEmpNo names, so the number is set first. Set
    // directly like this, it spares the test the selection dialog.
    gsEmpNo = QStringLiteral("1001");
    workspace.wploadEmp();
    QCOMPARE(workspace.cdmSynch->text(), QStringLiteral("Synch Data (1)"));
    QVERIFY(workspace.cdmSynch->isEnabled());
    w.chooseEmployeeOnNextChange(QStringLiteral("1001"));
    bool choseAgain = false;
    // The handler is copied out before it is replaced. The new one passes its dialogs on to this
    // copy; calling w.ui.onModal from inside would call the new handler again without end.
    const auto choose = w.ui.onModal;
    w.ui.onModal = [&](QDialog *dialog) {
        choseAgain |= qobject_cast<TfrmSelect *>(dialog) != nullptr;
        return choose(dialog);
    };
    workspace.cdmSynch->click();
    // The person is told what went each way, and nothing else.
    QCOMPARE(w.ui.messages.size(), 1);
    const QString said = w.ui.messages[0].text;
    QVERIFY2(said.startsWith(QStringLiteral("Synchronisation finished.")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("Sent to the central database: 1 training(s)")),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("trainings: ")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("New document(s): Shared.pdf.")), qPrintable(said));
    QCOMPARE(workspace.cdmSynch->text(), QStringLiteral("Synch Data (0)"));
    QVERIFY(choseAgain);
    // The record has reached the shared folder under the same employee folder and number, which is
    // where viewOpensLocalRecordUntilUploaded expects a training that has gone up.
    QVERIFY(QFile::exists(w.folder.path("globalsave/1001/1.pdf")));
    // The history shows the central row, and the shared document is in the list.
    QCOMPARE(workspace.grdTraining->rowCount(), 2);
    QCOMPARE(workspace.grdTraining->cell(kCourse, 1), QStringLiteral("Knives"));
    QVERIFY(column(workspace.grdNew, kFileName).contains(QStringLiteral("Shared.pdf")));
}

// The rules these rows fix: a comma parts items, blanks are kept, quotes count when an item starts
// with one, and a doubled quote inside quotes is one quote. "a,,b," gives four items, as the end
// after the last comma is an empty item too.
void TestWorkspace::splitQuotedItems_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("plain") << "Boning,Kill" << QStringList{"Boning", "Kill"};
    QTest::newRow("blanks stay") << " Boning , Kill" << QStringList{" Boning ", " Kill"};
    QTest::newRow("quoted with comma")
        << "\"Boning, Kill\",Offal" << QStringList{"Boning, Kill", "Offal"};
    QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\",x" << QStringList{"say \"hi\"", "x"};
    QTest::newRow("empty items") << "a,,b," << QStringList{"a", "", "b", ""};
    // The blank comes first, so the quotes are ordinary characters and stay in the item. Compare
    // the row "restriction with quotes and blanks" of catalogueAdmission_data, where the same form
    // still has to match.
    QTest::newRow("blank before quote is plain") << " \"Kill\"" << QStringList{" \"Kill\""};
}

void TestWorkspace::splitQuotedItems() {
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    // Starts with an old item so that the comparison also shows that Split replaces what the list
    // held and does not append to it.
    QStringList out = {QStringLiteral("old")};
    Split(QLatin1Char(','), text, out);
    QCOMPARE(out, items);
}

// A document is listed when it passes two separate checks, so each row that expects false fails
// just one of them. The title filter looks in the course and the section and respects case; the
// restriction compares whole items of the area and ignores case.
void TestWorkspace::catalogueAdmission_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("restrict");
    QTest::addColumn<QString>("course");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("area");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("no filter, no restriction") << ""
                                               << ""
                                               << ""
                                               << ""
                                               << "" << true;
    QTest::newRow("filter in title") << "ab"
                                     << ""
                                     << "Slab cutting"
                                     << "1"
                                     << "" << true;
    QTest::newRow("filter in section") << "ab"
                                       << ""
                                       << "X"
                                       << "4.ab"
                                       << "" << true;
    // "ab" is in neither "SLAB" nor "AB" when case counts. The restriction is empty here, which
    // admits an empty area, so the filter alone decides.
    QTest::newRow("filter respects case") << "ab"
                                          << ""
                                          << "SLAB"
                                          << "AB"
                                          << "" << false;
    // The restriction "Boning,Kill" and the area "kill, offal" share one item once case and the
    // blank after the comma are ignored, and one shared item is enough.
    QTest::newRow("restriction meets an area item") << ""
                                                    << "Boning,Kill"
                                                    << "X"
                                                    << ""
                                                    << "kill, offal" << true;
    // Split on its own leaves quotes after a blank in the item, so this row needs more than a
    // plain split: the blanks and the quotes around Boning and Kill must be gone before the items
    // are compared.
    QTest::newRow("restriction with quotes and blanks") << ""
                                                        << " \"Boning\" , \"Kill\" "
                                                        << "X"
                                                        << ""
                                                        << "kill, offal" << true;
    QTest::newRow("restriction misses") << ""
                                        << "Boning,Kill"
                                        << "X"
                                        << ""
                                        << "Offal" << false;
    // With a restriction set, a document that names no area is hidden, not shown to everybody. The
    // first row shows the other side: without a restriction an empty area is admitted.
    QTest::newRow("restriction, empty area") << ""
                                             << "Boning"
                                             << "X"
                                             << ""
                                             << "" << false;
    QTest::newRow("quoted area item") << ""
                                      << "Packing"
                                      << "X"
                                      << ""
                                      << "\"Packing\", Kill" << true;
}

void TestWorkspace::catalogueAdmission() {
    QFETCH(QString, filter);
    QFETCH(QString, restrict);
    QFETCH(QString, course);
    QFETCH(QString, section);
    QFETCH(QString, area);
    QFETCH(bool, admitted);
    CatalogueEntry entry;
    entry.course = course;
    entry.section = section;
    entry.area = area;
    // The two functions are joined here as a listing needs them. When a row fails, look at which
    // of the two gave false: the row's name says which one it is about.
    QCOMPARE(filterAdmits(filter, entry) && restrictionAdmits(restrict, area), admitted);
}

// Covers what makes a row, what fills its cells and what a restricted user sees of it. The first
// workspace lives in a block of its own, so it is gone before the globals change and a new window
// is built under the restriction.
void TestWorkspace::listingFillsRowsAndButtons() {
    Workspace w;
    w.addDocument("Hand washing.pdf");
    w.addDocument("Renamed.PDF");
    w.addDocument("notes.txt");
    // A folder whose name ends in .pdf, next to a text file: neither may become a row. Renamed.PDF
    // does become one, so the ending is compared without regard to case.
    QDir().mkpath(w.pdf("folder.pdf"));
    // The sections and the files overlap in one name only. Old name.pdf has a section but no file
    // and gets no row; Renamed.PDF has a file but no section and gets a row with empty details.
    w.writeCatalogue(
        "[Hand washing.pdf]\r\nversion=3\r\ncourse=Hand Washing\r\narea=Boning,Kill\r\n"
        "section=4.2\r\napproved=Zo\xEB Quinn\r\ndate=01/02/2023\r\n"
        "[Old name.pdf]\r\ncourse=Gone\r\n");
    {
        TfrmSelEmp workspace;
        QCOMPARE(workspace.grdNew->rowCount(), 3);  // header + two PDFs; no folder, no text file
        QCOMPARE(workspace.grdNew->cell(kRevise, 0), QStringLiteral("Revise\r\n"));
        QCOMPARE(column(workspace.grdNew, kFileName),
                 QStringList({"Hand washing.pdf", "Renamed.PDF"}));
        QCOMPARE(workspace.grdNew->cell(kTitle, 1), QStringLiteral("Hand Washing"));
        QCOMPARE(workspace.grdNew->cell(kApproved, 1), QStringLiteral("Zo\u00eb Quinn"));
        QCOMPARE(workspace.grdNew->cell(kDate, 1), QStringLiteral("01/02/2023"));
        QVERIFY(workspace.grdNew->cell(kTitle, 2).isEmpty());  // no section: empty details
        QVERIFY(workspace.grdNew->hasButton(kView, 2) && workspace.grdNew->hasButton(kRevise, 2));
        QCOMPARE(gsPdfDir, w.folder.path("pdf"));

        workspace.edtfilter->setText(QStringLiteral("Wash"));
        workspace.wpAddPdf();
        QCOMPARE(column(workspace.grdNew, kFileName), QStringList({"Hand washing.pdf"}));
        // The file is called "Hand washing.pdf" and would match in small letters, but the title is
        // "Hand Washing" and the section is 4.2. The empty list therefore shows that the file name
        // is not searched and that case counts.
        workspace.edtfilter->setText(QStringLiteral("wash"));
        workspace.wpAddPdf();
        QCOMPARE(workspace.grdNew->rowCount(), 1);
    }
    // A restricted user: no Revise buttons, documents without area hidden, entry hidden.
    gsRestrictValue = QStringLiteral("Kill");
    gsRestrictClause = QStringLiteral(" and Upper(DEPARTMENT) in (:restrict0)");
    // The clause compares Upper(DEPARTMENT), so the bound values have to be in capitals, while
    // gsRestrictValue keeps the text as entered. The three globals belong together and are set
    // together.
    gslRestrictValues = {QStringLiteral("KILL")};
    TfrmSelEmp restricted;
    QCOMPARE(column(restricted.grdNew, kFileName), QStringList({"Hand washing.pdf"}));
    QVERIFY(!restricted.grdNew->hasButton(kRevise, 1));
    QVERIFY(restricted.grdNew->hasButton(kView, 1));
    // The window is not shown in this test, so isVisible would be false for every widget in it.
    // isHidden tells whether the button itself was hidden.
    QVERIFY(restricted.cmdInternal->isHidden() && restricted.cmdExternal->isHidden());
    // indexOf gives -1 for a page that is not in the tab widget: the page is taken out for a
    // restricted user, not merely disabled.
    QCOMPARE(restricted.pgcMain->indexOf(restricted.tbsCheck), -1);

    // A users row that names a restrict column with an empty value restricts just as much: its
    // user sees no employee whose column is filled, and may not change the catalogue either.
    UserRecord emptyValue;
    emptyValue.firstName = QStringLiteral("Una");
    emptyValue.restrictField = QStringLiteral("DEPARTMENT");
    // Cleared first, so that a clause found afterwards can come from applyUserToGlobals alone and
    // is not left over from the restriction above.
    gsRestrictValue.clear();
    gsRestrictClause.clear();
    applyUserToGlobals(emptyValue);
    // The clause, not the value, is what marks a user as restricted. Code that tested
    // gsRestrictValue for being empty would treat this user as unrestricted and offer Revise and
    // Set Details.
    QVERIFY(gsRestrictValue.isEmpty() && !gsRestrictClause.isEmpty());
    TfrmSelEmp emptyRestricted;
    // Needed for the checks that follow: row 1 has to exist, or "no button in row 1" would hold
    // for an empty list as well.
    QVERIFY(emptyRestricted.grdNew->rowCount() > 1);
    QVERIFY(!emptyRestricted.grdNew->hasButton(kRevise, 1));  // no Revise
    QVERIFY(!emptyRestricted.wfupdateRow(1));                 // no Set Details
    QVERIFY(emptyRestricted.cmdInternal->isHidden() && emptyRestricted.cmdExternal->isHidden());
}

// A new section is added at the end of the catalogue while the bytes before it stay as they were,
// including a comment, a key the program does not list and a letter outside ASCII. The shared
// folder has a training.ini of its own, which Set Details leaves alone.
void TestWorkspace::setDetailsWritesSectionKeepingRestOfFile() {
    Workspace w;
    w.addDocument("New doc.pdf");
    w.addDocument("Hand washing.pdf");
    const QByteArray original =
        "; kept\r\n[Hand washing.pdf]\r\ncourse=Caf\xE9 hygiene\r\n"
        "extra=1\r\n";
    w.writeCatalogue(original);
    writeWholeFile(w.folder.path("global/training.ini"), "[shared]\r\nx=1\r\n");
    TfrmSelEmp workspace;
    const int row = workspace.grdNew->cell(kFileName, 1) == QLatin1String("New doc.pdf") ? 1 : 2;
    w.ui.onModal = [](QDialog *dialog) {
        auto *details = qobject_cast<TfrmSetDetails *>(dialog);
        if (!details) return int(QDialog::Rejected);
        // QCOMPARE and QVERIFY leave the function with a plain return when they fail, which does
        // not compile in a handler that returns int. The inner lambda returns nothing and is
        // called on the spot. A failure in it is still recorded for the test, but the handler then
        // carries on.
        [&] {
            QCOMPARE(details->lblCourse->text(), QStringLiteral("Title"));
            QCOMPARE(details->lblArea->text(), QStringLiteral("Department"));
            QCOMPARE(details->dtpIssued->date(), QDate(2026, 3, 2));  // no date: today
        }();
        details->edtCourse->setText(QStringLiteral("Cr\u00e8me"));
        details->edtArea->setText(QStringLiteral("Kill"));
        details->dtpIssued->setDate(QDate(2024, 7, 9));
        return int(QDialog::Accepted);
    };
    QVERIFY(workspace.wfupdateRow(row));
    QCOMPARE(workspace.grdNew->cell(kTitle, row), QStringLiteral("Cr\u00e8me"));
    QCOMPARE(workspace.grdNew->cell(kDate, row), QStringLiteral("09/07/2024"));
    // The expected bytes are the old file, an empty line and the new section with its six keys,
    // written even where they are empty. The letter U+00E8 is stored as the single byte \xE8, and
    // the date as day, month and year with leading zeros.
    QCOMPARE(readWholeFile(w.pdf(kCatalogueFile)),
             original +
                 "\r\n[New doc.pdf]\r\nversion=\r\ncourse=Cr\xE8me\r\narea=Kill\r\n"
                 "section=\r\napproved=\r\ndate=09/07/2024\r\n");
    QCOMPARE(readWholeFile(w.folder.path("global/training.ini")),
             QByteArray("[shared]\r\nx=1\r\n"));

    // Not accepted: false, nothing written.
    w.ui.onModal = [](QDialog *) { return int(QDialog::Rejected); };
    // Read again here, because the first half of the test has changed the file. The comparison
    // with original would no longer fit.
    const QByteArray before = readWholeFile(w.pdf(kCatalogueFile));
    QVERIFY(!workspace.wfupdateRow(row));
    QCOMPARE(readWholeFile(w.pdf(kCatalogueFile)), before);
}

void TestWorkspace::employeeFilter_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("admitted");
    // Employee: staff number "AB12", Ciara Murphy, sector Packing.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("digits of staff number") << "12" << true;
    QTest::newRow("surname, other case") << "mur" << true;
    QTest::newRow("sector, other case") << "PACK" << true;
    QTest::newRow("staff number letters, same case") << "AB" << true;
    // The staff number is compared with case, the names and the sector without. "ab" is not in
    // "AB12" as written, nor in the names or in Packing in either case, so nothing admits it.
    QTest::newRow("staff number letters, other case") << "ab" << false;
    QTest::newRow("nothing") << "zz" << false;
}

void TestWorkspace::employeeFilter() {
    QFETCH(QString, filter);
    QFETCH(bool, admitted);
    QCOMPARE(employeeFilterAdmits(filter, "AB12", "Ciara", "Murphy", "Packing"), admitted);
}

// Three stages: the plain list with its filter, a change of sector, and a restricted user. Each
// builds a new selection dialog, so that it reads the globals as they stand at that moment.
void TestWorkspace::employeeListHonoursClassRestrictionAndSectorDialog() {
    Workspace w(QString::fromLatin1(kEmployees));
    {
        TfrmSelect select;
        QCOMPARE(select.gsdept, QStringLiteral("DEPARTMENT"));
        // Column 2 holds the surnames, and they come in alphabetical order. Four of the five
        // employees appear, as 1003 has the class Leaver; the different spellings of "current"
        // make no difference.
        QCOMPARE(column(select.grdStaff, 2),
                 QStringList({"Brennick", "Dunmore", "Murphy", "Zeal"}));
        QCOMPARE(select.grdStaff->cell(selectgrid::kSector, 1), QStringLiteral("Kill"));
        select.edtfilter->setText(QStringLiteral("mur"));
        select.wprunsql();
        QCOMPARE(column(select.grdStaff, 0), QStringList({"2012"}));
        select.grdStaff->clickButton(selectgrid::kSelect, 1);
        QCOMPARE(select.result(), int(QDialog::Accepted));
        QCOMPARE(select.gsEmp, QStringLiteral("2012"));
        QCOMPARE(select.gsName, QStringLiteral("Ciara Murphy"));
    }
    {
        // Moving an employee to a new sector; the choices cover every class.
        TfrmSelect select;
        w.ui.onModal = [](QDialog *dialog) {
            auto *drop = qobject_cast<TfrmSelDrop *>(dialog);
            if (!drop) return int(QDialog::Rejected);
            // Called by hand, before the combo box is counted, because this handler stands in for
            // the dialog's real run.
            drop->loadChoices();
            [&] {
                QCOMPARE(drop->ComboBox1->count(), 4);  // Boning, Kill, Offal, Packing
                // The employee and the current sector are shown, the current one chosen.
                QCOMPARE(drop->sectorText(), drop->currentSector);
                QVERIFY(!drop->currentSector.isEmpty());
                QVERIFY2(drop->lblEmployee->text().startsWith(drop->gsemp + QLatin1Char(' ')) &&
                             drop->lblEmployee->text().endsWith(QStringLiteral(", now in ") +
                                                                drop->currentSector),
                         qPrintable(drop->lblEmployee->text()));
            }();
            // "Rendering" is not among the four choices, so this also shows that a sector which
            // nobody has yet can be typed in.
            drop->ComboBox1->setEditText(QStringLiteral("Rendering"));
            drop->cmdOKClick();
            return drop->result();
        };
        // The double-click methods take the row first and then the column, whereas cell() takes
        // the column first. This is row 1, employee 1002.
        select.grdStaffDblClickCell(1, 0);
        QCOMPARE(select.grdStaff->cell(selectgrid::kSector, 1), QStringLiteral("Rendering"));
        // The cell compared before this could have been changed in the grid alone. Running the
        // query again and comparing once more shows that the new sector is in the database.
        select.wprunsql();
        QCOMPARE(select.grdStaff->cell(selectgrid::kSector, 1), QStringLiteral("Rendering"));
    }
    // A restricted user sees only the restricted sector and cannot open the sector dialog.
    gsRestrictValue = QStringLiteral("Boning");
    gsRestrictClause = QStringLiteral(" and Upper(DEPARTMENT) in (:restrict0)");
    gslRestrictValues = {QStringLiteral("BONING")};
    // The flag is set by whatever dialog comes up, so it stays false only if the double click is
    // refused before a dialog is made.
    bool opened = false;
    w.ui.onModal = [&](QDialog *) {
        opened = true;
        return int(QDialog::Rejected);
    };
    TfrmSelect restricted;
    QCOMPARE(column(restricted.grdStaff, 0), QStringList({"1001"}));
    restricted.grdStaffDblClickCell(1, 0);
    QVERIFY(!opened);
}

// A users row that names a restrict column with an empty value restricts to the employees whose
// column is empty, and takes the sector dialog away as any restriction does.
void TestWorkspace::emptyRestrictValueListsOnlyEmptySectorAndMovesNoOne() {
    // One employee with an empty sector is added to the five, who all have one. Under an empty
    // restrict value exactly this one, 3001, may be listed; treating the empty value as "no
    // restriction" would list the others too.
    Workspace w(QString::fromLatin1(kEmployees) +
                "insert into MASTER values ('3001', 'Fionn', 'Ogle', 'Current', '', 'Op');");
    UserRecord user;
    user.firstName = QStringLiteral("Una");
    user.restrictField = QStringLiteral("DEPARTMENT");
    applyUserToGlobals(user);
    bool opened = false;
    w.ui.onModal = [&](QDialog *) {
        opened = true;
        return int(QDialog::Rejected);
    };
    TfrmSelect select;
    QCOMPARE(column(select.grdStaff, 0), QStringList({"3001"}));
    select.grdStaffDblClickCell(1, 0);
    QVERIFY(!opened);
}

// A follow-up is due for a subject when the newest training on it was passed; older rows do not
// count while a newer one is there. The test checks this first on the table as inserted, then once
// more after the newest row of one subject has been archived.
void TestWorkspace::followupDecision() {
    // Newest first by date. Hand Washing: newest says No -> no follow-up. Knives: newest Yes,
    // type First -> one follow-up from the newest row. Boots: only "yes" in small letters.
    Workspace w(QStringLiteral(
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT, ILEVEL) "
        "values ('1001', 1, '2026-01-10', 'Hand Washing', 'First', 'No', 3);"
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT, ILEVEL) "
        "values ('1001', 2, '2025-06-10', 'Hand Washing', 'First', 'Yes', 2);"
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT, ILEVEL) "
        "values ('1001', 3, '2025-01-10', 'Hand Washing', 'First', 'Yes', 1);"
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT, ILEVEL) "
        "values ('1001', 4, '2025-12-01', 'Knives', 'First', 'Yes', 4);"
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT, ILEVEL) "
        "values ('1001', 5, '2025-11-01', 'Knives', 'Refresher', 'Yes', 5);"
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT, ILEVEL, "
        "NDURATION, EXPIRYDATE) values ('1001', 6, '2024-03-01', 'Boots', 'Refresher', 'yes', 0, "
        "17, '2026-03-01');"
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ASSESSMENT) "
        "values ('1002', 7, '2024-03-01', 'Other', 'Yes');"));
    TfrmSelEmp workspace;
    gsEmpNo = QStringLiteral("1001");
    workspace.wploadEmp();
    // The header and the six trainings of 1001. The seventh row inserted belongs to 1002 and may
    // not show.
    QCOMPARE(workspace.grdTraining->rowCount(), 7);
    QCOMPARE(workspace.grdTraining->cell(kCourse, 1), QStringLiteral("Hand Washing"));
    QCOMPARE(workspace.grdTraining->cell(kHistDate, 1), QStringLiteral("10/01/2026"));
    // Follow-ups keep the order of the history, newest first: Knives from 2025-12-01 before Boots
    // from 2024-03-01. Knives has two passed rows and still appears once, and the small "yes" of
    // Boots counts as passed.
    QCOMPARE(column(workspace.grdFollowup, kCourse), QStringList({"Knives", "Boots"}));
    QCOMPARE(workspace.grdFollowup->cell(kKey, 1), QStringLiteral("4"));  // from the newest row
    QVERIFY(workspace.grdFollowup->hasButton(kViewButton, 1));
    QVERIFY(!workspace.grdFollowup->hasButton(kViewButton, 2));  // record number 0: no Start
    const int boots = column(workspace.grdTraining, kCourse).indexOf("Boots") + 1;
    QVERIFY(!workspace.grdTraining->hasButton(kViewButton, boots));
    QCOMPARE(workspace.grdTraining->cell(kDuration, boots), QStringLiteral("17"));
    QCOMPARE(workspace.grdTraining->cell(kExpiry, boots), QStringLiteral("01/03/2026"));
    // Only labelled columns and the buttons are seen: the record number and key never; the
    // follow-up shows its first seven columns alone.
    QCOMPARE(workspace.grdTraining->columnWidth(7), 0);
    QCOMPARE(workspace.grdTraining->columnWidth(12), 0);
    QVERIFY(workspace.grdTraining->columnWidth(11) > 0);  // "Revised"
    // Compares two truth values, so it checks both directions at once: columns 0 to 6 have a
    // width, and the ones after them have none.
    for (int c = 0; c < workspace.grdFollowup->colCount(); ++c)
        QCOMPARE(workspace.grdFollowup->columnWidth(c) > 0, c <= 6);
    // None of the rows has the PROVIDER 'Added', so nothing waits to go up. Compare
    // archiveTwicePrefixesTwice, which has one such row.
    QCOMPARE(workspace.cdmSynch->text(), QStringLiteral("Synch Data (0)"));

    // The type of the follow-up depends on the type before it: "First" leads to "Refresher", and
    // the other types tried here lead to "Training". The comparison is exact, so "first" in small
    // letters counts as one of the others.
    QCOMPARE(followupCourseType("First"), QStringLiteral("Refresher"));
    QCOMPARE(followupCourseType("first"), QStringLiteral("Training"));
    QCOMPARE(followupCourseType("Refresher"), QStringLiteral("Training"));
    QCOMPARE(followupCourseType("Training"), QStringLiteral("Training"));

    // Archiving the newest Hand Washing row brings back the follow-up of the older "Yes".
    w.ui.answers = {true};  // archive it
    // The subject of row 1 becomes "A Hand Washing", so the row no longer speaks for Hand Washing.
    // The newest one left is key 2 of 2025-06-10 with "Yes". By date it falls between Knives and
    // Boots, hence its place in the list.
    workspace.grdTrainingButtonClick(kArchive, 1);
    workspace.wploadEmp();
    QCOMPARE(column(workspace.grdFollowup, kCourse),
             QStringList({"Knives", "Hand Washing", "Boots"}));
    QCOMPARE(workspace.grdFollowup->cell(kKey, 2), QStringLiteral("2"));
}

// Archiving marks a training by putting "A " before its subject and setting its assessment to
// "No", and it makes the row wait for the next synchronisation. Nothing stops a second archiving,
// so the mark can stand there twice.
void TestWorkspace::archiveTwicePrefixesTwice() {
    Workspace w(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ASSESSMENT) "
                       "values ('1001', 9, '2025-01-01', 'Knives', 'Yes');"
                       "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ASSESSMENT, "
                       "PROVIDER) values ('1001', 10, '2024-01-01', 'Boots', 'Yes', 'Added');"));
    TfrmSelEmp workspace;
    gsEmpNo = QStringLiteral("1001");
    workspace.wploadEmp();
    // The one counted here is Boots, which has the PROVIDER 'Added'. Knives has none and starts to
    // count when it is changed.
    QCOMPARE(workspace.cdmSynch->text(), QStringLiteral("Synch Data (1)"));
    w.ui.answers = {true};  // archive it
    workspace.grdTrainingButtonClick(kArchive, 1);
    QCOMPARE(workspace.grdTraining->cell(kCourse, 1), QStringLiteral("A Knives"));
    // The change waits for the central side, and the caption says so at once.
    QCOMPARE(workspace.cdmSynch->text(), QStringLiteral("Synch Data (2)"));
    w.ui.answers = {true};  // archive it
    workspace.grdTrainingButtonClick(kArchive, 1);
    QCOMPARE(workspace.grdTraining->cell(kCourse, 1), QStringLiteral("A A Knives"));
    // A training not yet up goes up whole with its change: counted once.
    w.ui.answers = {true};  // archive it
    workspace.grdTrainingButtonClick(kArchive, 2);
    QCOMPARE(workspace.cdmSynch->text(), QStringLiteral("Synch Data (2)"));
    // The history comes newest first, so value(0) is the Knives row of 2025. It is read from the
    // database and not from the grid, which shows that the change was stored.
    const HistoryRow row = loadTrainingHistory(QStringLiteral("1001")).value(0);
    QCOMPARE(row.subject, QStringLiteral("A A Knives"));
    QCOMPARE(row.assessment, QStringLiteral("No"));
    QVERIFY(w.ui.messages.isEmpty());

    // A restricted user gets no Archive buttons.
    gsRestrictClause = QStringLiteral(" and 1 = 1");
    workspace.wploadEmp();
    QVERIFY(!workspace.grdTraining->hasButton(kArchive, 1));
    QCOMPARE(workspace.grdTraining->columnWidth(8), 0);
}

// Both trainings have record number 2, so both files are called 2.pdf and only the folder differs.
// PROVIDER decides: 'Added' means not yet uploaded and leads to the save folder, an empty value
// leads to the shared one.
void TestWorkspace::viewOpensLocalRecordUntilUploaded() {
    Workspace w(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ILEVEL, PROVIDER) "
                       "values ('1001', 1, '2026-01-01', 'New', 2, 'Added');"
                       "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ILEVEL, PROVIDER) "
                       "values ('1001', 2, '2025-01-01', 'Old', 2, '');"));
    const QString local = w.folder.path("save/1001/2.pdf");
    const QString shared = w.folder.path("globalsave/1001/2.pdf");
    writeSamplePdf(local, 2);
    // Not a document that can be opened. It is enough while files are merely handed to another
    // program, and later in the test it serves as the record which the built-in viewer has to
    // refuse.
    writeWholeFile(shared, "%PDF shared");
    TfrmSelEmp workspace;
    gsEmpNo = QStringLiteral("1001");
    workspace.wploadEmp();
    QCOMPARE(workspace.cdmSynch->text(), QStringLiteral("Synch Data (1)"));
    workspace.grdTrainingButtonClick(kViewButton, 1);
    workspace.grdTrainingButtonClick(kViewButton, 2);
    QCOMPARE(w.ui.openedFiles, QStringList({local, shared}));
    QVERIFY(w.ui.messages.isEmpty());

    // No program to open it: the program's own viewer shows it, and prints every page.
    w.ui.openFileWorks = false;
    const QString printed = w.folder.path("printed.pdf");
    int shownPages = 0;
    // Here the handler does the user's part: it notes how many pages the viewer has loaded and
    // prints the document to a PDF file. A file can be opened again afterwards and its pages
    // counted.
    w.ui.onModal = [&](QDialog *dialog) {
        auto *view = qobject_cast<TfrmRecordView *>(dialog);
        if (!view) return int(QDialog::Rejected);
        shownPages = view->document->pageCount();
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        printPdfDocument(*view->document, printer);
        return int(QDialog::Rejected);
    };
    workspace.grdTrainingButtonClick(kViewButton, 1);
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    QCOMPARE(shownPages, 2);
    QPdfDocument paper;
    paper.load(printed);
    QCOMPARE(paper.pageCount(), 2);
    const QImage firstPage = paper.render(0, QSize(300, 420));
    bool inked = false;  // the page is printed, not blank
    for (int y = 0; y < firstPage.height() && !inked; ++y)
        for (int x = 0; x < firstPage.width() && !inked; ++x)
            inked = qGray(firstPage.pixel(x, y)) < 128;
    QVERIFY(inked);
    // One that is no PDF, or no file: the trainer is told which record.
    workspace.grdTrainingButtonClick(kViewButton, 2);
    // The same row is clicked twice with different faults: first the file is there but cannot be
    // opened, then it is gone. The two messages differ in their wording and both name the file.
    QFile::remove(shared);
    workspace.grdTrainingButtonClick(kViewButton, 2);
    QCOMPARE(w.ui.messages.size(), 2);
    QVERIFY2(w.ui.messages[0].text.contains(QDir::toNativeSeparators(shared)) &&
                 w.ui.messages[0].text.contains(QStringLiteral("cannot be shown")),
             qPrintable(w.ui.messages[0].text));
    QVERIFY2(w.ui.messages[1].text.contains(shared) &&
                 w.ui.messages[1].text.contains(QStringLiteral("cannot be found")),
             qPrintable(w.ui.messages[1].text));
}

// Four kinds of refusal in turn: no employee, a staff number that cannot name a folder, offline,
// and a change of employee while offline. Row 1 holds a document throughout, so the refusals are
// not due to an empty list.
void TestWorkspace::offlineAndNoEmployeeRefusals() {
    Workspace w;
    w.addDocument("Knives.pdf");
    TfrmSelEmp workspace;
    bool modal = false;
    // One handler serves the whole test and the flag is checked at the end, so a dialog that
    // opened in any of the stages would be noticed.
    w.ui.onModal = [&](QDialog *) {
        modal = true;
        return int(QDialog::Rejected);
    };
    // No employee chosen: nothing starts.
    workspace.grdNewButtonClick(kView, 1);
    workspace.cmdInternalClick();
    workspace.cmdExternalClick();
    QCOMPARE(w.ui.messages.size(), 3);
    for (const auto &shown : w.ui.messages)
        QVERIFY2(shown.text.contains(QStringLiteral("No employee is selected")),
                 qPrintable(shown.text));
    // A staff number that cannot name a folder: every unsafe kind is refused at "Start", and
    // nothing is filed or opened.
    w.ui.messages.clear();
    // The staff number becomes the name of a folder under the record folders. The list has
    // separators, names that lead to this or the parent folder, a control character, an ending dot
    // or blank, which Windows drops, and the device names of Windows, which are reserved in small
    // letters and with an extension too.
    const QStringList unsafe = {".",     "..",     "/",   "\\",  "a/b",  "x:y",     "1001.",
                                "1001 ", "10\t01", "CON", "nul", "COM1", "LPT1.pdf"};
    for (const QString &bad : unsafe) {
        gsEmpNo = bad;
        workspace.grdNewButtonClick(kView, 1);
    }
    QCOMPARE(w.ui.messages.size(), unsafe.size());
    for (const auto &shown : w.ui.messages)
        QVERIFY2(shown.text.contains(QStringLiteral("cannot be used as a folder name")),
                 qPrintable(shown.text));
    // The other side of the rule: a name that merely begins like a device name is allowed. COM
    // with a single digit is reserved, Com10 is not, nor is CONRAD.
    for (const char *fine : {"1001", "AB-12", "Com10", "CONRAD"})
        QVERIFY2(isSafeFolderName(QString::fromLatin1(fine)), fine);
    // Offline.
    w.ui.messages.clear();
    gsEmpNo = QStringLiteral("1001");
    glOnline = false;
    workspace.grdNewButtonClick(kView, 1);
    workspace.grdNewButtonClick(kRevise, 1);
    workspace.cmdChangeClick();
    QCOMPARE(w.ui.messages.size(), 3);
    QCOMPARE(w.ui.messages[0].text, QStringLiteral("Application is Offline"));
    QCOMPARE(w.ui.messages[1].text, QStringLiteral("Application is Offline"));
    QCOMPARE(w.ui.messages[2].text,
             QStringLiteral("Application must be online to change employee"));
    QVERIFY(w.ui.messages[0].caption.isEmpty());
    QVERIFY(!modal);
}

// Three ways into a training: a document without a follow-up, a document with one due, and a
// follow-up whose title is in no document. For each the test notes which file the sign-off was
// given and what the globals said at that moment.
void TestWorkspace::startNewTrainingAndFollowup() {
    Workspace w(
        QString::fromLatin1(kEmployees) +
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, "
                       "ASSESSMENT, ILEVEL) "
                       "values ('1001', 1, '2026-01-10', 'Knives', 'First', 'Yes', 3);"
                       "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, "
                       "ASSESSMENT, ILEVEL) "
                       "values ('1001', 2, '2026-01-11', 'Not listed', 'Training', 'Yes', 4);"));
    w.addDocument("Hand.pdf");
    w.addDocument("Knife.pdf");
    w.writeCatalogue(
        "[Hand.pdf]\r\ncourse=Hand Washing\r\narea=Boning\r\nversion=3\r\n"
        "section=4.2\r\napproved=QM\r\ndate=01/02/2023\r\n"
        "[Knife.pdf]\r\ncourse=Knives\r\narea=Boning\r\nversion=5\r\n");
    gsUserName = QStringLiteral("Alex Morgan");
    TfrmSelEmp workspace;
    w.chooseEmployeeOnNextChange(QStringLiteral("1001"));
    workspace.cmdChangeClick();
    QCOMPARE(gsEmpNo, QStringLiteral("1001"));
    QCOMPARE(workspace.edtEmp->text(), QStringLiteral("Aoife Dunmore"));
    // The header, Knives and Not listed: both trainings on record were passed, and each is the
    // newest of its subject.
    QCOMPARE(workspace.grdFollowup->rowCount(), 3);

    // The globals are overwritten by the next start, so they are copied for each dialog while it
    // is up. Read after the three clicks, they would show the last start only.
    struct Seen {
        QString file, courseType, course, area, section, revision, issued, manager, empName;
        QDateTime start;
    };
    QList<Seen> seen;
    w.ui.onModal = [&](QDialog *dialog) {
        auto *form = qobject_cast<TfrmPDFView *>(dialog);
        if (form)
            seen.append({form->gsFile, gsCourseType, gsCourse, gsArea, gsSection, gsRevision,
                         gsIssued, gsManagerName, gsEmpName, form->gdStart});
        return int(QDialog::Rejected);
    };
    const int hand = column(workspace.grdNew, kFileName).indexOf("Hand.pdf") + 1;
    const int knife = column(workspace.grdNew, kFileName).indexOf("Knife.pdf") + 1;
    workspace.grdNewButtonClick(kView, hand);   // no follow-up due: a first training
    workspace.grdNewButtonClick(kView, knife);  // a follow-up of a "First" is due
    const int notListed = column(workspace.grdFollowup, kCourse).indexOf("Not listed") + 1;
    // The follow-up "Not listed" comes from a row with record number 4 and no PROVIDER, so the
    // program looks for its record in the shared folder. The file has to be there before the
    // click.
    writeSamplePdf(w.folder.path("globalsave/1001/4.pdf"), 1);
    workspace.grdFollowupButtonClick(kViewButton, notListed);
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[0].file, w.pdf("Hand.pdf"));
    QCOMPARE(seen[0].courseType, QStringLiteral("First"));
    QCOMPARE(seen[0].course, QStringLiteral("Hand Washing"));
    QCOMPARE(seen[0].section, QStringLiteral("4.2"));
    QCOMPARE(seen[0].issued, QStringLiteral("01/02/2023"));
    QCOMPARE(seen[0].manager, QStringLiteral("Alex Morgan"));
    QCOMPARE(seen[0].empName, QStringLiteral("Aoife Dunmore"));
    QCOMPARE(seen[0].start, w.ui.clock);
    QCOMPARE(seen[1].file, w.pdf("Knife.pdf"));
    // The training on record for Knives has the type "First", so followupCourseType gives
    // "Refresher", although the training is started from the document list and not from the
    // follow-ups.
    QCOMPARE(seen[1].courseType, QStringLiteral("Refresher"));
    QCOMPARE(seen[1].revision, QStringLiteral("5"));
    // No document of that title: the previous record, where it is (up: the shared folder),
    // empty document details.
    QCOMPARE(seen[2].file, w.folder.path("globalsave/1001/4.pdf"));
    QCOMPARE(seen[2].courseType, QStringLiteral("Training"));
    QCOMPARE(seen[2].course, QStringLiteral("Not listed"));
    QVERIFY(seen[2].area.isEmpty() && seen[2].section.isEmpty() && seen[2].issued.isEmpty());
    QVERIFY(w.ui.messages.isEmpty());
}

// The sign-off gets its signers when it is shown, so this test lets dialogs really show. The
// expected list holds one signer, with the name from the selection and no signature yet.
void TestWorkspace::signoffOpensWithTheChosenEmployeeAlone() {
    Workspace w(QString::fromLatin1(kEmployees));
    w.addDocument("Hand.pdf");
    w.writeCatalogue("[Hand.pdf]\r\ncourse=Hand Washing\r\n");
    TfrmSelEmp workspace;
    w.chooseEmployeeOnNextChange(QStringLiteral("1001"));
    workspace.cmdChangeClick();
    // Shown for real: the sign-off's own show step sets its signers, whatever it held before.
    w.ui.showDialogs = true;
    QStringList signers;
    w.ui.onModal = [&](QDialog *dialog) {
        auto *form = qobject_cast<TfrmPDFView *>(dialog);
        if (!form) return int(QDialog::Rejected);
        // Each signer becomes one text of number, name and "Yes" or nothing. A second signer, a
        // wrong name or an early signature would therefore all show in the single comparison
        // below.
        for (const Signer &signer : form->signers)
            signers << signer.staffNo + "|" + signer.name + "|" + (signer.hasSigned ? "Yes" : "");
        return int(QDialog::Rejected);
    };
    gsEmpName = QStringLiteral("someone earlier");  // what the form sees when it is created
    workspace.grdNewButtonClick(kView, 1);
    QCOMPARE(signers, QStringList({"1001|Aoife Dunmore|"}));
}

// Follows one revision from start to end: the choice of file, the details, the question, both
// copies, the trainings that expire, and what a second workstation takes from it. The last part
// goes through the ways to call it off.
void TestWorkspace::reviseExpiresFutureTrainingsUnderEditedTitle() {
    // Today is 02/03/2026 in the scripted clock.
    Workspace w(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ACOURSE, EXPIRYDATE) "
                       "values ('1', 1, 'Knives v2', '2027-01-01');"
                       "insert into TRAINING (STAFFNO, IKEY, ACOURSE, EXPIRYDATE) "
                       "values ('2', 2, 'Knives v2', '2026-01-01');"
                       "insert into TRAINING (STAFFNO, IKEY, ACOURSE, EXPIRYDATE) "
                       "values ('3', 3, 'Knives', '2027-01-01');"));
    // The files being replaced are plain text on purpose: what is replaced need not open as a PDF,
    // while the new revision must and so is a real two-page one.
    w.addDocument("Knife.pdf", "old revision");
    writeWholeFile(w.folder.path("global/Knife.pdf"), "old shared");
    w.writeCatalogue("[Knife.pdf]\r\ncourse=Knives\r\n");
    writeSamplePdf(w.folder.path("incoming/new.pdf"), 2);
    const QByteArray newRevision = readWholeFile(w.folder.path("incoming/new.pdf"));
    TfrmSelEmp workspace;
    w.ui.fileNames = {w.folder.path("incoming/new.pdf")};
    w.ui.onModal = [](QDialog *dialog) {
        auto *details = qobject_cast<TfrmSetDetails *>(dialog);
        if (!details) return int(QDialog::Rejected);
        details->edtCourse->setText(QStringLiteral("Knives v2"));
        details->edtVersion->setText(QStringLiteral("2"));
        return int(QDialog::Accepted);
    };
    w.ui.answers = {true};  // replace it
    workspace.grdNewButtonClick(kRevise, 1);
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    // The file dialog names the document and opens in the documents folder; the next one
    // where this one was left.
    QCOMPARE(w.ui.fileRequests.size(), 1);
    QCOMPARE(w.ui.fileRequests[0].caption,
             QStringLiteral("Revise \"Knives\" (Knife.pdf): choose the new revision"));
    // Both sides are turned into canonical paths, as a temporary folder can be reached through a
    // link and the same folder would then be spelt in two ways.
    QCOMPARE(QDir(w.ui.fileRequests[0].directory).canonicalPath(), QDir(gsPdfDir).canonicalPath());
    QCOMPARE(readWholeFile(w.pdf("Knife.pdf")), newRevision);
    QCOMPARE(readWholeFile(w.folder.path("global/Knife.pdf")), newRevision);
    // Asked first, with the number of trainings it marks for retraining.
    QCOMPARE(w.ui.questions.size(), 1);
    QCOMPARE(w.ui.questions[0].text,
             QStringLiteral("Replace \"Knives v2\" by the new revision? 1 training(s) on it will "
                            "expire today and be marked for retraining."));
    QVERIFY(w.ui.questions[0].noByDefault);  // Enter keeps the trainings

    SqlQuery query(gsConnection);
    query.exec(QStringLiteral("select STAFFNO, EXPIRYDATE, USERDEF3 from TRAINING order by IKEY"));
    QList<QStringList> rows;
    while (query.next())
        rows.append({query.value(0).toString(),
                     query.value(1).toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")),
                     query.value(2).toString()});
    // Only row 1 has moved, from 2027-01-01 to midnight of the scripted day, and only row 1 has
    // the mark. Row 2 keeps its earlier expiry, so a revision does not bring an expired training
    // forward to today.
    QCOMPARE(rows, (QList<QStringList>{{"1", "2026-03-02 00:00", "Yes"},
                                       {"2", "2026-01-01 00:00", ""},
                                       {"3", "2027-01-01 00:00", ""}}));

    // The next workstation, which has the old revision and an entry of its own for another
    // document, takes the new one with its details at its next synchronisation; only once.
    const QString second = w.folder.path(QStringLiteral("second/pdf"));
    QVERIFY(writeWholeFile(second + "/Knife.pdf", "old revision"));
    {
        // The files of this test are written within moments of each other. Set back by an hour,
        // this one is clearly older than the shared revision, which has to be the newer one to be
        // taken. The file must be open for setFileTime to work.
        QFile before(second + "/Knife.pdf");  // copied there before the revision
        QVERIFY(before.open(QIODevice::ReadWrite));
        QVERIFY(before.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                   QFileDevice::FileModificationTime));
    }
    QVERIFY(writeWholeFile(second + "/Boots.pdf", "boots here"));
    QVERIFY(writeWholeFile(second + "/" + kCatalogueFile,
                           "[Knife.pdf]\r\ncourse=Knives\r\n[Boots.pdf]\r\ncourse=Boots here\r\n"));
    const QString firstPdfDir = gsPdfDir;
    // Pointing gsPdfDir at another folder turns the program into the second workstation; the
    // shared folder stays the same. The old value is put back further down, because the rest of
    // the test goes on with the first one.
    gsPdfDir = second;
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    const centralsync::DocumentsTaken taken = centralsync::copyNewDocuments(*progress);
    QCOMPARE(taken.revised, QStringList{"Knife.pdf"});
    QCOMPARE(readWholeFile(second + "/Knife.pdf"), newRevision);
    const IniFile secondCatalogue(second + "/" + kCatalogueFile);
    QCOMPARE(readCatalogueEntry(secondCatalogue, "Knife.pdf").course, QStringLiteral("Knives v2"));
    // The details come over for the revised document alone. The Boots entry, which the shared side
    // does not have, must survive, so the second catalogue is not simply replaced by the shared
    // one.
    QCOMPARE(readCatalogueEntry(secondCatalogue, "Boots.pdf").course, QStringLiteral("Boots here"));
    QVERIFY(centralsync::copyNewDocuments(*progress).revised.isEmpty());
    gsPdfDir = firstPdfDir;

    // Cancelled file choice or cancelled details: nothing changes.
    w.ui.fileNames = {};
    workspace.grdNewButtonClick(kRevise, 1);
    QCOMPARE(QDir(w.ui.fileRequests.last().directory).canonicalPath(),
             QDir(w.folder.path("incoming")).canonicalPath());
    w.ui.fileNames = {w.folder.path("incoming/new.pdf")};
    w.ui.onModal = [](QDialog *) { return int(QDialog::Rejected); };
    // Three pages instead of two: if the document were replaced in spite of the cancelled details,
    // its bytes would differ from newRevision. With the file unchanged the comparison would pass
    // either way.
    writeSamplePdf(w.folder.path("incoming/new.pdf"), 3);
    workspace.grdNewButtonClick(kRevise, 1);
    QCOMPARE(readWholeFile(w.pdf("Knife.pdf")), newRevision);
    // "No" to the question: nothing replaced, the catalogue as it was.
    const QByteArray catalogueBefore = readWholeFile(w.pdf(kCatalogueFile));
    w.ui.fileNames = {w.folder.path("incoming/new.pdf")};
    // The title is edited and accepted here, and the refusal comes one step later, at the
    // question. The unchanged catalogue shows that edited details are not saved before the answer
    // is known.
    w.ui.onModal = [](QDialog *dialog) {
        if (auto *details = qobject_cast<TfrmSetDetails *>(dialog))
            details->edtCourse->setText(QStringLiteral("Knives v3"));
        return int(QDialog::Accepted);
    };
    w.ui.answers = {false};
    workspace.grdNewButtonClick(kRevise, 1);
    QCOMPARE(readWholeFile(w.pdf("Knife.pdf")), newRevision);
    QCOMPARE(readWholeFile(w.pdf(kCatalogueFile)), catalogueBefore);
}

// A shared document is taken when three things hold together: its file differs, its version
// differs, and it is newer than the one here. Each row after the first breaks one of these or
// makes the catalogue a link. The workstation itself has version 1 and the content "old".
void TestWorkspace::documentsRefreshTakesOnlyRevisions_data() {
    QTest::addColumn<QByteArray>("sharedPdf");
    QTest::addColumn<QByteArray>("sharedEntry");  // the shared catalogue's Knife.pdf lines
    QTest::addColumn<bool>("sharedCatalogueIsLink");
    QTest::addColumn<bool>("sharedIsOlder");  // written before the document here
    QTest::addColumn<bool>("taken");
    const QByteArray v1 = "version=1\r\ncourse=Knives\r\n";
    const QByteArray v2 = "version=2\r\ncourse=Knives\r\n";
    const QByteArray v1Approved = "version=1\r\ncourse=Knives\r\napproved=Boning Manager\r\n";
    QTest::newRow("revised elsewhere") << QByteArray("new") << v2 << false << false << true;
    // Details changed here on the same file stay here.
    QTest::newRow("only the details differ") << QByteArray("old") << v2 << false << false << false;
    // A document that differs without another version is one this workstation keeps, whatever
    // else its entry says.
    QTest::newRow("only the file differs") << QByteArray("new") << v1 << false << false << false;
    QTest::newRow("same version, other details and file")
        << QByteArray("new") << v1Approved << false << false << false;
    // A revision made here whose copy to the shared folder failed is not undone.
    QTest::newRow("the one here is newer") << QByteArray("new") << v2 << false << true << false;
    // A link in the shared folder is never followed, even to a catalogue.
    QTest::newRow("shared catalogue is a link")
        << QByteArray("new") << v2 << true << false << false;
}

void TestWorkspace::documentsRefreshTakesOnlyRevisions() {
    QFETCH(QByteArray, sharedPdf);
    QFETCH(QByteArray, sharedEntry);
    QFETCH(bool, sharedCatalogueIsLink);
    QFETCH(bool, sharedIsOlder);
    QFETCH(bool, taken);
    Workspace w;
    // No workspace window is made in this test, and it is the window that normally reads the
    // folder settings. Without this call copyNewDocuments would not work on the folders of this
    // test.
    readFolderSettings();  // as the workspace reads them
    const QByteArray hereCatalogue = "[Knife.pdf]\r\nversion=1\r\ncourse=Knives\r\n";
    w.addDocument("Knife.pdf", "old");
    w.writeCatalogue(hereCatalogue);
    QVERIFY(writeWholeFile(w.folder.path("global/Knife.pdf"), sharedPdf));
    {
        QFile shared(w.folder.path("global/Knife.pdf"));
        QVERIFY(shared.open(QIODevice::ReadWrite));
        const QDateTime here = QFileInfo(w.pdf("Knife.pdf")).lastModified();
        // The time is set a minute before or after that of the document here, not counted from the
        // clock, so the order of the two files is certain however quickly they were written.
        QVERIFY(shared.setFileTime(here.addSecs(sharedIsOlder ? -60 : 60),
                                   QFileDevice::FileModificationTime));
    }
    const QString sharedCatalogue = w.folder.path(QStringLiteral("global/") + kCatalogueFile);
    const QByteArray sharedText = "[Knife.pdf]\r\n" + sharedEntry;
    if (sharedCatalogueIsLink) {
        // The target is a good catalogue with the very text of the first row. Were the link
        // followed, version 2 would be seen and the document taken, so it is the link alone that
        // prevents it.
        QVERIFY(writeWholeFile(w.folder.path("elsewhere/training.ini"), sharedText));
        QVERIFY(QFile::link(w.folder.path("elsewhere/training.ini"), sharedCatalogue));
    } else {
        QVERIFY(writeWholeFile(sharedCatalogue, sharedText));
    }
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    const centralsync::DocumentsTaken done = centralsync::copyNewDocuments(*progress);
    QCOMPARE(done.revised, taken ? QStringList{"Knife.pdf"} : QStringList());
    QCOMPARE(readWholeFile(w.pdf("Knife.pdf")), taken ? sharedPdf : QByteArray("old"));
    // Read from the file on disk after the run. File and details go together: version 2 appears
    // exactly when the new file was taken.
    const QString version =
        readCatalogueEntry(IniFile(w.pdf(kCatalogueFile)), QStringLiteral("Knife.pdf")).version;
    QCOMPARE(version, taken ? QStringLiteral("2") : QStringLiteral("1"));
    // The two working names used while a file is exchanged. A leftover of either would lie in the
    // documents folder after the run, whether or not the document was taken.
    QVERIFY(!QFileInfo::exists(w.pdf("Knife.pdf.incoming")));
    QVERIFY(!QFileInfo::exists(w.pdf("Knife.pdf.previous")));
}

void TestWorkspace::reviseWithItsOwnFileKeepsDocument() {
    Workspace w;
    writeSamplePdf(w.pdf("Knife.pdf"), 1);
    const QByteArray onlyCopy = readWholeFile(w.pdf("Knife.pdf"));
    TfrmSelEmp workspace;
    w.ui.fileNames = {w.pdf("Knife.pdf")};
    // Accepts whatever opens, so it is not a rejected dialog that stops the revision. If the
    // refusal came too late, the document would be copied onto itself and the count of files at
    // the end could change.
    w.ui.onModal = [](QDialog *) { return int(QDialog::Accepted); };
    workspace.grdNewButtonClick(kRevise, 1);
    // The document itself is no new revision: refused before anything is asked or expired.
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY2(w.ui.messages[0].text.contains("is the procedure as it stands"),
             qPrintable(w.ui.messages[0].text));
    QVERIFY(w.ui.questions.isEmpty());
    QCOMPARE(readWholeFile(w.pdf("Knife.pdf")), onlyCopy);
    // The count of one also shows that no catalogue was written: there was none at the start, and
    // saving details would have created it as a second file.
    QCOMPARE(QDir(w.folder.path("pdf")).entryList(QDir::Files).size(), 1);  // nothing written
}

void TestWorkspace::reviseRefusesAFileThatIsNoPdf_data() {
    QTest::addColumn<QByteArray>("chosen");
    QTest::newRow("text file") << QByteArray("Step 1: wash hands.\r\n");
    QTest::newRow("empty file") << QByteArray();
    // Has the first and last marks of a PDF but no pages. A check of the opening bytes would let
    // it through, so the file really has to be opened as a document.
    QTest::newRow("only a PDF header") << QByteArray("%PDF-1.4\n%%EOF\n");
}

// The refusal has to come before the details dialog, and nothing may have moved by then: both
// copies of the procedure, the catalogue and the training are compared with what they were.
void TestWorkspace::reviseRefusesAFileThatIsNoPdf() {
    QFETCH(QByteArray, chosen);
    Workspace w(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ACOURSE, EXPIRYDATE) "
                       "values ('1', 1, 'Knives', '2027-01-01');"));
    const QByteArray procedure = w.addRevisableKnife();
    const QByteArray catalogue = readWholeFile(w.pdf(kCatalogueFile));
    writeWholeFile(w.folder.path("incoming/new.pdf"), chosen);
    TfrmSelEmp workspace;
    w.ui.fileNames = {w.folder.path("incoming/new.pdf")};
    bool detailsShown = false;
    w.ui.onModal = [&](QDialog *) {
        detailsShown = true;
        return int(QDialog::Accepted);
    };
    workspace.grdNewButtonClick(kRevise, 1);
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY2(w.ui.messages[0].text.contains(QStringLiteral("does not open as a PDF")),
             qPrintable(w.ui.messages[0].text));
    QVERIFY(!detailsShown);
    QCOMPARE(readWholeFile(w.pdf("Knife.pdf")), procedure);
    QCOMPARE(readWholeFile(w.folder.path("global/Knife.pdf")), procedure);
    QCOMPARE(readWholeFile(w.pdf(kCatalogueFile)), catalogue);
    QCOMPARE(Workspace::revisedMark(), QString());  // not expired
}

// The program applies a filter a little after the last key, and until then the rows on screen
// belong to the old filter. A click in that time could pick a person or a document the user no
// longer means, so it has to do nothing. Both windows are tried.
void TestWorkspace::pendingFilterNeverPicksFromTheOldList() {
    Workspace w(QString::fromLatin1(kEmployees));
    // Employee selection: listed by surname, so 1002 comes first and 2012 third.
    {
        TfrmSelect select;
        select.show();
        QCOMPARE(select.grdStaff->cell(selectgrid::kStaffNo, 1), QStringLiteral("1002"));
        QTest::keyClicks(select.edtfilter, QStringLiteral("2012"));
        // A quick click on the first row of the list still on screen picks nobody.
        QTest::mouseClick(select.grdStaff->viewport(), Qt::LeftButton, {},
                          select.grdStaff->buttonRect(4, 1).center());
        // The same button again, this time without the mouse. Both ways in must be refused, as the
        // handler and not the painting of the button has to know that a filter is waiting.
        select.grdStaff->clickButton(selectgrid::kSelect, 1);
        QCOMPARE(select.result(), int(QDialog::Rejected));
        QVERIFY(select.gsEmp.isEmpty());
        // Enter applies the filter at once; the first row is then the employee typed.
        QTest::keyClick(select.edtfilter, Qt::Key_Return);
        QCOMPARE(column(select.grdStaff, 0), QStringList({"2012"}));
        QTest::mouseClick(select.grdStaff->viewport(), Qt::LeftButton, {},
                          select.grdStaff->buttonRect(4, 1).center());
        QCOMPARE(select.result(), int(QDialog::Accepted));
        QCOMPARE(select.gsEmp, QStringLiteral("2012"));
    }
    // Document list: no row of the old list can be started while the filter waits.
    w.addDocument("Boots.pdf");
    w.addDocument("Knife.pdf");
    w.writeCatalogue("[Boots.pdf]\r\ncourse=Boots\r\n[Knife.pdf]\r\ncourse=Knives\r\n");
    TfrmSelEmp workspace;
    workspace.show();
    // With an employee set, a start would go through, so the empty list of started documents can
    // be due only to the waiting filter. The check for no messages at the end confirms it.
    gsEmpNo = QStringLiteral("1001");
    QStringList started;
    w.ui.onModal = [&](QDialog *dialog) {
        if (auto *form = qobject_cast<TfrmPDFView *>(dialog)) started.append(form->gsFile);
        return int(QDialog::Rejected);
    };
    QTest::keyClicks(workspace.edtfilter, QStringLiteral("Kni"));
    workspace.grdNew->clickButton(kView, 1);
    QTest::mouseClick(workspace.grdNew->viewport(), Qt::LeftButton, {},
                      workspace.grdNew->buttonRect(kView, 1).center());
    QVERIFY(started.isEmpty());
    // Key_Enter is the key of the number pad; Key_Return was used in the selection above. Between
    // them the two windows cover both keys.
    QTest::keyClick(workspace.edtfilter, Qt::Key_Enter);
    QCOMPARE(column(workspace.grdNew, kFileName), QStringList({"Knife.pdf"}));
    QTest::mouseClick(workspace.grdNew->viewport(), Qt::LeftButton, {},
                      workspace.grdNew->buttonRect(kView, 1).center());
    QCOMPARE(started, QStringList({w.pdf("Knife.pdf")}));
    QVERIFY(w.ui.messages.isEmpty());
}

void TestWorkspace::keyboardPicksTheHighlightedEmployee() {
    Workspace w(QString::fromLatin1(kEmployees));
    TfrmSelect select;
    select.show();
    // Qt gives a widget the application's focus only in an active window. Without this wait
    // QApplication::focusWidget() could still be null.
    QVERIFY(QTest::qWaitForWindowActive(&select));
    // Tab goes from the filter to the list and from the list on, never from cell to cell.
    select.edtfilter->setFocus();
    QTest::keyClick(select.edtfilter, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), select.grdStaff);
    // The model has no header row, so its row 0 is row 1 of the grid, employee 1002. One step down
    // from there is 1001, the number expected below.
    select.grdStaff->setCurrentIndex(select.grdStaff->model()->index(0, 0));
    QTest::keyClick(select.grdStaff, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != select.grdStaff);
    // Arrow down to the second employee and Enter picks that one.
    select.grdStaff->setFocus();
    QTest::keyClick(select.grdStaff, Qt::Key_Down);
    QTest::keyClick(select.grdStaff, Qt::Key_Return);
    QCOMPARE(select.result(), int(QDialog::Accepted));
    QCOMPARE(select.gsEmp, QStringLiteral("1001"));
    QCOMPARE(select.gsName, QStringLiteral("Aoife Dunmore"));
}

// Rebuilding the list while a dialog is open would move other rows under the row number that was
// clicked, and the answer would be stored for somebody else. The timer's method is therefore
// called from inside the dialog, which is the worst moment for it.
void TestWorkspace::aRebuildWaitsForTheDialogOfAClick() {
    Workspace w(QString::fromLatin1(kEmployees));
    {
        // The filter timer fires while the sector dialog of row 1 (1002) is open.
        TfrmSelect select;
        // With signals blocked the new text does not start the timer by itself, so the rebuild is
        // tried exactly where the handler calls Timer1Timer and not at some chance moment.
        select.edtfilter->blockSignals(true);
        select.edtfilter->setText(QStringLiteral("mur"));
        select.edtfilter->blockSignals(false);
        w.ui.onModal = [&](QDialog *dialog) {
            auto *drop = qobject_cast<TfrmSelDrop *>(dialog);
            if (!drop) return int(QDialog::Rejected);
            select.Timer1Timer();
            drop->ComboBox1->setEditText(QStringLiteral("Rendering"));
            drop->cmdOKClick();
            return drop->result();
        };
        select.grdStaffDblClickCell(1, 0);
        // Row 1 is still 1002 and has the new sector. Had the rebuild gone ahead, the filter "mur"
        // would have put 2012 there.
        QCOMPARE(select.grdStaff->cell(selectgrid::kStaffNo, 1), QStringLiteral("1002"));
        QCOMPARE(select.grdStaff->cell(selectgrid::kSector, 1), QStringLiteral("Rendering"));
        QVERIFY(select.Timer1->isActive());  // the rebuild comes after the dialog
        // The timer set going again is not waited for; its method is called once more. No dialog
        // is open now, so the filter "mur" takes effect and leaves 2012.
        select.Timer1Timer();
        QCOMPARE(column(select.grdStaff, 0), QStringList({"2012"}));
    }
    // The same for "Set Details" of a revise: the catalogue entry of the document clicked.
    w.addDocument("Boots.pdf");
    writeSamplePdf(w.pdf("Knife.pdf"), 1);
    w.writeCatalogue("[Boots.pdf]\r\ncourse=Boots\r\n[Knife.pdf]\r\ncourse=Knives\r\n");
    writeSamplePdf(w.folder.path("incoming/new.pdf"), 2);
    TfrmSelEmp workspace;
    // Knife.pdf has to be in row 2, as the filter "Boots" would leave one row and put nothing, or
    // another document, where the click was made.
    QCOMPARE(workspace.grdNew->cell(kFileName, 2), QStringLiteral("Knife.pdf"));
    workspace.edtfilter->blockSignals(true);
    workspace.edtfilter->setText(QStringLiteral("Boots"));
    workspace.edtfilter->blockSignals(false);
    w.ui.fileNames = {w.folder.path("incoming/new.pdf")};
    w.ui.onModal = [&](QDialog *dialog) {
        auto *details = qobject_cast<TfrmSetDetails *>(dialog);
        if (!details) return int(QDialog::Rejected);
        workspace.Timer1Timer();
        details->edtCourse->setText(QStringLiteral("Knives v2"));
        return int(QDialog::Accepted);
    };
    w.ui.answers = {true};  // replace it
    workspace.grdNewButtonClick(kRevise, 2);
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    QCOMPARE(IniFile::read(w.pdf(kCatalogueFile), "Knife.pdf", "course"),
             QStringLiteral("Knives v2"));
    QCOMPARE(IniFile::read(w.pdf(kCatalogueFile), "Boots.pdf", "course"), QStringLiteral("Boots"));
    QCOMPARE(readWholeFile(w.pdf("Knife.pdf")), readWholeFile(w.folder.path("incoming/new.pdf")));
}

void TestWorkspace::emptySectorIsRefused_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
}

void TestWorkspace::emptySectorIsRefused() {
    QFETCH(QString, typed);
    Workspace w(QString::fromLatin1(kEmployees));
    TfrmSelect select;
    // Starts as true, so the check for false also proves that the handler ran and came as far as
    // the OK button.
    bool accepted = true;
    w.ui.onModal = [&](QDialog *dialog) {
        auto *drop = qobject_cast<TfrmSelDrop *>(dialog);
        if (!drop) return int(QDialog::Rejected);
        drop->ComboBox1->setEditText(typed);
        drop->cmdOKClick();
        accepted = drop->result() == QDialog::Accepted;
        return drop->result();
    };
    select.grdStaffDblClickCell(1, 0);
    QVERIFY(!accepted);
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY(w.ui.messages[0].text.contains(QStringLiteral("training sector")));
    // Employee 1002 is in row 1 and keeps Kill. The grid is looked at first, then the query is run
    // again, so a sector stored as empty behind an unchanged cell would be found.
    QCOMPARE(select.grdStaff->cell(selectgrid::kSector, 1), QStringLiteral("Kill"));
    select.wprunsql();
    QCOMPARE(select.grdStaff->cell(selectgrid::kSector, 1),
             QStringLiteral("Kill"));  // the database too
}

// The area of the document matches the restriction, so the row is there to be clicked. The handler
// would put in another area and accept, so a dialog that opened would leave its trace in the
// catalogue file and in the grid as well as in the flag.
void TestWorkspace::restrictedUserCannotChangeTheCatalogue() {
    Workspace w;
    w.addDocument("Knife.pdf");
    w.writeCatalogue("[Knife.pdf]\r\ncourse=Knives\r\narea=Kill\r\n");
    const QByteArray catalogue = readWholeFile(w.pdf(kCatalogueFile));
    gsRestrictValue = QStringLiteral("Kill");
    gsRestrictClause = QStringLiteral(" and Upper(DEPARTMENT) in (:restrict0)");
    gslRestrictValues = {QStringLiteral("KILL")};
    TfrmSelEmp workspace;
    bool detailsShown = false;
    w.ui.onModal = [&](QDialog *dialog) {
        auto *details = qobject_cast<TfrmSetDetails *>(dialog);
        detailsShown |= details != nullptr;
        if (details) details->edtArea->setText(QStringLiteral("Nobody"));
        return int(QDialog::Accepted);
    };
    // Two ways to the same dialog: the double click of the user and the method behind it. The
    // second has to refuse by itself, as a revision also ends in it.
    workspace.grdNewDblClickCell(1, kTitle);
    QVERIFY(!workspace.wfupdateRow(1));
    QVERIFY(!detailsShown);
    QCOMPARE(readWholeFile(w.pdf(kCatalogueFile)), catalogue);
    QCOMPARE(workspace.grdNew->cell(kDepartment, 1), QStringLiteral("Kill"));
    // Nor can anyone type over a row's details in the list itself.
    const QModelIndex title = workspace.grdNew->model()->index(0, 2);
    QVERIFY(!(workspace.grdNew->model()->flags(title) & Qt::ItemIsEditable));
    // And the page does not offer a double click that does nothing.
    QVERIFY(!workspace.lblNewHint->text().contains(QStringLiteral("Double click")));
}

void TestWorkspace::typedIssueDateIsKeptAsTyped_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");  // empty: refused
    QTest::newRow("full date") << "15/12/2026"
                               << "15/12/2026";
    QTest::newRow("short day and month") << "1/2/2026"
                                         << "01/02/2026";
    QTest::newRow("no such day") << "31/02/2026"
                                 << "";
    QTest::newRow("month 13") << "01/13/2026"
                              << "";
    QTest::newRow("nothing") << ""
                             << "";
    QTest::newRow("words") << "next week"
                           << "";
}

// The date is typed one key at a time into an emptied field, so the field passes through
// unfinished dates such as "1" or "15/1". It may not correct them on the way; the check comes with
// the OK button. A refusal must leave the file and the grid at 01/12/2026.
void TestWorkspace::typedIssueDateIsKeptAsTyped() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    Workspace w;
    w.addDocument("Knife.pdf");
    w.writeCatalogue("[Knife.pdf]\r\ncourse=Knives\r\ndate=01/12/2026\r\n");
    const QByteArray catalogue = readWholeFile(w.pdf(kCatalogueFile));
    TfrmSelEmp workspace;
    w.ui.onModal = [&](QDialog *dialog) {
        auto *details = qobject_cast<TfrmSetDetails *>(dialog);
        if (!details) return int(QDialog::Rejected);
        details->show();
        // The whole date selected and typed over, as a trainer does.
        QLineEdit *edit = details->dtpIssued->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, typed);
        // On a date that cannot be read the dialog stays unaccepted, and its result is what the
        // handler gives back. wfupdateRow then returns false, just as it does for a cancelled
        // dialog.
        details->cmdOKClick();
        return details->result();
    };
    const bool accepted = workspace.wfupdateRow(1);
    QCOMPARE(accepted, !stored.isEmpty());
    if (accepted) {
        QCOMPARE(workspace.grdNew->cell(kDate, 1), stored);
        QCOMPARE(IniFile::read(w.pdf(kCatalogueFile), "Knife.pdf", "date"), stored);
        QVERIFY(w.ui.messages.isEmpty());
    } else {
        QCOMPARE(w.ui.messages.size(), 1);
        QVERIFY2(w.ui.messages[0].text.contains(QStringLiteral("is not a date")),
                 qPrintable(w.ui.messages[0].text));
        QCOMPARE(readWholeFile(w.pdf(kCatalogueFile)), catalogue);
        QCOMPARE(workspace.grdNew->cell(kDate, 1), QStringLiteral("01/12/2026"));
    }
}

// Values from the catalogue may be longer than what can be typed. Cutting them to the limit of 50
// when the dialog opens would change the title on saving, and the trainings on the whole title
// would no longer be found. So the limit may act on typing alone.
void TestWorkspace::setDetailsLimitsTypingNotStoredValues() {
    const QString longTitle = QStringLiteral(
        "Safe working procedure for portable and fixed "
        "grinders in the maintenance workshop (rev. B)");
    QVERIFY(longTitle.size() > 50);
    Workspace w(QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ACOURSE, EXPIRYDATE) "
                               "values ('1', 1, '%1', '2027-01-01');")
                    .arg(longTitle));
    writeSamplePdf(w.pdf("Grinders.pdf"), 1);
    w.writeCatalogue("[Grinders.pdf]\r\ncourse=" + longTitle.toLatin1() + "\r\n");
    writeSamplePdf(w.folder.path("incoming/new.pdf"), 2);
    TfrmSelEmp workspace;
    QCOMPARE(workspace.grdNew->cell(kTitle, 1), longTitle);
    w.ui.fileNames = {w.folder.path("incoming/new.pdf")};
    w.ui.onModal = [&](QDialog *dialog) {
        auto *details = qobject_cast<TfrmSetDetails *>(dialog);
        if (!details) return int(QDialog::Rejected);
        details->show();
        [&] {
            QCOMPARE(details->edtCourse->text(), longTitle);  // shown whole
            // Typing cannot make it longer; the count beside it says it passes the limit.
            QCOMPARE(details->courseLimit(), 50);
            QCOMPARE(details->lblCourseLimit->text(),
                     QStringLiteral("%1 of 50 characters").arg(longTitle.size()));
            // Puts the cursor at the end without selecting. Typed over a selection, the three
            // letters would replace the title instead of trying to lengthen it.
            details->edtCourse->end(false);
            QTest::keyClicks(details->edtCourse, QStringLiteral("xyz"));
            QCOMPARE(details->edtCourse->text(), longTitle);
            // Shortened by hand, it counts down and stops at the limit again.
            details->edtCourse->setText(QString(40, QLatin1Char('c')));
            // Of the 20 letters typed after the 40 there is room for 10, so the text stops at 50
            // and the count beside it agrees.
            QTest::keyClicks(details->edtCourse, QString(20, QLatin1Char('x')));
            QCOMPARE(details->edtCourse->text().size(), 50);
            QCOMPARE(details->lblCourseLimit->text(), QStringLiteral("50 of 50 characters"));
            // Puts the stored title back, through fill as the field takes it when opened, because
            // the dialog is accepted afterwards and this title decides which trainings expire.
            details->fill(details->edtCourse, longTitle);
            // No other field passes 50 characters.
            QTest::keyClicks(details->edtArea, QString(60, QLatin1Char('a')));
            QCOMPARE(details->edtArea->text(), QString(50, QLatin1Char('a')));
            // A long value typed over is a typed value: it stops at 50 too.
            details->edtVersion->setFocus();
            // fill lets 70 characters in, as for a stored value. Once they are selected and typed
            // over, the text counts as typed, and 60 letters are cut to 50.
            details->fill(details->edtVersion, QString(70, QLatin1Char('v')));
            details->edtVersion->selectAll();
            QTest::keyClicks(details->edtVersion, QString(60, QLatin1Char('w')));
            QCOMPARE(details->edtVersion->text(), QString(50, QLatin1Char('w')));
            details->fill(details->edtVersion, QString());
        }();
        details->edtArea->setText(QStringLiteral("Maintenance"));
        return int(QDialog::Accepted);
    };
    w.ui.answers = {true};                    // replace it
    workspace.grdNewButtonClick(kRevise, 1);  // Revise, editing only the area
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    QCOMPARE(IniFile::read(w.pdf(kCatalogueFile), "Grinders.pdf", "course"), longTitle);
    QCOMPARE(IniFile::read(w.pdf(kCatalogueFile), "Grinders.pdf", "area"),
             QStringLiteral("Maintenance"));
    QCOMPARE(Workspace::revisedMark(), QStringLiteral("Yes"));  // expired under the whole title
}

// The section line holds two closing brackets: [SOP [rev2].pdf]. A reader that ended the name at
// the first one would look for "SOP [rev2", find no entry for the file and add a second section on
// saving.
void TestWorkspace::sectionNameWithBracketIsTheFileName() {
    Workspace w;
    w.addDocument("SOP [rev2].pdf");
    w.writeCatalogue("[SOP [rev2].pdf]\r\ncourse=Sharpening\r\nsection=7.1\r\n");
    TfrmSelEmp workspace;
    QCOMPARE(workspace.grdNew->cell(kTitle, 1), QStringLiteral("Sharpening"));
    QCOMPARE(workspace.grdNew->cell(kSectionNo, 1), QStringLiteral("7.1"));
    w.ui.onModal = [](QDialog *dialog) {
        auto *details = qobject_cast<TfrmSetDetails *>(dialog);
        if (details) details->edtVersion->setText(QStringLiteral("2"));
        return int(details ? QDialog::Accepted : QDialog::Rejected);
    };
    QVERIFY(workspace.wfupdateRow(1));
    const IniFile catalogue(w.pdf(kCatalogueFile));
    QCOMPARE(catalogue.sections(), QStringList({"SOP [rev2].pdf"}));  // updated, not added
    QCOMPARE(catalogue.readString("SOP [rev2].pdf", "version"), QStringLiteral("2"));
    QCOMPARE(catalogue.readString("SOP [rev2].pdf", "course"), QStringLiteral("Sharpening"));
}

// The name from the list is put after a folder path, so it must be one plain file name. Rows cover
// names that lead out of the folder or into another, both separators, the colon that names a
// stream on Windows, and the ending dot that Windows drops.
void TestWorkspace::reviseRefusesAnythingButAPlainFileName_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("parent folder") << "..";
    QTest::newRow("this folder") << ".";
    QTest::newRow("up and out") << "../config.ini";
    QTest::newRow("slash") << "sub/Knife.pdf";
    QTest::newRow("backslash") << "sub\\Knife.pdf";
    QTest::newRow("a stream of the file") << "Knife.pdf:hidden";
    QTest::newRow("trailing dot") << "Knife.pdf.";
}

void TestWorkspace::reviseRefusesAnythingButAPlainFileName() {
    QFETCH(QString, name);
    Workspace w;
    writeSamplePdf(w.pdf("Knife.pdf"), 1);
    writeSamplePdf(w.folder.path("incoming/new.pdf"), 2);
    // For the row "../config.ini" the path pdf/../config.ini is the program's own configuration
    // file. Its bytes are kept here to show that the revision did not land on it.
    const QByteArray config = readWholeFile(w.folder.path("config.ini"));
    TfrmSelEmp workspace;
    workspace.grdNew->setCell(kFileName, 1, name);  // what a rebuilt or edited list could hold
    w.ui.fileNames = {w.folder.path("incoming/new.pdf")};
    w.ui.onModal = [](QDialog *) { return int(QDialog::Accepted); };
    workspace.grdNewButtonClick(kRevise, 1);
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY2(w.ui.messages[0].text.contains(QStringLiteral("nothing was replaced")),
             qPrintable(w.ui.messages[0].text));
    // A scripted name is used up when a file dialog asks for it. The one name still being there
    // means that the refusal came first.
    QCOMPARE(w.ui.fileNames.size(), 1);  // no file was even asked for
    QVERIFY(QFileInfo(w.folder.path("pdf")).isDir());
    QCOMPARE(readWholeFile(w.folder.path("config.ini")), config);
}

void TestWorkspace::reviseThatHalfFailsSaysWhich_data() {
    QTest::addColumn<QString>("blocked");  // the folder whose copy cannot be made
    QTest::addColumn<bool>("expired");
    QTest::addColumn<QString>("said");
    QTest::newRow("shared copy fails")
        << "global" << true << "replaced the procedure in the documents folder";
    QTest::newRow("documents folder copy fails")
        << "pdf" << false << "replaced the procedure in the shared documents folder";
}

// The revision is copied into two folders, and either copy can fail while the other succeeds. The
// message then names the folder that did get the new file, and the trainings expire only if the
// documents folder of this workstation is that one.
void TestWorkspace::reviseThatHalfFailsSaysWhich() {
    QFETCH(QString, blocked);
    QFETCH(bool, expired);
    QFETCH(QString, said);
    Workspace w(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ACOURSE, EXPIRYDATE) "
                       "values ('1', 1, 'Knives', '2027-01-01');"));
    const QByteArray old = w.addRevisableKnife();
    writeSamplePdf(w.folder.path("incoming/new.pdf"), 2);
    const QByteArray revision = readWholeFile(w.folder.path("incoming/new.pdf"));
    // A folder where the copy must be written first: the copy into that folder fails.
    QDir().mkpath(w.folder.path(blocked + "/Knife.pdf.incoming/in the way"));
    TfrmSelEmp workspace;
    w.ui.fileNames = {w.folder.path("incoming/new.pdf")};
    w.ui.onModal = [](QDialog *) { return int(QDialog::Accepted); };
    w.ui.answers = {true};  // replace it
    workspace.grdNewButtonClick(kRevise, 1);
    QCOMPARE(w.ui.messages.size(), 1);
    const QString &text = w.ui.messages[0].text;
    QVERIFY2(text.contains(said), qPrintable(text));
    // Only the blocked folder keeps the old bytes. With "pdf" blocked, Knife.pdf here is old and
    // the shared one new, and the training stays unmarked; with "global" blocked it is the other
    // way round and the mark is set.
    QCOMPARE(readWholeFile(w.pdf("Knife.pdf")), blocked == "pdf" ? old : revision);
    QCOMPARE(readWholeFile(w.folder.path("global/Knife.pdf")),
             blocked == "global" ? old : revision);
    QCOMPARE(Workspace::revisedMark(), expired ? QStringLiteral("Yes") : QString());
}

// Both trainings have key 5, so the key alone does not tell them apart. A change that left out the
// staff number would archive the training of 1002 as well.
void TestWorkspace::archiveChangesOneEmployeesTraining() {
    Workspace w(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ASSESSMENT) "
                       "values ('1001', 5, '2025-01-01', 'Knives', 'Yes');"
                       "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ASSESSMENT) "
                       "values ('1002', 5, '2025-01-01', 'Knives', 'Yes');"));
    TfrmSelEmp workspace;
    gsEmpNo = QStringLiteral("1001");
    workspace.wploadEmp();
    w.ui.answers = {false};  // asked first: "No" leaves it
    workspace.grdTrainingButtonClick(kArchive, 1);
    QCOMPARE(loadTrainingHistory("1001").value(0).subject, QStringLiteral("Knives"));
    QCOMPARE(workspace.grdTraining->cell(kCourse, 1), QStringLiteral("Knives"));
    QCOMPARE(w.ui.questions.size(), 1);
    QVERIFY(w.ui.questions[0].text.startsWith("Archive the training \"Knives\""));
    w.ui.answers = {true};
    workspace.grdTrainingButtonClick(kArchive, 1);
    QCOMPARE(loadTrainingHistory("1001").value(0).subject, QStringLiteral("A Knives"));
    const HistoryRow other = loadTrainingHistory("1002").value(0);
    QCOMPARE(other.subject, QStringLiteral("Knives"));
    QCOMPARE(other.assessment, QStringLiteral("Yes"));
}

void TestWorkspace::workspaceOpensWithoutDocumentsFolder() {
    Workspace w(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, "
                       "ASSESSMENT, ILEVEL) values ('1001', 1, '2025-01-01', 'Knives', "
                       "'Yes', 1);"));
    writeWholeFile(w.folder.path("afile"), "not a folder");
    // A folder cannot be made below an ordinary file, whatever rights the user running the test
    // has. Only this one path is rewritten; the other settings stay as the Workspace wrote them.
    w.folder.writeConfig({{"pdf/dir", w.folder.path("afile/pdf")}});
    TfrmSelEmp workspace;
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY2(w.ui.messages[0].text.contains(QStringLiteral("cannot be created")),
             qPrintable(w.ui.messages[0].text));
    QCOMPARE(workspace.grdNew->rowCount(), 1);
    workspace.Timer1Timer();
    QCOMPARE(w.ui.messages.size(), 1);  // said once
    // The rest of the window has to work without documents: history and follow-ups come from the
    // database and do not need the folder.
    gsEmpNo = QStringLiteral("1001");
    workspace.wploadEmp();
    QCOMPARE(column(workspace.grdTraining, kCourse), QStringList({"Knives"}));
    QCOMPARE(column(workspace.grdFollowup, kCourse), QStringList({"Knives"}));
}

void TestWorkspace::restoringTheWorkspaceDoesNotReopenSelection() {
    Workspace w(QString::fromLatin1(kEmployees));
    TfrmSelEmp workspace;
    int selections = 0;
    w.ui.onModal = [&](QDialog *dialog) {
        selections += qobject_cast<TfrmSelect *>(dialog) != nullptr;
        return int(QDialog::Rejected);
    };
    workspace.show();
    // The selection opens from the event loop after the window is shown, not inside show(), so the
    // count has to be waited for.
    QTRY_COMPARE(selections, 1);  // shown by the program: the selection opens
    // Shown again by the window system (restored from the task bar): nothing opens.
    QShowEvent restored;
    QSpontaneKeyEvent::setSpontaneous(&restored);
    // sendEvent would clear the mark set on the line above and make the event look like one of the
    // program's own. Calling notify directly keeps it.
    QCoreApplication::instance()->notify(&workspace, &restored);  // as the window system does
    // Gives a selection that was wrongly asked for the time to open, as the first one did after
    // show(). Without the wait the count would be compared too early to mean anything.
    QTest::qWait(50);
    QCOMPARE(selections, 1);
}

// The number of a new record is the lowest one from 1 up whose file is not there: with 1 and 2
// present it is 3, with only 2 present it is 1. A gap is filled, so the number is neither the
// count of files nor the highest number plus one.
void TestWorkspace::enteredTrainingTakesLowestFreeRecord_data() {
    QTest::addColumn<bool>("external");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<int>("number");
    for (const bool external : {false, true}) {
        const char *kind = external ? "external" : "internal";
        QTest::addRow("%s, no folder yet", kind) << external << QStringList{} << 1;
        QTest::addRow("%s, 1 and 2 present", kind)
            << external << QStringList{"1.pdf", "2.pdf"} << 3;
        QTest::addRow("%s, only 2 present", kind) << external << QStringList{"2.pdf"} << 1;
    }
}

// One handler serves both entry dialogs, which fill in and confirm the same two fields. Afterwards
// file, row and grid are compared, since the number in the file's name and the ILEVEL of the row
// must be the same for the record to be found again.
void TestWorkspace::enteredTrainingTakesLowestFreeRecord() {
    QFETCH(bool, external);
    QFETCH(QStringList, present);
    QFETCH(int, number);
    Workspace w;
    for (const QString &name : present) writeWholeFile(w.folder.path("save/1001/" + name), "older");
    const QDate start(2026, 1, 20);
    writeSamplePdf(w.folder.path("elsewhere/certificate.pdf"), 1);
    TfrmSelEmp workspace;
    gsEmpNo = QStringLiteral("1001");
    w.ui.fileNames = {w.folder.path("elsewhere/certificate.pdf")};
    w.ui.onModal = [&](QDialog *dialog) {
        if (auto *entry = qobject_cast<TfrmExternal *>(dialog)) {
            entry->cboCombo->setEditText(QStringLiteral("Forklift"));
            entry->dtpStart->setDate(start);
            entry->cmdOKClick();
            return entry->result();
        }
        if (auto *entry = qobject_cast<TfrmInternal *>(dialog)) {
            entry->cboCombo->setEditText(QStringLiteral("Forklift"));
            entry->dtpStart->setDate(start);
            entry->cmdOKClick();
            return entry->result();
        }
        return int(QDialog::Rejected);
    };
    if (external)
        workspace.cmdExternalClick();
    else
        workspace.cmdInternalClick();
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    const QString record = w.folder.path(QStringLiteral("save/1001/%1.pdf").arg(number));
    QCOMPARE(readWholeFile(record), readWholeFile(w.folder.path("elsewhere/certificate.pdf")));
    // Hidden files are counted too, as a working copy might be one. The files already there plus
    // the new record are all there may be.
    QCOMPARE(QDir(w.folder.path("save/1001")).entryList(QDir::Files | QDir::Hidden).size(),
             present.size() + 1);  // no temporary file left
    const HistoryRow row = loadTrainingHistory("1001").value(0);
    QCOMPARE(row.level, number);
    QCOMPARE(row.subject, QStringLiteral("Forklift"));
    QCOMPARE(row.date.date(), start);
    // External: the dialog's own expiry (730 days for this subject) and its own course type;
    // internal: "Refresher" as it opened, expiring 730 days from the moment of entry.
    QCOMPARE(row.expiry.date(), external ? start.addDays(730) : w.ui.clock.date().addDays(730));
    QCOMPARE(row.courseType, external ? QStringLiteral("External") : QStringLiteral("Refresher"));
    QCOMPARE(column(workspace.grdTraining, kCourse),
             QStringList({"Forklift"}));  // history reloaded
}

void TestWorkspace::externalExpiryFollowsSubjectAndStart() {
    Workspace w;
    TfrmExternal entry;
    const QDate today = w.ui.clock.date();
    QCOMPARE(entry.cboCombo->count(), 3);
    QCOMPARE(entry.cboCombo->itemText(0), QStringLiteral("Boots"));  // subject order
    QCOMPARE(entry.dtpStart->date(), today);
    QCOMPARE(entry.dtpend->date(), today.addDays(365));
    struct Step {
        const char *typed;
        int days;
    };
    // "Unknown" stands between the two spellings of Forklift so that the period has to fall back
    // to 365 and rise again. Otherwise the 730 days for "FORKLIFT" could simply be left from the
    // step before. Boots has 0 days and Knives null, and both get 365.
    for (const Step &step : {Step{"Forklift", 730}, Step{"Unknown", 365}, Step{"FORKLIFT", 730},
                             Step{"Boots", 365}, Step{"Knives", 365}}) {
        entry.cboCombo->setEditText(QString::fromLatin1(step.typed));
        QCOMPARE(entry.pilength, step.days);
        QCOMPARE(entry.dtpend->date(), today.addDays(step.days));
    }
    entry.cboCombo->setEditText(QStringLiteral("Forklift"));
    entry.dtpStart->setDate(today.addDays(-10));
    // The end date moves with the start: 10 days back plus the 730 days of Forklift is 720 days
    // from today.
    QCOMPARE(entry.dtpend->date(), today.addDays(720));
    // Recorded with exactly the two dates of the dialog.
    gsEmpNo = QStringLiteral("1001");
    dmMain->wpAddExternalTrain(1, entry.cboCombo->currentText(),
                               QDateTime(entry.dtpStart->date(), QTime(0, 0)),
                               QDateTime(entry.dtpend->date(), QTime(0, 0)));
    const HistoryRow row = loadTrainingHistory("1001").value(0);
    QCOMPARE(row.date.date(), today.addDays(-10));
    QCOMPARE(row.expiry.date(), today.addDays(720));
}

// An internal training is recorded in the name of the person logged in. The globals still hold the
// trainer and translator of an earlier sign-off, and neither may get into the new row.
void TestWorkspace::internalEntryRecordsTypeAndDuration() {
    Workspace w;
    writeSamplePdf(w.folder.path("elsewhere/sheet.pdf"), 1);
    TfrmSelEmp workspace;
    gsEmpNo = QStringLiteral("1001");
    // Logged in as Alex Morgan (staff number 9001), after a sign-off by others.
    gsUserName = QStringLiteral("Alex Morgan");
    gsUserStaffNo = QStringLiteral("9001");
    gsManagerNo.clear();
    gsManagerName = QStringLiteral("Previous Trainer");
    gsTranslatorNo = QStringLiteral("1044");
    gsTranslatorName = QStringLiteral("Previous Translator");
    struct Entry {
        QString type;
        int duration;  // -1: left as it opened
        int expiryDays;
        QDate start;
    };
    // The two cases cover the dialog left as it opened and one with type and duration changed.
    // Type "First" expires after 28 days and "Refresher" after 730. The second start is a day
    // later, so the training just made is the newest and comes first in the history.
    for (const Entry &e : {Entry{QString(), -1, 730, QDate(2026, 2, 1)},
                           Entry{"First", 45, 28, QDate(2026, 2, 2)}}) {
        w.ui.fileNames = {w.folder.path("elsewhere/sheet.pdf")};
        QString openedType;
        w.ui.onModal = [&](QDialog *dialog) {
            auto *entry = qobject_cast<TfrmInternal *>(dialog);
            if (!entry) return int(QDialog::Rejected);
            openedType = entry->cbotype->currentText();
            entry->cboCombo->setEditText(QStringLiteral("Knives"));
            if (!e.type.isEmpty()) entry->cbotype->setCurrentText(e.type);
            if (e.duration >= 0) entry->spDuration->setValue(e.duration);
            entry->dtpStart->setDate(e.start);
            entry->cmdOKClick();
            return entry->result();
        };
        workspace.cmdInternalClick();
        QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
        QCOMPARE(openedType, QStringLiteral("Refresher"));
        const HistoryRow row = loadTrainingHistory("1001").value(0);  // the newest: just made
        QCOMPARE(row.courseType, e.type.isEmpty() ? QStringLiteral("Refresher") : e.type);
        // A duration left alone is stored as 0, and qMax turns the -1 that marks this case into
        // that 0.
        QCOMPARE(row.duration.toInt(), qMax(e.duration, 0));
        QCOMPARE(row.date.date(), e.start);
        // The expiry counts from the moment of entry.
        QCOMPARE(row.expiry.date(), w.ui.clock.date().addDays(e.expiryDays));
        QCOMPARE(row.assessment.toLower(), QStringLiteral("yes"));
        QCOMPARE(row.trainer, QStringLiteral("9001 Alex Morgan"));
        QCOMPARE(row.translator.trimmed(), QString());
        // One follow-up both times: the second entry is on the same subject, and the newest passed
        // training speaks for it alone.
        QCOMPARE(column(workspace.grdFollowup, kCourse), QStringList({"Knives"}));
        // The document as filed has its hash beside the row, as a signed record has.
        const QString filed = w.folder.path(QStringLiteral("save/1001/%1.pdf").arg(row.level));
        // The hash is made from the filed copy and looked up, so this finds a row only if exactly
        // these bytes were recorded. Staff number, key and record number must then lead back to
        // the training.
        const std::optional<centralsync::RecordHash> hash = centralsync::recordByHash(
            gsConnection, QString::fromLatin1(sha256Hex(readWholeFile(filed))));
        QVERIFY2(hash.has_value(), qPrintable(filed));
        QCOMPARE(hash->staffNo, QStringLiteral("1001"));
        QCOMPARE(hash->key.toString(), row.key);
        QCOMPARE(hash->recordNo, qint64(row.level));
        QVERIFY(hash->procedureSha256.isEmpty());
        QCOMPARE(hash->procedureFile, QStringLiteral("sheet.pdf"));
    }
}

// Start refuses, before anyone signs, a document whose training could not be recorded.
void TestWorkspace::startRefusesWhatCannotBeRecorded_data() {
    QTest::addColumn<QByteArray>("catalogue");
    QTest::addColumn<QString>("said");
    QTest::newRow("no title") << QByteArray("[Hand.pdf]\r\narea=Boning\r\n")
                              << "has no title in the catalogue";
    QTest::newRow("title longer than a training keeps")
        << QByteArray("[Hand.pdf]\r\ncourse=" + QByteArray(101, 'W') + "\r\n")
        << "the course (101 characters, at most 100)";
    QTest::newRow("approver longer than the record's page shows")
        << QByteArray("[Hand.pdf]\r\ncourse=Hand Washing\r\napproved=" + QByteArray(50, 'W') +
                      "\r\n")
        << "its approver cannot be shown whole on the record's page";
}

void TestWorkspace::startRefusesWhatCannotBeRecorded() {
    QFETCH(QByteArray, catalogue);
    QFETCH(QString, said);
    Workspace w(QString::fromLatin1(kEmployees));
    w.addDocument("Hand.pdf");
    w.writeCatalogue(catalogue);
    TfrmSelEmp workspace;
    // An employee is chosen properly first, so the refusal that follows is about the document and
    // not about a missing employee. The handler is replaced afterwards, once the selection has
    // been answered.
    w.chooseEmployeeOnNextChange(QStringLiteral("1001"));
    workspace.cmdChangeClick();
    bool opened = false;
    w.ui.onModal = [&](QDialog *dialog) {
        opened |= qobject_cast<TfrmPDFView *>(dialog) != nullptr;
        return int(QDialog::Rejected);
    };
    workspace.grdNewButtonClick(kView, 1);
    QVERIFY(!opened);
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY2(w.ui.messages[0].text.contains(said) &&
                 w.ui.messages[0].text.contains(QStringLiteral("Set Details")),
             qPrintable(w.ui.messages[0].text));
}

void TestWorkspace::enteredTrainingTakesOnlyAPdf() {
    Workspace w;
    // The ending is right and the content is not, so the check must look into the file. It has to
    // come before the entry dialog, or the trainer would fill in a form for nothing.
    writeWholeFile(w.folder.path("elsewhere/notes.pdf"), "a text file, named as a PDF");
    TfrmSelEmp workspace;
    gsEmpNo = QStringLiteral("1001");
    bool entryShown = false;
    w.ui.onModal = [&](QDialog *) {
        entryShown = true;
        return int(QDialog::Accepted);
    };
    for (const bool external : {false, true}) {
        w.ui.fileNames = {w.folder.path("elsewhere/notes.pdf")};
        if (external)
            workspace.cmdExternalClick();
        else
            workspace.cmdInternalClick();
    }
    QVERIFY(!entryShown);
    QCOMPARE(w.ui.messages.size(), 2);
    QVERIFY2(w.ui.messages[0].text.contains("cannot be opened as a PDF document"),
             qPrintable(w.ui.messages[0].text));
    // Either is allowed: the employee's folder was not created at all, or it was created and has
    // nothing in it.
    QVERIFY(!QFileInfo::exists(w.folder.path("save/1001")) ||
            QDir(w.folder.path("save/1001")).isEmpty());
    QVERIFY(loadTrainingHistory("1001").isEmpty());
}

// The three faults strike at different points of one entry: the document vanishes before it is
// copied, the name of the record is taken before the copy is put there, or the copy succeeds and
// the database refuses the row. Each is tried for both kinds of training.
void TestWorkspace::documentThatCannotBeFiledRecordsNothing_data() {
    QTest::addColumn<bool>("external");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said");
    for (const bool external : {false, true}) {
        const char *kind = external ? "external" : "internal";
        QTest::addRow("%s, document gone", kind) << external << "gone"
                                                 << "could not be filed";
        QTest::addRow("%s, record name taken", kind) << external << "taken"
                                                     << "could not be filed";
        QTest::addRow("%s, row refused", kind) << external << "refused"
                                               << "the staff number (18 characters, at most 15)";
    }
}

void TestWorkspace::documentThatCannotBeFiledRecordsNothing() {
    QFETCH(bool, external);
    QFETCH(QString, fault);
    QFETCH(QString, said);
    Workspace w;
    TfrmSelEmp workspace;
    // A staff number longer than the database takes: the row is refused after the filing.
    gsEmpNo = fault == "refused" ? QStringLiteral("1001-0000000000000") : QStringLiteral("1001");
    const QString folder = w.folder.path("save/" + gsEmpNo);
    writeSamplePdf(w.folder.path("elsewhere/doc.pdf"), 1);
    w.ui.fileNames = {w.folder.path("elsewhere/doc.pdf")};
    // The handler runs after the document has been chosen and checked and before it is filed,
    // which is when these faults have to happen. A fault set up earlier would be met by the first
    // check, or a free number would be chosen around it.
    w.ui.onModal = [&](QDialog *dialog) {
        if (fault == "gone") QFile::remove(w.folder.path("elsewhere/doc.pdf"));
        if (fault == "taken") QDir().mkpath(folder + "/1.pdf");  // appears meanwhile
        if (auto *entry = qobject_cast<TfrmInternal *>(dialog))
            entry->cboCombo->setEditText(QStringLiteral("Knives"));
        if (auto *entry = qobject_cast<TfrmExternal *>(dialog))
            entry->cboCombo->setEditText(QStringLiteral("Knives"));
        return int(QDialog::Accepted);
    };
    if (external)
        workspace.cmdExternalClick();
    else
        workspace.cmdInternalClick();
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY2(w.ui.messages[0].text.contains(said), qPrintable(w.ui.messages[0].text));
    SqlQuery rows(gsConnection);
    rows.exec(QStringLiteral("select count(*) from TRAINING"));
    QVERIFY(rows.next());
    QCOMPARE(rows.value(0).toInt(), 0);
    // Nothing under the record path: no record, no half-copied file.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The subjects and their periods come from the HR database, but an entry does not depend on it:
// the list is empty, the period falls back to 365 days and the course can still be typed. Both
// trainings have to be on record at the end.
void TestWorkspace::unreachableHrStillOpensTheEntry() {
    Workspace w(QString(), {{"database_global/HR", "/nowhere/hr.fdb"}});
    writeSamplePdf(w.folder.path("elsewhere/sheet.pdf"), 1);
    TfrmSelEmp workspace;
    gsEmpNo = QStringLiteral("1001");
    for (const bool external : {false, true}) {
        w.ui.messages.clear();
        w.ui.fileNames = {w.folder.path("elsewhere/sheet.pdf")};
        // Starts at -1, so that the 0 expected below means an empty list that was looked at, and
        // not a dialog that did not open.
        int subjects = -1;
        w.ui.onModal = [&](QDialog *dialog) {
            QComboBox *course = nullptr;
            if (auto *entry = qobject_cast<TfrmInternal *>(dialog)) course = entry->cboCombo;
            if (auto *entry = qobject_cast<TfrmExternal *>(dialog)) {
                course = entry->cboCombo;
                entry->cboCombo->setEditText(QStringLiteral("Forklift"));  // no period known
                [&] { QCOMPARE(entry->pilength, 365); }();
            }
            if (!course) return int(QDialog::Rejected);
            subjects = course->count();
            course->setEditText(QStringLiteral("Typed course"));
            return int(QDialog::Accepted);
        };
        if (external)
            workspace.cmdExternalClick();
        else
            workspace.cmdInternalClick();
        QCOMPARE(subjects, 0);
        QCOMPARE(w.ui.messages.size(), 1);  // told when the dialog was created, once
    }
    QCOMPARE(loadTrainingHistory("1001").size(), 2);
}

// The section names go into the memo one to a line, in the order of the file: b.pdf stays before
// a.pdf. The keys are left out, and the old text is replaced.
void TestWorkspace::checkNamesListsTestCatalogue() {
    Workspace w;
    writeWholeFile(w.pdf("training_test.ini"), "[b.pdf]\r\nx=1\r\n[a.pdf]\r\n");
    TfrmSelEmp workspace;
    workspace.Memo1->setPlainText(QStringLiteral("old"));
    workspace.Button1Click();
    QCOMPARE(workspace.Memo1->toPlainText(), QStringLiteral("b.pdf\na.pdf"));
    QVERIFY(w.ui.messages.isEmpty());

    // Without the list the memo is empty, and the person is told why.
    QFile::remove(w.pdf("training_test.ini"));
    workspace.Button1Click();
    QVERIFY(workspace.Memo1->toPlainText().isEmpty());
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY2(w.ui.messages[0].text.contains(QStringLiteral("is not there")),
             qPrintable(w.ui.messages[0].text));
}

// The whole way by keyboard: choose the employee, type a filter, Return, down to the list, Return.
// The keys go to workspace.focusWidget(), the widget the window itself would give them to, so a
// step that leaves the focus in the wrong place makes the next one fail.
void TestWorkspace::keyboardGoesFromTheEmployeeToTheSignoff() {
    Workspace w(QString::fromLatin1(kEmployees));
    w.addDocument("Boots.pdf");
    w.addDocument("Hand.pdf");
    w.writeCatalogue("[Boots.pdf]\r\ncourse=Boots\r\n[Hand.pdf]\r\ncourse=Hand Washing\r\n");
    TfrmSelEmp workspace;
    workspace.show();
    QVERIFY(QTest::qWaitForWindowExposed(&workspace));
    // Once the employee is chosen, typing goes into the documents' filter.
    w.chooseEmployeeOnNextChange(QStringLiteral("1001"));
    workspace.cmdChangeClick();
    QCOMPARE(gsEmpNo, QStringLiteral("1001"));
    QCOMPARE(workspace.focusWidget(), workspace.edtfilter);
    QTest::keyClicks(workspace.focusWidget(), QStringLiteral("Hand"));
    QTest::keyClick(workspace.focusWidget(), Qt::Key_Return);  // the filter at once
    // The header and one document: "Hand" is in the title Hand Washing and not in Boots. The
    // highlighted row further down can therefore be Hand.pdf only.
    QCOMPARE(workspace.grdNew->rowCount(), 2);
    // Down to the list, Enter starts the training on the highlighted document.
    QString started;
    w.ui.onModal = [&](QDialog *dialog) {
        if (auto *signoff = qobject_cast<TfrmPDFView *>(dialog)) started = signoff->gsFile;
        return int(QDialog::Rejected);
    };
    QTest::keyClick(workspace.focusWidget(), Qt::Key_Down);
    QCOMPARE(workspace.focusWidget(), workspace.grdNew);
    QTest::keyClick(workspace.focusWidget(), Qt::Key_Return);
    QCOMPARE(QFileInfo(started).fileName(), QStringLiteral("Hand.pdf"));
}

// The workspace is a dialog that runs modally while it opens other modal dialogs, and the end of
// an inner one must not end the outer one. The test needs a real exec() for the workspace, so the
// handler runs that dialog and only answers for the others.
void TestWorkspace::workspaceStaysOpenAcrossATraining() {
    Workspace w(QString::fromLatin1(kEmployees));
    w.addDocument("Hand.pdf");
    w.writeCatalogue("[Hand.pdf]\r\ncourse=Hand Washing\r\n");
    TfrmSelEmp workspace;
    gsEmpNo = QStringLiteral("1001");
    bool signoffShown = false, openAfterwards = false;
    w.ui.onModal = [&](QDialog *dialog) {
        if (qobject_cast<TfrmPDFView *>(dialog)) {
            signoffShown = true;
            return int(QDialog::Rejected);
        }
        if (dialog != &workspace) return int(QDialog::Rejected);  // the employee selection
        // The workspace runs modally for real, as the login runs it; a training is started from
        // inside that run, and afterwards the workspace must still be there.
        QTimer::singleShot(0, dialog, [&] {
            workspace.grdNewButtonClick(kView, 1);
            QTimer::singleShot(0, dialog, [&] {
                openAfterwards = workspace.isVisible();
                workspace.reject();
            });
        });
        return dialog->exec();
    };
    // Made before the modal run, since exec() comes back only when something ends it. That the
    // guard did not fire is checked first, as the two flags mean little after a run that was cut
    // short.
    const EventLoopGuard guard;
    uiseam::runModal(&workspace);
    QVERIFY(!guard.fired());
    QVERIFY(signoffShown);
    QVERIFY(openAfterwards);
}

// A follow-up looks for the document with its title first and for the previous record second.
// Record numbers repeat between the folders, so the number alone would lead to the wrong file
// here: 3.pdf in the save folder belongs to Hand Washing.
void TestWorkspace::followupOpensItsOwnDocumentOrNone() {
    // A follow-up of Protective Clothing (up: record 3 in the shared folder) while this
    // workstation holds its own 3.pdf of another training, and one of a course with neither a
    // document nor a record.
    Workspace w(
        QString::fromLatin1(kEmployees) +
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, "
                       "ASSESSMENT, ILEVEL) values ('1001', 1, '2026-01-10', 'Protective "
                       "Clothing', 'First', 'Yes', 3);"
                       "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, "
                       "ASSESSMENT, ILEVEL) values ('1001', 2, '2026-01-11', 'Gone', "
                       "'Training', 'Yes', 7);"
                       "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, "
                       "ASSESSMENT, ILEVEL, PROVIDER) values ('1001', 3, '2026-01-12', 'Hand "
                       "Washing', 'First', 'No', 3, 'Added');"));
    w.addDocument("Clothing.pdf");
    w.addDocument("Broken.pdf", "this is no PDF");
    w.writeCatalogue(
        "[Clothing.pdf]\r\ncourse=Protective Clothing\r\narea=Boning\r\n"
        "[Broken.pdf]\r\ncourse=Broken\r\narea=Boning\r\n");
    writeSamplePdf(w.folder.path("save/1001/3.pdf"), 2);  // the Hand Washing record made here
    TfrmSelEmp workspace;
    w.chooseEmployeeOnNextChange(QStringLiteral("1001"));
    workspace.cmdChangeClick();
    QStringList opened;
    w.ui.onModal = [&](QDialog *dialog) {
        if (auto *form = qobject_cast<TfrmPDFView *>(dialog)) opened.append(form->gsFile);
        return int(QDialog::Rejected);
    };
    // The list filtered so that no document shows.
    workspace.edtfilter->setText(QStringLiteral("zzz"));
    workspace.wpAddPdf();
    QCOMPARE(workspace.grdNew->rowCount(), 1);
    const int clothing = column(workspace.grdFollowup, kCourse).indexOf("Protective Clothing") + 1;
    workspace.grdFollowupButtonClick(kViewButton, clothing);
    QCOMPARE(opened, QStringList({w.pdf("Clothing.pdf")}));
    QCOMPARE(gsCourse, QStringLiteral("Protective Clothing"));

    // Neither a document nor the record: refused plainly, nothing opened.
    const int gone = column(workspace.grdFollowup, kCourse).indexOf("Gone") + 1;
    // The row for "Gone" has record number 7 and no file of that number exists, nor does the
    // catalogue have the title. The count of opened documents stays at the one from before.
    workspace.grdFollowupButtonClick(kViewButton, gone);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(w.ui.messages.size(), 1);
    QVERIFY2(w.ui.messages[0].text.startsWith("There is no document for the follow-up \"Gone\""),
             qPrintable(w.ui.messages[0].text));

    // A procedure that does not open as a PDF is refused before anyone signs, with the reason.
    workspace.edtfilter->setText(QString());
    workspace.wpAddPdf();
    const int broken = column(workspace.grdNew, kFileName).indexOf("Broken.pdf") + 1;
    workspace.grdNewButtonClick(kView, broken);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(w.ui.messages.size(), 2);
    QVERIFY2(w.ui.messages[1].text.contains("cannot be opened as a PDF document (it is not a PDF "
                                            "document)"),
             qPrintable(w.ui.messages[1].text));
}

QTEST_MAIN(TestWorkspace)
#include "tst_workspace.moc"
