// Start-up and run modes.
#include <unistd.h>
#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/uiseam.h"
#include "widgets/columngrid.h"

#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/embeddedengine.h"
#include "data/recordhashes.h"
#include "data/sqlrun.h"
#include "data/synclock.h"
#include "eventloopguard.h"
#include "samplerows.h"
#include "scriptedui.h"
#include "selection/fSelect.h"
#include "shell/flogin.h"
#include "shell/signalwatch.h"
#include "shell/startup.h"
#include "sideconnection.h"
#include "testfolder.h"
#include "unreadablefile.h"
#include "wholefile.h"
#include "widgets/filteredit.h"
#include "workspace/fSelEmp.h"

class TestShell : public QObject {
    Q_OBJECT
private slots:
    void runModeByFirstArgument_data();
    void runModeByFirstArgument();
    void unreachableDatabaseShowsOneMessageThenLogin();
    void unattendedRun_data();
    void unattendedRun();
    void unattendedRunSynchronisesFirst_data();
    void unattendedRunSynchronisesFirst();
    void interactiveRunEndsWhenWorkspaceCloses();
    void secondCopyOnTheFolderSaysSoOnce_data();
    void secondCopyOnTheFolderSaysSoOnce();
    void systemSignalEndsTheProgram_data();
    void systemSignalEndsTheProgram();
    void startedProgramsCanBeEndedBySignals();

    void checkLoginCases_data();
    void checkLoginCases();
    void restrictionThroughTheRealQueries_data();
    void restrictionThroughTheRealQueries();
    void successfulLoginRemembersCodeAndOpensWorkspace();
    void failedLoginSaysOnlyThat();
    void databaseErrorDuringLoginIsShownAndDialogStays();
    void unwritableConfigKeepsLoginOpen();
    void unreadableConfigIsLeftAsItWas();
    void commandLinePrefillsUserCode_data();
    void commandLinePrefillsUserCode();
    void enterOnlyInPasswordLogsIn();
    void passwordBoxTakesClicksAndEscapeKeepsLogin();
    void rightClickOnThePictureSynchronises();
    void unattendedRunHandsEveryRecipientWordOn_data();
    void unattendedRunHandsEveryRecipientWordOn();
    void scheduledRunBesideAnotherProcess_data();
    void scheduledRunBesideAnotherProcess();
    void synchronisationKeepsATrainingSignedMeanwhile();
    void synchronisationsTakeTurnsAcrossProcesses();
};

namespace {

// Each row fails or passes a login for its own reason. The system code is stored in three
// spellings of QEVWORK, which must all count as the same, while 'other' belongs to PayWork and is
// refused even with the right password. The last user carries a restriction column and a value
// list with quotes and a trailing blank, which the login has to take apart.
const char kUsers[] =
    "insert into USERS values ('Trainer', 'QEVWORK', 'Secret', 'Alex', 'Morgan', '', '', '1');"
    "insert into USERS values ('other', 'PayWork', 'pw', 'Robin', 'Hale', '', '', '2');"
    "insert into USERS values ('nopass', 'QevWork', '', 'Nell', 'Void', '', '', '3');"
    "insert into USERS values ('boning', 'qevwork', 'b', 'Dana', 'Kowal', 'DEPARTMENT', "
    "'\"Boning\", Kill ', '4');";

// A program folder with a working database holding kUsers, opened by a data module.
// Modal runs are recorded: workspaceOpened tells whether the login opened the workspace.
struct LoginFixture {
    // The order of the members matters: they are destroyed from the last to the first, so the data
    // module closes its connection before the folder with the database file goes, and the recorder
    // outlives both.
    ScriptedUi ui;
    TestFolder folder;
    std::unique_ptr<TdmMain> dm;
    bool workspaceOpened = false;
    LoginFixture() {
        const QString db = folder.createWorkingDatabase();
        // The users go in before the data module connects, because the embedded engine lets one
        // connection at a time change the file.
        dbtools::runSql(db, QString::fromLatin1(kUsers));
        dm = std::make_unique<TdmMain>();
        dm->DataModuleCreate();
        // The handler holds a pointer to this fixture, so the fixture must stay where it was
        // built. Returning Accepted stands for a person who closes the dialog at once, so no modal
        // loop is entered.
        ui.onModal = [this](QDialog *dialog) {
            // Or-ing keeps the answer true once the workspace has been seen, even if another
            // dialog follows it.
            workspaceOpened |= qobject_cast<TfrmSelEmp *>(dialog) != nullptr;
            return int(QDialog::Accepted);
        };
    }
};

}  // namespace

// The first argument counts as a whole word in any letter case. "-EMAILS" shows that neither a
// longer word nor the beginning of "-EMAILSYNCH" is enough: what matches no mode is an interactive
// run.
void TestShell::runModeByFirstArgument_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("mode");
    QTest::newRow("-EMAIL") << "-EMAIL" << int(RunMode::Email);
    QTest::newRow("small letters") << "-email" << int(RunMode::Email);
    QTest::newRow("-EMAILSYNCH") << "-EmailSynch" << int(RunMode::EmailSynch);
    QTest::newRow("longer word") << "-EMAILS" << int(RunMode::Interactive);
    QTest::newRow("no hyphen") << "EMAIL" << int(RunMode::Interactive);
    QTest::newRow("login hint") << "/trainer" << int(RunMode::Interactive);
    QTest::newRow("absent") << "" << int(RunMode::Interactive);
}

void TestShell::runModeByFirstArgument() {
    QFETCH(QString, argument);
    QFETCH(int, mode);
    // The modes are compared as int because the data column is an int; that way RunMode needs no
    // registration as a meta type.
    QCOMPARE(int(runModeFor(argument)), mode);
}

void TestShell::unreachableDatabaseShowsOneMessageThenLogin() {
    ScriptedUi ui;
    TestFolder folder;
    // The setting leads to a server and path that cannot be opened, so the connection attempt
    // fails before the login appears.
    folder.writeConfig({{"database_local/Employee", "127.0.0.1/3999:/nowhere/train.fdb"}});
    bool loginShown = false;
    // Close the login dialog as soon as the loop runs; the program then ends.
    QTimer::singleShot(0, [&] {
        // Startup creates the login itself and hands out no pointer to it, so the dialog is looked
        // up among the top-level windows.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *login = qobject_cast<TfrmLogin *>(w); login && login->isVisible()) {
                loginShown = true;
                // Cancelling is what lets run() return; without it the guard would have to end the
                // loop.
                login->cmdCancelClick();
            }
    });
    const EventLoopGuard guard;
    // The Startup object is a temporary that is gone at the end of this statement, so the checks
    // below see the state after the program has cleaned up.
    const int result = Startup({QStringLiteral("quillet")}).run();
    QVERIFY(!guard.fired());
    QCOMPARE(result, 0);
    QVERIFY(loginShown);
    // One message for the whole run: the failed connection is reported at start-up and not again
    // when the login opens.
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY(!ui.messages[0].text.isEmpty());
    QVERIFY(!glOnline);
    QCOMPARE(gsIniFile, folder.path(QStringLiteral("config.ini")));
    QVERIFY(dmMain == nullptr);  // freed at exit
}

namespace {

// The expire.csv rows as a real CSV reader sees them (Python's csv module).
QList<QStringList> readCsv(const QString &path) {
    QProcess python;
    // Decoding as utf-8-sig drops a byte order mark that would otherwise stick to the first
    // heading, and newline='' leaves the line ends to the csv module. The rows come back as JSON,
    // so commas, quotes and line breaks inside a field survive the trip.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f))))\n"),
                  path});
    python.waitForFinished();
    QList<QStringList> rows;
    // If python3 is absent or fails, its output holds no JSON array and the result is an empty
    // list, so the caller's comparison fails rather than the helper.
    for (const QJsonValue &row : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        rows.append(row.toVariant().toStringList());
    return rows;
}

}  // namespace

void TestShell::unattendedRun_data() {
    QTest::addColumn<QStringList>("arguments");  // after the program's name
    QTest::addColumn<QString>("folderName");     // of the program folder, in the test folder
    QTest::addColumn<bool>("expiredLines");      // whether any training has expired
    QTest::addColumn<int>("mailer");             // its exit code; -1: it cannot be started
    QTest::addColumn<bool>("databaseThere");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("listed");       // staff numbers in expire.csv
    QTest::addColumn<QStringList>("mailerWords");  // the mailer's arguments before the path
    QTest::addColumn<QString>("sectorColumn");     // setting master/dept
    QTest::addColumn<QString>("said");             // in the log, when the run fails

    // These two words follow the recipients in the mailer's arguments: a third program argument
    // "ops" gives -AUTO, ops, then this pair, then the path of the list.
    const QStringList mail = {"Training_report", "please find the training attached"};
    // The user's restriction to Boning leaves 1001 and drops 1002 from Kill. The third argument
    // "ops team" is split at its blank, so the mailer gets two separate words.
    QTest::newRow("restricted user, third argument of two words")
        << QStringList{"-email", "boning", "ops team"} << "program" << true << 0 << true << 0
        << QStringList{"1001"} << QStringList{"-AUTO", "ops", "team"} + mail << "DEPARTMENT"
        << "";
    // A code that is not in USERS brings no restriction and is no error: both people are listed
    // and the exit code is 0. Without a third argument nothing stands between -AUTO and the mail
    // words.
    QTest::newRow("unknown user, no third argument")
        << QStringList{"-EMAIL", "nobody"} << "program" << true << 0 << true << 0
        << QStringList{"1002", "1001"} << QStringList{"-AUTO"} + mail << "DEPARTMENT"
        << "";
    // The folder's blanks must not break up the mailer's path or the list's path, which are each
    // expected as one argument.
    QTest::newRow("blanks in the program's path")
        << QStringList{"-Email", "nobody", "list@plant.example"} << "Quillet Program Files" << true
        << 0 << true << 0 << QStringList{"1002", "1001"}
        << QStringList{"-AUTO", "list@plant.example"} + mail << "DEPARTMENT"
        << "";
    // No central database set: the synchronisation fails, and nothing is mailed.
    QTest::newRow("synchronisation that cannot reach the central side")
        << QStringList{"-EMAILSYNCH", "nobody", "ops"} << "program" << true << 0 << true << 1
        << QStringList() << QStringList() << "DEPARTMENT"
        << "(not set) (setting \"database_global\"/\"Employee\")";
    // Both trainings run until 2027-02-01, after the run's clock. An empty result is a success:
    // nothing is mailed and a list from an earlier run stays.
    QTest::newRow("nothing expired")
        << QStringList{"-EMAIL", "nobody", "ops"} << "program" << false << 0 << true << 0
        << QStringList() << QStringList() << "DEPARTMENT"
        << "";
    // The list is finished before the mailer is tried, so it is expected on disk although the run
    // fails with 1. The attempted start is recorded too, hence the full mailer words.
    QTest::newRow("mailer cannot be started")
        << QStringList{"-EMAIL", "nobody", "ops"} << "program" << true << -1 << true << 1
        << QStringList{"1002", "1001"} << QStringList{"-AUTO", "ops"} + mail << "DEPARTMENT"
        << "could not be started";
    // The mail server did not take the mail: the run says so and fails.
    QTest::newRow("mail not accepted")
        << QStringList{"-EMAIL", "nobody", "ops"} << "program" << true << 3 << true << 1
        << QStringList{"1002", "1001"} << QStringList{"-AUTO", "ops"} + mail << "DEPARTMENT"
        << "exit code 3";
    // The database file does exist, but the setting points into a folder that does not. The log
    // has to name that path, so that whoever reads it can tell which setting is meant.
    QTest::newRow("working database missing")
        << QStringList{"-EMAIL", "nobody", "ops"} << "program" << true << 0 << false << 1
        << QStringList() << QStringList() << "DEPARTMENT"
        << "gone/train.fdb";
    // The report cannot run: no list is written and no mailer started.
    QTest::newRow("sector setting that names no column")
        << QStringList{"-EMAIL", "nobody", "ops"} << "program" << true << 0 << true << 1
        << QStringList() << QStringList() << "NOSUCHSECTOR"
        << "NOSUCHSECTOR";
}

void TestShell::unattendedRun() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, folderName);
    QFETCH(bool, expiredLines);
    QFETCH(int, mailer);
    QFETCH(bool, databaseThere);
    QFETCH(int, exitCode);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, mailerWords);
    QFETCH(QString, sectorColumn);
    QFETCH(QString, said);
    ScriptedUi ui;
    // A mailer value of -1 makes the start itself fail, with the exit code held at 0 because it is
    // never used; a value of 3 means the start works and the mailer then returns 3.
    ui.startWorks = mailer >= 0;
    ui.programExitCode = qMax(mailer, 0);
    TestFolder folder;
    const QString program = folder.path(folderName);
    QVERIFY(QDir().mkpath(program));
    const QString db = folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
    // The run's clock stands at 2026-03-02, so an expiry of 2026-02-01 lies a month back and
    // 2027-02-01 is still eleven months ahead.
    const char *expiry = expiredLines ? "2026-02-01" : "2027-02-01";
    // The job title holds a comma and quotes and the subject holds a comma, so a list written
    // without proper CSV quoting would come back with shifted columns.
    dbtools::runSql(
        db, QStringLiteral(
                "insert into MASTER values ('1001', 'Aoife', 'Dunmore', 'Current', 'Boning', "
                "'Op, \"senior\"');"
                "insert into MASTER values ('1002', 'Brian', 'Agnew', 'Current', 'Kill', 'Op');"
                "insert into USERS values ('boning', 'QevWork', 'y', 'Dana', 'Kowal', "
                "'DEPARTMENT', 'Boning', '9');") +
                sampleTraining("1001", 1, "Knives, sharp", "2026-01-04", expiry, "First", "Yes") +
                sampleTraining("1002", 2, "Boots", "2026-01-04", expiry, "First", "Yes"));
    // The settings are written straight into the subfolder, because the program folder of these
    // runs is not the root of the test folder.
    IniFile config(QDir(program).filePath(QStringLiteral("config.ini")));
    config.writeString(QStringLiteral("database_local"), QStringLiteral("Employee"),
                       databaseThere ? db : folder.path(QStringLiteral("gone/train.fdb")));
    // The setting is in small letters while MASTER holds 'Current'; the rows are expected all the
    // same, so letter case must not decide who counts as current.
    config.writeString(QStringLiteral("database"), QStringLiteral("currentclass"),
                       QStringLiteral("current"));
    config.writeString(QStringLiteral("database"), QStringLiteral("field"),
                       QStringLiteral("JOBTITLE"));
    config.writeString(QStringLiteral("master"), QStringLiteral("dept"), sectorColumn);
    config.save();
    // This has to come after the settings are saved and before Startup, which finds config.ini by
    // the program folder. The log is looked up the same way after the run.
    setProgramFolder(program);
    const QString list = QDir(program).filePath(QStringLiteral("expire.csv"));
    const QByteArray older = "an older list\r\n";
    // A list from an earlier run is planted so that "left alone" can be told from "removed" and
    // "written anew". The block closes the file, which puts its bytes on disk before the run
    // starts.
    if (!expiredLines) {
        QFile old(list);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(older);
    }

    const EventLoopGuard guard;  // nothing may wait for a person
    const int result = Startup(QStringList{QStringLiteral("quillet")} + arguments).run();
    QVERIFY(!guard.fired());
    QCOMPARE(result, exitCode);
    QVERIFY(ui.messages.isEmpty() && ui.questions.isEmpty());  // nothing shown
    QVERIFY(QApplication::topLevelWidgets().isEmpty());        // every window freed
    const QString logged = QString::fromUtf8(readWholeFile(programFile(kUnattendedLogFile)));
    // The log is tied to the exit code both ways: a run that returns 0 must log nothing, and a run
    // that fails must say something.
    QCOMPARE(logged.isEmpty(), exitCode == 0);
    QVERIFY2(logged.contains(said), qPrintable(logged));
    // A mailer that ran and failed is reported with its own code: with 3 the log must contain
    // "exit code 3", although the program itself returns 1.
    if (mailer > 0)
        QVERIFY2(logged.contains(QStringLiteral("was not sent: the mailer")) &&
                     logged.contains(QStringLiteral("exit code %1").arg(mailer)),
                 qPrintable(logged));

    // Three outcomes are possible for the list: the planted one is untouched, none was written
    // because the run failed before the report was done, or a new one is there and is read back.
    if (!expiredLines) {
        QCOMPARE(readWholeFile(list), older);  // left as it was
    } else if (listed.isEmpty()) {
        QVERIFY(!QFile::exists(list));
    } else {
        const QList<QStringList> rows = readCsv(list);
        // The sixth heading ends in a vertical tab, which has to reach the reader unchanged.
        // value(0) gives an empty row for an empty list, so a missing file fails the comparison
        // instead of reading out of range.
        QCOMPARE(rows.value(0),
                 QStringList({"Emp. Num.", "Forenames", "Surname", "Job Title", "Department",
                              "Subject\x0b", "Date", "Expiry", "Stage", "Further", "Status"}));
        QStringList staff;
        // mid(1) skips the headings. The order counts as well: 1002 Agnew has to come before 1001
        // Dunmore.
        for (const QStringList &row : rows.mid(1)) staff.append(row.value(0));
        QCOMPARE(staff, listed);
        for (const QStringList &row : rows.mid(1)) {
            if (row.value(0) != QLatin1String("1001")) continue;
            // The dates turn from year-first in the database to day-first in the list: 2026-01-04
            // becomes 04/01/2026 and 2026-02-01 becomes 01/02/2026. The comma and quotes put in
            // above come back as part of their fields.
            QCOMPARE(row, QStringList({"1001", "Aoife", "Dunmore", "Op, \"senior\"", "Boning",
                                       "Knives, sharp", "04/01/2026", "01/02/2026", "First", "Yes",
                                       "Refresher Needed"}));
        }
        // The pattern also matches names that go on after .csv, so a temporary or backup copy left
        // beside the list would make the count 2.
        QVERIFY(QDir(program).entryList({QStringLiteral("*.csv*")}, QDir::Files).size() == 1);
    }
    if (mailerWords.isEmpty()) {
        QVERIFY(ui.started.isEmpty());
    } else {
        QCOMPARE(ui.started.size(), 1);
        // The mailer is expected beside the program, with the list's full path as the last
        // argument. Each entry is one argument, so paths with blanks carry no added quotes.
        QCOMPARE(ui.started[0], QStringList{QDir(program).filePath(QStringLiteral("smtpmailer"))} +
                                    mailerWords + QStringList{list});
    }
}

void TestShell::unattendedRunSynchronisesFirst_data() {
    QTest::addColumn<bool>("recordThere");  // the marked training's signed record file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("listed");  // subjects in expire.csv
    QTest::newRow("upload and refresh") << true << 0 << QStringList{"Boots", "Knives"};
    // The training whose record is missing is set aside: it stays marked for the next
    // synchronisation, the refresh runs, the report with it, and the exit code says the run did
    // not do all it should.
    QTest::newRow("a missing record is set aside") << false << 1 << QStringList{"Boots", "Knives"};
}

void TestShell::unattendedRunSynchronisesFirst() {
    QFETCH(bool, recordThere);
    QFETCH(int, exitCode);
    QFETCH(QStringList, listed);
    QUILLET_NEEDS_SERVER();
    ScriptedUi ui;
    TestFolder folder;
    const QString working = folder.createWorkingDatabase();
    const QString central =
        folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Central);
    // Signed here, expired already, not yet up.
    const QString row = QStringLiteral(
        "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ASUBJECT, DDATE, EXPIRYDATE, ACOURSETYPE, "
        "ASSESSMENT, PROVIDER) values ('1001', 5, 1, 'Knives', '2026-01-04', '2026-02-01', "
        "'First', 'Yes', 'Added');");
    const QString master = sampleEmployee();
    dbtools::runSql(working, master + row);
    // Expired too, known only on the central side until a refresh brings it.
    dbtools::runSql(central, master + QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ILEVEL, "
                                                     "ASUBJECT, DDATE, EXPIRYDATE, ACOURSETYPE, "
                                                     "ASSESSMENT) values ('1001', 1, 7, 'Boots', "
                                                     "'2026-01-04', '2026-02-01', 'First', "
                                                     "'Yes');"));
    QDir().mkpath(folder.path(QStringLiteral("save/1001")));
    if (recordThere) {
        QFile record(folder.path(QStringLiteral("save/1001/1.pdf")));
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write("the signed record");
    }
    folder.writeConfig({{"database_global/Employee", onServer(central)},
                        {"database_global/cent", onServer(central)},
                        {"pdf/savedir", folder.path(QStringLiteral("save"))},
                        {"pdf/globalsavedir", folder.path(QStringLiteral("shared"))},
                        {"pdf/dir", folder.path(QStringLiteral("pdf"))},
                        {"path/global", folder.path(QStringLiteral("pdf"))}});
    const EventLoopGuard guard;
    QCOMPARE(Startup({QStringLiteral("quillet"), QStringLiteral("-EMAILSYNCH"),
                      QStringLiteral("nobody"), QStringLiteral("ops")})
                 .run(),
             exitCode);
    QVERIFY(!guard.fired());
    const QString logged = QString::fromUtf8(readWholeFile(programFile(kUnattendedLogFile)));
    // A good run logs only how each table came down; a stopped one says why.
    QStringList lines = logged.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines) line = line.mid(21);  // after the date and time
    QCOMPARE(lines == QStringList({"Refresh of Master: full, 1 rows carried (no earlier refresh "
                                   "to build on).",
                                   "Refresh of training: full, 2 rows carried (no earlier refresh "
                                   "to build on).",
                                   "Refresh of users: full, 0 rows carried (no earlier refresh "
                                   "to build on)."}),
             recordThere);
    QVERIFY2(recordThere || logged.contains(QStringLiteral("1 training(s) could not be uploaded")),
             qPrintable(logged));
    QStringList filed;  // files on the share
    QDirIterator share(folder.path(QStringLiteral("shared")), QDir::Files,
                       QDirIterator::Subdirectories);
    while (share.hasNext())
        filed.append(QDir(folder.path(QStringLiteral("shared"))).relativeFilePath(share.next()));
    QCOMPARE(filed, recordThere ? QStringList{"1001/1.pdf"} : QStringList());
    // The report ran on the working copy as the synchronisation left it; the list went out.
    QStringList subjects;
    for (const QStringList &line : readCsv(folder.path(QStringLiteral("expire.csv"))).mid(1))
        subjects.append(line.value(5));
    QCOMPARE(subjects, listed);
    QCOMPARE(ui.started.size(), 1);
    TdmMain dm;
    dm.DataModuleCreate();
    SqlQuery marked(gsConnection);
    marked.exec(QStringLiteral("select count(*) from TRAINING where PROVIDER = 'Added'"));
    QVERIFY(marked.next());
    QCOMPARE(marked.value(0).toInt(), recordThere ? 0 : 1);
}

void TestShell::interactiveRunEndsWhenWorkspaceCloses() {
    ScriptedUi ui;
    TestFolder folder;
    const QString db = folder.createWorkingDatabase();
    dbtools::runSql(db, QString::fromLatin1(kUsers));
    bool workspaceShown = false;
    ui.onModal = [&](QDialog *dialog) {
        // Plain assignment, unlike the fixture's handler: the last modal dialog of the run has to
        // be the workspace.
        workspaceShown = qobject_cast<TfrmSelEmp *>(dialog) != nullptr;
        return int(QDialog::Accepted);  // the trainer closes the workspace
    };
    // The timer is set before run() and fires once its event loop turns, when the login is on
    // screen.
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *login = qobject_cast<TfrmLogin *>(w); login && login->isVisible()) {
                login->edtLogin->setText(QStringLiteral("trainer"));
                login->edtPassword->setText(QStringLiteral("secret"));
                // The click opens the workspace inside this call. The handler above returns at
                // once, the login closes in turn, and with no window left the run has to end by
                // itself.
                login->cmdOKClick();
            }
    });
    const EventLoopGuard guard;  // ends a run that does not end on its own
    QCOMPARE(Startup({QStringLiteral("quillet")}).run(), 0);
    QVERIFY(workspaceShown);
    QVERIFY2(!guard.fired(), "the run did not end when the workspace closed");
}

// Interactive and synchronising runs need the folder to themselves and must be refused; the run
// that only mails may go on beside an open copy.
void TestShell::secondCopyOnTheFolderSaysSoOnce_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("interactive") << "";
    QTest::newRow("unattended with synchronisation") << "-EMAILSYNCH";
    QTest::newRow("e-mail only, which only reads") << "-EMAIL";
}

void TestShell::secondCopyOnTheFolderSaysSoOnce() {
    QFETCH(QString, mode);
    const bool interactive = mode.isEmpty();
    ScriptedUi ui;
    TestFolder folder;
    folder.createWorkingDatabase();
    const QString otherTrainer = programFile(QStringLiteral("tempMan.bmp"));
    QFile image(otherTrainer);
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write("the signature the open copy is using");
    image.close();

    QLockFile openCopy(programFile(QLatin1String(kFolderLockFile)));
    QVERIFY(openCopy.tryLock(0));
    const EventLoopGuard guard;  // no run here may wait for a person
    if (!interactive) {
        // A scheduled run goes on while someone has Quillet open on the folder; without a
        // central database set up, the synchronising one ends there, for that reason only.
        QCOMPARE(Startup({QStringLiteral("quillet"), mode, QStringLiteral("trainer")}).run(),
                 mode == QLatin1String("-EMAIL") ? 0 : 1);
        QVERIFY(!guard.fired());
        QFile log(programFile(QLatin1String(kUnattendedLogFile)));
        QVERIFY(!log.open(QIODevice::ReadOnly) ||
                !QString::fromUtf8(log.readAll()).contains(QStringLiteral("already running")));
        QVERIFY(QFile::exists(otherTrainer));
        return;
    }
    QCOMPARE(Startup({QStringLiteral("quillet"), mode, QStringLiteral("trainer")}).run(), 1);
    QVERIFY(!guard.fired());
    // Told once, in a message; an unattended run shows nothing and says it on its error output.
    QCOMPARE(ui.messages.size(), interactive ? 1 : 0);
    if (interactive) {
        QVERIFY2(ui.messages[0].text.contains(QStringLiteral("already running")),
                 qPrintable(ui.messages[0].text));
    } else {
        QFile log(programFile(QLatin1String(kUnattendedLogFile)));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        // One line, stamped with the date and time of the run's clock.
        QVERIFY2(
            logged.startsWith(QStringLiteral("2026-03-02 10:00:00  Quillet is already running")) &&
                logged.count(QLatin1Char('\n')) == 1,
            qPrintable(logged));
    }
    QVERIFY(QApplication::topLevelWidgets().isEmpty());  // no login that cannot work
    QVERIFY(QFile::exists(otherTrainer));                // the open copy's signature stays
    QVERIFY(dmMain == nullptr);

    // Alone on the folder, the program starts and clears what an earlier run left behind.
    openCopy.unlock();
    if (!interactive) return;
    ui.messages.clear();
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *login = qobject_cast<TfrmLogin *>(w); login && login->isVisible())
                login->cmdCancelClick();
    });
    const EventLoopGuard ending;
    QCOMPARE(Startup({QStringLiteral("quillet")}).run(), 0);
    QVERIFY(!ending.fired());
    QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.messages.value(0).text));
    QVERIFY(!QFile::exists(otherTrainer));
}

void TestShell::systemSignalEndsTheProgram_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("where");  // what the program is doing when the signal comes
    // The places differ in how the program can react. With a selection or message box open an
    // event loop is running and can be left; when busy there is none, so the program has to be
    // ended without unwinding.
    QTest::newRow("SIGTERM, employee selection open") << int(SIGTERM) << "selection";
    QTest::newRow("SIGTERM, message box open") << int(SIGTERM) << "message";
    QTest::newRow("SIGTERM, busy outside any event loop") << int(SIGTERM) << "busy";
    QTest::newRow("SIGINT, employee selection open") << int(SIGINT) << "selection";
    QTest::newRow("SIGHUP, message box open") << int(SIGHUP) << "message";
}

void TestShell::systemSignalEndsTheProgram() {
    QFETCH(int, signalNumber);
    QFETCH(QString, where);
    const bool busy = where == QLatin1String("busy");
    TestFolder folder;
    const QString db = folder.createWorkingDatabase();
    dbtools::runSql(db, QStringLiteral("insert into USERS values ('trainer', 'QEVWORK', "
                                       "'secret', 'Alex', 'Morgan', '', '', '1');"));
    QProcess host;
    // The host gets the program folder and the place to stop at, and prints "ready" once it is
    // there. A signal sent sooner would hit some other state than the one under test.
    host.start(QStringLiteral(SIGNALHOST_PATH), {folder.path(), where});
    QVERIFY(host.waitForStarted());
    QByteArray said;
    QElapsedTimer waiting;
    waiting.start();
    // The output may arrive in pieces, so it is gathered in steps of up to half a second until the
    // word is complete. The loop also gives up after 60 seconds or when the host has ended.
    while (!said.contains("ready\n") && waiting.elapsed() < 60000 &&
           host.state() == QProcess::Running)
        if (host.waitForReadyRead(500)) said += host.readAllStandardOutput();
    QVERIFY2(said.contains("ready\n"), host.readAllStandardError().constData());

    QCOMPARE(::kill(pid_t(host.processId()), signalNumber), 0);
    const bool ended = host.waitForFinished(60000);
    // A failed check leaves the function at once, so a host that ignored the signal is killed
    // before the check.
    if (!ended) host.kill();
    QVERIFY2(ended, "the program went on after the signal");
    const QByteArray errors = host.readAllStandardError();
    // A process that dies from the signal's default action counts as crashed. A normal exit shows
    // that the program caught the signal and ended itself.
    QVERIFY2(host.exitStatus() == QProcess::NormalExit, errors.constData());
    // The code follows the shell's convention of 128 plus the signal number: 143 for SIGTERM, 130
    // for SIGINT and 129 for SIGHUP.
    QCOMPARE(host.exitCode(), 128 + signalNumber);
    // Unwound as when the last window closes, unless it never came back to an event loop.
    QVERIFY2(errors.contains("did not finish in time") == busy, errors.constData());
    if (!busy) QVERIFY(!QFile::exists(folder.path(QStringLiteral("temp.bmp"))));
    // Unwound, the program let go of its lock; ended at once, it left a stale one behind.
    QCOMPARE(QFile::exists(folder.path(QLatin1String(kFolderLockFile))), busy);

    // The database opens cleanly: the committed row is there, the uncommitted one is not.
    {
        // The database is opened after the host is gone. The braces make sure the query is
        // destroyed before the connection it uses.
        SideConnection check(QStringLiteral("check"), db);
        QVERIFY2(check.isOpen(), qPrintable(check.error()));
        QSqlQuery rows(check.db);
        QVERIFY(rows.exec(QStringLiteral("select STAFFNO from TRAINING order by STAFFNO")));
        QStringList staff;
        while (rows.next()) staff.append(rows.value(0).toString().trimmed());
        QCOMPARE(staff, QStringList({"9001"}));
        rows.finish();
    }
}

void TestShell::startedProgramsCanBeEndedBySignals() {
    QTemporaryDir dir;
    const QString copied = dir.filePath(QStringLiteral("status"));
    {
        // While the program runs, its threads hold these signals for the watching thread.
        const SignalWatch watch;
        sigset_t held;
        // With a null set nothing is changed; the call just reads the current mask. The check that
        // follows makes sure the signals are blocked here, as the test would prove nothing
        // otherwise.
        pthread_sigmask(SIG_BLOCK, nullptr, &held);
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            QVERIFY(sigismember(&held, signalNumber) == 1);
        // cp copies its own status, with the signals it holds, without a shell in between.
        QVERIFY(uiseam::startDetached(QStringLiteral("cp"),
                                      {QStringLiteral("/proc/self/status"), copied}));
    }
    // The copy is made by a detached process that cannot be waited for, so the file is polled
    // until it has content.
    QTRY_VERIFY(QFileInfo(copied).size() > 0);
    QFile status(copied);
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(status.readAll());
    const int at = text.indexOf(QStringLiteral("SigBlk:"));
    QVERIFY(at >= 0);
    bool ok = false;
    // The mask is a hexadecimal number after the 7 characters of "SigBlk:", on the same line.
    const qulonglong held =
        text.mid(at + 7).section(QLatin1Char('\n'), 0, 0).trimmed().toULongLong(&ok, 16);
    QVERIFY(ok);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        QVERIFY2(!(held & (1ULL << (signalNumber - 1))), qPrintable(text.mid(at, 30)));
}

void TestShell::checkLoginCases_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("userName");
    QTest::newRow("as stored") << "Trainer"
                               << "Secret" << true << "Alex Morgan";
    QTest::newRow("code and password in other case") << "TRAINER"
                                                     << "sECRET" << true << "Alex Morgan";
    QTest::newRow("wrong password") << "trainer"
                                    << "secrets" << false << "";
    // Code and password are both right here; the stored PayWork alone is what refuses the login.
    QTest::newRow("other system code") << "other"
                                       << "pw" << false << "";
    QTest::newRow("unknown user") << "nobody"
                                  << "" << false << "";
    QTest::newRow("empty stored password, empty typed") << "nopass"
                                                        << "" << true << "Nell Void";
    QTest::newRow("restricted user") << "BONING"
                                     << "B" << true << "Dana Kowal";
    // Longer than the column: a code that names no user, not a database error.
    QTest::newRow("40-character code") << QString(40, QLatin1Char('t')) << "Secret" << false << "";
    // Seven letters and 33 more make 40 characters that begin with a valid code. Cutting the input
    // to the column's width must not turn it into a match.
    QTest::newRow("stored code and more")
        << "Trainer" + QString(33, QLatin1Char('x')) << "Secret" << false << "";
    QTest::newRow("longer than any text") << QString(9000, QLatin1Char('t')) << "" << false << "";
    QTest::newRow("long password") << "trainer" << QString(300, QLatin1Char('p')) << false << "";
}

void TestShell::checkLoginCases() {
    QFETCH(QString, code);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QFETCH(QString, userName);
    LoginFixture f;
    TfrmLogin login({QStringLiteral("quillet")});
    // The check is called directly, without showing the dialog; its results are the return value
    // and the globals that describe the user.
    QCOMPARE(login.wfCheckLogin(code, password), accepted);
    QCOMPARE(gsUserName, userName);
    if (code == QLatin1String("BONING")) {
        // The value is kept as stored, quotes and trailing blank included, while the list holds
        // the usable items: split at the comma, stripped of quotes and outer blanks, and in
        // capitals. The clause raises the column to capitals too, so letter case does not matter
        // when they are compared.
        QCOMPARE(gsRestrictValue, QStringLiteral("\"Boning\", Kill "));
        QCOMPARE(gslRestrictValues, QStringList({"BONING", "KILL"}));
        QVERIFY(gsRestrictClause.contains(QStringLiteral("Upper(DEPARTMENT)")));
    } else {
        QVERIFY(gsRestrictClause.isEmpty());
        QVERIFY(gsRestrictValue.isEmpty());
    }
}

void TestShell::restrictionThroughTheRealQueries_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QStringList>("listed");  // staff numbers the selection lists
    // Only people in the two named departments remain: 1002 in Kill and the sample employee 1001.
    QTest::newRow("quoted items with blanks") << "DEPARTMENT"
                                              << "\"Boning\", Kill " << QStringList{"1002", "1001"};
    QTest::newRow("an apostrophe is a letter") << "department"
                                               << "O'Brien's" << QStringList{"1004"};
    // Spliced into the statement, this would list everyone.
    QTest::newRow("statement text is only a value") << "DEPARTMENT"
                                                    << "Kill') or ('1'='1" << QStringList{};
    QTest::newRow("no restriction") << ""
                                    << "" << QStringList{"1002", "1001", "1004", "1003"};
}

void TestShell::restrictionThroughTheRealQueries() {
    QFETCH(QString, column);
    QFETCH(QString, values);
    QFETCH(QStringList, listed);
    LoginFixture f;
    const QString db = f.folder.path(QStringLiteral("train.fdb"));
    f.dm.reset();  // the embedded engine lets one connection at a time change the file
    dbtools::runSql(
        db,
        sampleEmployee() +
            QStringLiteral(
                "insert into MASTER values ('1002', 'Brendan', 'Brennick', 'Current', 'Kill', "
                "'Op');"
                "insert into MASTER values ('1003', 'Ciara', 'Zeal', 'Current', 'Offal', 'Op');"
                "insert into MASTER values ('1004', 'Dara', 'Murphy', 'Current', 'O''Brien''s', "
                "'Op');"
                "insert into USERS values ('guest', 'QEVWORK', 'pw', 'Gus', 'Test', '%1', '%2', "
                "'9');")
                .arg(column, QString(values).replace(QLatin1Char('\''), QStringLiteral("''"))));
    f.folder.writeConfig({{"database/currentclass", "Current"}, {"master/dept", "DEPARTMENT"}});
    f.dm = std::make_unique<TdmMain>();
    f.dm->DataModuleCreate();
    TfrmLogin login({QStringLiteral("quillet")});
    QVERIFY(login.wfCheckLogin(QStringLiteral("guest"), QStringLiteral("pw")));
    TfrmSelect select;
    QStringList shown;
    for (int row = 1; row < select.grdStaff->rowCount(); ++row)
        shown.append(select.grdStaff->cell(selectgrid::kStaffNo, row));
    QCOMPARE(shown, listed);  // by surname

    if (listed.isEmpty()) return;

    // A typed staff number or a badge scan goes into the filter as the list opens; Down goes on
    // to the list and Enter chooses the employee.
    select.show();
    QVERIFY(QTest::qWaitForWindowExposed(&select));
    QCOMPARE(select.focusWidget(), select.edtfilter);
    QTest::keyClicks(select.focusWidget(), listed.last());
    QCOMPARE(select.edtfilter->text(), listed.last());
    QTest::keyClick(select.edtfilter, Qt::Key_Return);  // the filter at once
    QCOMPARE(select.grdStaff->rowCount(), 2);
    QTest::keyClick(select.focusWidget(), Qt::Key_Down);
    QCOMPARE(select.focusWidget(), select.grdStaff);
    QTest::keyClick(select.focusWidget(), Qt::Key_Return);
    QCOMPARE(select.result(), int(QDialog::Accepted));
    QCOMPARE(select.gsEmp, listed.last());
}

void TestShell::successfulLoginRemembersCodeAndOpensWorkspace() {
    LoginFixture f;
    QString workspaceCaption;
    // This replaces the fixture's handler, so workspaceOpened is not set in this test. The caption
    // is copied here because the workspace exists only while the login's click is running.
    f.ui.onModal = [&](QDialog *dialog) {
        if (auto *workspace = qobject_cast<TfrmSelEmp *>(dialog))
            workspaceCaption = workspace->lblCaption->text();
        return int(QDialog::Accepted);
    };
    TfrmLogin login({QStringLiteral("quillet")});
    login.show();
    login.edtLogin->setText(QStringLiteral("TrAiNeR"));
    login.edtPassword->setText(QStringLiteral("secret"));
    login.cmdOKClick();
    QVERIFY(f.ui.messages.isEmpty());
    QCOMPARE(workspaceCaption, QStringLiteral("Welcome Alex Morgan"));
    // The code is remembered as typed, "TrAiNeR", and not as stored, "Trainer".
    QCOMPARE(gsLogin, QStringLiteral("TrAiNeR"));
    // The section and key are spelled differently here than in other tests, which use small
    // letters; the same entry is meant.
    QCOMPARE(IniFile::read(gsIniFile, QStringLiteral("LASTUSER"), QStringLiteral("Login")),
             QStringLiteral("TrAiNeR"));
    QCOMPARE(login.result(), int(QDialog::Accepted));  // closing the workspace closes the login
    QVERIFY(!login.isVisible());

    // A second dialog shows that the code was really saved, since it reads the value back from
    // config.ini.
    TfrmLogin next({QStringLiteral("quillet")});
    QCOMPARE(next.edtLogin->text(), QStringLiteral("TrAiNeR"));
    QCOMPARE(next.lblVer->text(), QStringLiteral("Version 1.3.0.0"));
    QCOMPARE(next.windowTitle(), QStringLiteral("Training Program Login"));
}

void TestShell::failedLoginSaysOnlyThat() {
    LoginFixture f;
    IniFile::write(gsIniFile, QStringLiteral("lastuser"), QStringLiteral("login"),
                   QStringLiteral("boning"));
    // The snapshot is taken after the earlier code is written, so it is exactly what three failed
    // attempts must leave.
    const QByteArray config = readWholeFile(gsIniFile);
    TfrmLogin login({QStringLiteral("quillet")});
    login.show();
    // A wrong password, an unknown code and a user of another system are refused with the same
    // words, so the message does not give away which part was wrong. What was typed stays in both
    // boxes.
    for (const auto &[code, password] : QList<QPair<QString, QString>>{
             {"trainer", "wrong"}, {"nobody", "secret"}, {"other", "pw"}}) {
        login.edtLogin->setText(code);
        login.edtPassword->setText(password);
        login.cmdOKClick();
        QCOMPARE(login.edtLogin->text(), code);
        QCOMPARE(login.edtPassword->text(), password);
    }
    QCOMPARE(f.ui.messages.size(), 3);
    for (const ScriptedUi::Shown &shown : f.ui.messages) {
        QCOMPARE(shown.text, QStringLiteral("Login Failed"));
        QCOMPARE(shown.caption, QStringLiteral("Brannow"));
    }
    QVERIFY(!f.workspaceOpened);
    QVERIFY(login.isVisible());
    // Nothing new remembered: the earlier user code stays, and the file is as it was.
    QFile file(gsIniFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), config);
}

void TestShell::databaseErrorDuringLoginIsShownAndDialogStays() {
    ScriptedUi ui;
    TestFolder folder;
    folder.writeConfig({{"database_local/Employee", "127.0.0.1/3999:/nowhere/train.fdb"}});
    TdmMain dm;
    // The failed connection throws, but the data module object remains, so the login can try again
    // at each click.
    QVERIFY_THROWS_EXCEPTION(DbError, dm.DataModuleCreate());
    TfrmLogin login({QStringLiteral("quillet")});
    login.show();
    login.edtLogin->setText(QStringLiteral("trainer"));
    login.edtPassword->setText(QStringLiteral("secret"));
    login.cmdOKClick();
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY(ui.messages[0].text != QStringLiteral("Login Failed"));
    // The text comes from the database error, so it is checked that the typed password has not
    // slipped into it.
    QVERIFY(!ui.messages[0].text.contains(QStringLiteral("secret")));
    QVERIFY(login.isVisible());
    login.cmdOKClick();  // still usable
    // The second click runs into the same error and reports it again, which shows that the first
    // failure left the dialog in working order.
    QCOMPARE(ui.messages.size(), 2);
}

void TestShell::unwritableConfigKeepsLoginOpen() {
    LoginFixture f;
    TfrmLogin login({QStringLiteral("quillet")});
    login.show();
    // config.ini cannot be replaced when its name is taken by a folder.
    const QString config = gsIniFile;
    QFile::rename(config, config + QStringLiteral(".kept"));
    // The folder gets a child so that it is not empty; a file cannot be renamed over it. The data
    // module is already connected, so only the saving of the user code fails.
    QDir().mkpath(config + QStringLiteral("/blocker"));
    login.edtLogin->setText(QStringLiteral("trainer"));
    login.edtPassword->setText(QStringLiteral("secret"));
    login.cmdOKClick();
    QCOMPARE(f.ui.messages.size(), 1);
    QVERIFY(f.ui.messages[0].text.contains(QStringLiteral("config.ini")));
    // The user is valid, yet the workspace stays shut: saving the code comes before opening it,
    // and a failure there stops the login.
    QVERIFY(!f.workspaceOpened);
    QVERIFY(login.isVisible());
}

void TestShell::unreadableConfigIsLeftAsItWas() {
    LoginFixture f;
    QFile file(gsIniFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // This makes sure there is something to lose; two empty contents would also compare as equal
    // at the end.
    QVERIFY(before.contains("database_local"));
    {
        // The file is unreadable for just this block, so that it can be opened again for the
        // comparison after it.
        const UnreadableFile unreadable(gsIniFile);
        QVERIFY(unreadable.isSet());
        TfrmLogin login({QStringLiteral("quillet")});
        login.show();
        QVERIFY(login.edtLogin->text().isEmpty());  // nothing remembered could be read
        login.edtLogin->setText(QStringLiteral("trainer"));
        login.edtPassword->setText(QStringLiteral("secret"));
        login.cmdOKClick();
        QCOMPARE(f.ui.messages.size(), 1);
        // Writing the user code means reading the other settings first. Had the program gone on as
        // if the file were empty, the save would have dropped the database setting.
        QVERIFY2(f.ui.messages[0].text.contains(QStringLiteral("could not be read")),
                 qPrintable(f.ui.messages[0].text));
        QVERIFY(!f.workspaceOpened);
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestShell::commandLinePrefillsUserCode_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("shown");
    // The first character of the second entry is dropped, whether slash or hyphen. The prefill
    // also needs an entry after it, which is why the case with one argument keeps the remembered
    // code.
    QTest::newRow("slash and code, second argument")
        << QStringList{"q", "/trainer", "x"} << "trainer";
    // Quotes are taken out wherever they stand: -"tr"ainer loses the hyphen and both quotes and
    // becomes trainer.
    QTest::newRow("quotes removed") << QStringList{"q", "-\"tr\"ainer", "1"} << "trainer";
    QTest::newRow("one argument only") << QStringList{"q", "/trainer"} << "remembered";
    QTest::newRow("second argument empty") << QStringList{"q", "/trainer", ""} << "remembered";
}

void TestShell::commandLinePrefillsUserCode() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, shown);
    ScriptedUi ui;
    TestFolder folder;
    folder.writeConfig({{"lastuser/login", "remembered"}});
    TfrmLogin login(arguments);
    // The constructor fills in the remembered code, and the command line takes effect when the
    // dialog is shown. Checking before and after show() pins down that order.
    QCOMPARE(login.edtLogin->text(), QStringLiteral("remembered"));
    login.show();
    QCOMPARE(login.edtLogin->text(), shown);
    QVERIFY(login.edtPassword->text().isEmpty());
}

void TestShell::enterOnlyInPasswordLogsIn() {
    LoginFixture f;
    TfrmLogin login({QStringLiteral("quillet")});
    login.show();
    QVERIFY(QTest::qWaitForWindowExposed(&login));
    login.edtLogin->setText(QStringLiteral("trainer"));
    login.edtPassword->setText(QStringLiteral("wrong"));
    QTest::keyClick(login.edtLogin, Qt::Key_Return);
    QVERIFY(f.ui.messages.isEmpty());
    QTest::keyClick(login.edtPassword, Qt::Key_Return);
    QCOMPARE(f.ui.messages.size(), 1);
    QCOMPARE(f.ui.messages[0].text, QStringLiteral("Login Failed"));

    // Typing on goes into the password, replacing the one that failed, and Enter logs in.
    QCOMPARE(login.focusWidget(), login.edtPassword);
    QTest::keyClicks(login.focusWidget(), QStringLiteral("secret"));
    QCOMPARE(login.edtPassword->text(), QStringLiteral("secret"));
    QCOMPARE(login.edtLogin->text(), QStringLiteral("trainer"));
    QTest::keyClick(login.focusWidget(), Qt::Key_Return);
    QVERIFY(f.workspaceOpened);
}

void TestShell::passwordBoxTakesClicksAndEscapeKeepsLogin() {
    LoginFixture f;
    TfrmLogin login({QStringLiteral("quillet")});
    login.show();
    QVERIFY(QTest::qWaitForWindowExposed(&login));
    login.edtPassword->setText(QStringLiteral("abcdef"));
    // The caret starts behind the last of six letters, so finding it at 0 after the click can only
    // come from the click.
    login.edtPassword->setCursorPosition(6);
    // A click at the box's left end puts the caret there; a drag selects.
    const int middle = login.edtPassword->height() / 2;
    QTest::mouseClick(login.edtPassword, Qt::LeftButton, {}, QPoint(2, middle));
    QCOMPARE(login.edtPassword->cursorPosition(), 0);
    QTest::mousePress(login.edtPassword, Qt::LeftButton, {}, QPoint(2, middle));
    // The drag ends 4 pixels inside the right edge, so the button is still over the box when it is
    // released.
    QTest::mouseMove(login.edtPassword, QPoint(login.edtPassword->width() - 4, middle));
    QTest::mouseRelease(login.edtPassword, Qt::LeftButton, {},
                        QPoint(login.edtPassword->width() - 4, middle));
    QVERIFY(login.edtPassword->hasSelectedText());
    // Esc never ends the program: the login stays, with what was typed.
    login.setResult(-1);
    // Esc is sent to both boxes and to the dialog itself, because a key that a box does not use is
    // passed on to its parent.
    for (QWidget *target : {static_cast<QWidget *>(login.edtPassword),
                            static_cast<QWidget *>(login.edtLogin), static_cast<QWidget *>(&login)})
        QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(login.isVisible());
    QCOMPARE(login.result(), -1);
    QCOMPARE(login.edtPassword->text(), QStringLiteral("abcdef"));
    QVERIFY(f.ui.messages.isEmpty());
}

void TestShell::rightClickOnThePictureSynchronises() {
    LoginFixture f;
    // No central database is set: the synchronisation reports why it cannot run.
    TfrmLogin login({QStringLiteral("quillet")});
    login.show();
    QVERIFY(QTest::qWaitForWindowExposed(&login));
    QTest::mouseClick(login.Image1, Qt::RightButton);
    QCOMPARE(f.ui.messages.size(), 1);
    // The message has to name both the section and the key, so that the person can find the
    // missing setting.
    QVERIFY2(f.ui.messages[0].text.contains(QLatin1String("database_global")) &&
                 f.ui.messages[0].text.contains(QLatin1String("Employee")),
             qPrintable(f.ui.messages[0].text));
    QVERIFY(login.isVisible());
    // The folders were read for it, as no workspace had read them yet.
    QCOMPARE(gsSaveDir, programFile(QStringLiteral("pdfsave")));
    QTest::mouseClick(login.Image1, Qt::LeftButton);
    QCOMPARE(f.ui.messages.size(), 1);  // only the right button synchronises
}

// Every word after the user code goes to the mailer, which splits and expands them; blanks
// within a word separate as in one quoted argument. Of the mailer's log only what it adds in
// the run reaches quillet.log.
void TestShell::unattendedRunHandsEveryRecipientWordOn_data() {
    QTest::addColumn<QStringList>("words");  // after "-EMAIL nobody"
    QTest::addColumn<int>("mailerExit");
    QTest::addColumn<QStringList>("recipients");  // the mailer's words before the subject
    QTest::addColumn<QString>("said");            // in quillet.log
    QTest::newRow("several words")
        << QStringList{"a@x.example", "ops"} << 0 << QStringList{"a@x.example", "ops"} << "";
    QTest::newRow("separators within a word, left to the mailer")
        << QStringList{"a@x.example,b@y.example;", "c@z.example"} << 0
        << QStringList{"a@x.example,b@y.example;", "c@z.example"} << "";
    QTest::newRow("blanks within a word") << QStringList{"ops team", "c@z.example"} << 0
                                          << QStringList{"ops", "team", "c@z.example"} << "";
    QTest::newRow("mail not accepted, nothing new in the mailer's log")
        << QStringList{"ops", "c@z.example"} << 1 << QStringList{"ops", "c@z.example"}
        << "exit code 1. Its reason is in smtpmailer.log beside the program.";
}

void TestShell::unattendedRunHandsEveryRecipientWordOn() {
    QFETCH(QStringList, words);
    QFETCH(int, mailerExit);
    QFETCH(QStringList, recipients);
    QFETCH(QString, said);
    ScriptedUi ui;
    ui.programExitCode = mailerExit;
    TestFolder folder;
    dbtools::runSql(folder.createWorkingDatabase(),
                    sampleEmployee() + sampleTraining("1001", 1, "Knives", "2026-01-04",
                                                      "2026-02-01", "First", "Yes"));
    writeWholeFile(folder.path(QStringLiteral("smtpmailer.log")),
                   "2026-01-01 10:00:00  an older reason\n");
    const EventLoopGuard guard;
    QCOMPARE(Startup(QStringList{"quillet", "-EMAIL", "nobody"} + words).run(), mailerExit ? 1 : 0);
    QVERIFY(!guard.fired());
    QCOMPARE(ui.started.size(), 1);
    const QStringList mailer =
        QStringList{folder.path(QStringLiteral("smtpmailer")), QStringLiteral("-AUTO")} +
        recipients +
        QStringList{"Training_report", "please find the training attached",
                    folder.path(QStringLiteral("expire.csv"))};
    QCOMPARE(ui.started[0], mailer);
    const QString logged = QString::fromUtf8(readWholeFile(programFile(kUnattendedLogFile)));
    QCOMPARE(logged.isEmpty(), said.isEmpty());
    QVERIFY2(logged.contains(said) && !logged.contains(QStringLiteral("an older reason")),
             qPrintable(logged));
}

namespace {

// This test program, started again as another process on a program folder.
constexpr char kHoldArgument[] = "--hold-working-database";

const QByteArray kRecord = "%PDF-1.4\n% the signed record\n%%EOF\n";

// A program folder (blanks in its name) for two processes on one local working database: a
// copy of quillet, a stand-in for the mailer that notes its arguments, a working database with
// employee 1001's expired training, made here and waiting for upload with its record filed and
// the record's hash kept, and a central database beside it.
struct SharedProgram {
    TestFolder folder;
    QString program;
    QString record;

    SharedProgram() {
        program = folder.path(QStringLiteral("Quillet Program"));
        QDir().mkpath(program);
        QFile::copy(QStringLiteral(QUILLET_PATH), file(QStringLiteral("quillet")));
        writeWholeFile(file(QStringLiteral("smtpmailer")),
                       "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"$(dirname \"$0\")/mailed.txt\"\n");
        QFile::setPermissions(file(QStringLiteral("smtpmailer")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString working = folder.createDatabase(QStringLiteral("Quillet Program/train.fdb"),
                                                      dbtools::Kind::Working);
        const QString central = folder.createDatabase(QStringLiteral("Quillet Program/central.fdb"),
                                                      dbtools::Kind::Central);
        dbtools::runSql(working, sampleEmployee() +
                                     sampleTraining("1001", 1, "Knives", "2020-01-04", "2020-02-01",
                                                    "First", "Yes") +
                                     QStringLiteral("update TRAINING set PROVIDER = 'Added', "
                                                    "ILEVEL = 1 where STAFFNO = '1001';"));
        dbtools::runSql(central, sampleEmployee());
        IniFile config(file(QStringLiteral("config.ini")));
        const QMap<QString, QString> settings = {{"database_local/Employee", working},
                                                 {"database_global/Employee", central},
                                                 {"database_global/cent", central},
                                                 {"database/locktimeout", "3"},
                                                 {"pdf/savedir", file("save")},
                                                 {"pdf/globalsavedir", file("shared")},
                                                 {"pdf/dir", file("pdf")},
                                                 {"path/global", file("pdf")}};
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            config.writeString(it.key().section('/', 0, 0), it.key().section('/', 1), it.value());
        config.save();
        // It holds the database password: the run would say so otherwise.
        QFile::setPermissions(
            file(QStringLiteral("config.ini")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
        setProgramFolder(program);
        gsIniFile = file(QStringLiteral("config.ini"));

        record = file(QStringLiteral("save/1001/1.pdf"));
        QDir().mkpath(file(QStringLiteral("save/1001")));
        writeWholeFile(record, kRecord);
        TdmMain dm;
        dm.DataModuleCreate();
        centralsync::ensureRecordHashTable(gsConnection);
        QSqlDatabase db = QSqlDatabase::database(gsConnection, false);
        beginTransaction(db, gsConnection);
        centralsync::RecordHash hash;
        hash.recordSha256 = QString::fromLatin1(
            QCryptographicHash::hash(kRecord, QCryptographicHash::Sha256).toHex());
        hash.staffNo = QStringLiteral("1001");
        hash.key = 1;
        hash.signKey = 1;
        hash.recordNo = 1;
        hash.procedureSha256 = hash.recordSha256;
        hash.procedureFile = QStringLiteral("Knives.pdf");
        centralsync::storeRecordHash(gsConnection, hash);
        commitTransaction(db, gsConnection);
    }

    QString file(const QString &name) const { return QDir(program).filePath(name); }
    QString log() const { return QString::fromUtf8(readWholeFile(file(kUnattendedLogFile))); }
};

// Waits (at most a minute) for the process's line "ready"; false, with what it said, when it
// ended or stayed silent.
bool waitForReady(QProcess &process, QByteArray *said) {
    process.waitForStarted();
    QElapsedTimer waiting;
    waiting.start();
    while (!said->contains("ready\n") && waiting.elapsed() < 60000 &&
           process.state() == QProcess::Running)
        if (process.waitForReadyRead(500)) *said += process.readAllStandardOutput();
    if (said->contains("ready\n")) return true;
    *said += process.readAllStandardOutput() + process.readAllStandardError();
    return false;
}

void startHelper(QProcess &process, const QString &folder, const QString &what) {
    process.start(QCoreApplication::applicationFilePath(),
                  {QString::fromLatin1(kHoldArgument), folder, what});
}

// The other process on the working database ("none": there is none): "window" is Quillet
// itself at its login, known to hold the database once a watching process sees a connection
// besides its own; "exclusive" is this test process's data module, its engine in the mode that
// keeps a file to itself; the others are helpers (holdWorkingDatabase).
struct OtherProcess {
    explicit OtherProcess(const QString &kind) : what(kind) {}

    QString what;
    QProcess process;
    std::unique_ptr<TdmMain> own;
    QByteArray said;

    // True once it holds the working database.
    bool start(const SharedProgram &p) {
        if (what == QLatin1String("none")) return true;
        if (what == QLatin1String("exclusive")) {
            own = std::make_unique<TdmMain>();
            own->DataModuleCreate();
            return true;
        }
        if (what != QLatin1String("window")) {
            startHelper(process, p.program, what);
            return waitForReady(process, &said);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(p.file(QStringLiteral("quillet")), QStringList());
        process.waitForStarted();
        QProcess watcher;
        startHelper(watcher, p.program, QStringLiteral("watching"));
        const bool seen = waitForReady(watcher, &said);
        watcher.closeWriteChannel();
        watcher.waitForFinished(60000);
        return seen && process.state() == QProcess::Running;
    }

    // Ends it as it would end at the workstation: the window by the session's end, a helper by
    // a line on its input. True when it held on until then and ended cleanly.
    bool end() {
        if (what == QLatin1String("none")) return true;
        if (what == QLatin1String("exclusive")) {
            own.reset();
            return true;
        }
        if (process.state() != QProcess::Running) return false;
        const bool window = what == QLatin1String("window");
        if (window)
            process.terminate();
        else
            process.write("\n");
        process.closeWriteChannel();
        const bool ended = process.waitForFinished(60000);
        said += process.readAllStandardError();
        return ended && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == (window ? 128 + SIGTERM : 0);
    }
};

// Quillet run as a scheduler runs it, without a display: its exit code (-1 when it did not end
// within two minutes), and what it wrote.
int scheduledRun(const SharedProgram &p, const QStringList &arguments, QString *said) {
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    run.setProcessEnvironment(environment);
    run.start(p.file(QStringLiteral("quillet")), arguments);
    const bool ended = run.waitForFinished(120000);
    if (!ended) run.kill();
    run.waitForFinished();
    *said = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
    return ended && run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
}

}  // namespace

// A scheduled run on the folder of a workstation where the working database is open in another
// process at the same time: Quillet's own window, or a sign-off in progress that holds an
// uncommitted training row. Both processes open the one local file; only a program that keeps
// the file to itself stops the run, which then says so.
void TestShell::scheduledRunBesideAnotherProcess_data() {
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QStringList>("arguments");  // "RECORD" stands for the checked record
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");  // in quillet.log, or what --verify wrote; "": log empty
    QTest::addColumn<bool>("asRootInAGroupsFolder");
    const QStringList mail = {"-EMAIL", "nobody", "ops"};
    const QStringList verify = {"--verify", "RECORD"};
    const QString checked = QStringLiteral("1 record: 1 ok, 0 changed, 0 unknown");
    const QString toItself = QStringLiteral("is open in another program that keeps it to itself");
    QTest::newRow("list mailed while the window is open") << "window" << mail << 0 << "" << false;
    QTest::newRow("list mailed during a sign-off") << "signing" << mail << 0 << "" << false;
    QTest::newRow("record checked while the window is open")
        << "window" << verify << 0 << checked << false;
    QTest::newRow("record checked during a sign-off")
        << "signing" << verify << 0 << checked << false;
    // Its synchronisation takes its turn with the window's, through the working database.
    QTest::newRow("synchronising run while the window is open")
        << "window" << QStringList{"-EMAILSYNCH", "nobody", "ops"} << 0
        << "Refresh of training:" << false;
    QTest::newRow("list, database kept by another program")
        << "exclusive" << mail << 1 << toItself << false;
    QTest::newRow("record, database kept by another program")
        << "exclusive" << verify << 1 << toItself << false;
    // Root's engine would give the lock files to the account firebird, out of the group's reach:
    // such a run keeps to itself and leaves the group's lock folder alone.
    QTest::newRow("run as root alone") << "none" << mail << 0 << "" << true;
    QTest::newRow("run as root beside another program")
        << "exclusive" << mail << 1 << "run as root, it would hand the engine's lock files" << true;
}

void TestShell::scheduledRunBesideAnotherProcess() {
    QFETCH(QString, holder);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(bool, asRootInAGroupsFolder);
    if (asRootInAGroupsFolder && ::geteuid() != 0) QSKIP("not run as root");
    SharedProgram p;
    // nogroup: any group but root's
    if (asRootInAGroupsFolder)
        QCOMPARE(::chown(QFile::encodeName(p.program).constData(), uid_t(-1), 65534), 0);
    arguments.replaceInStrings(QStringLiteral("RECORD"), p.record);
    const bool verify = arguments[0] == QLatin1String("--verify");
    OtherProcess other{holder};
    QVERIFY2(other.start(p), other.said.constData());

    QString output;
    const int result = scheduledRun(p, arguments, &output);
    const QString logged = p.log();
    QVERIFY2(other.end(), other.said.constData());
    QVERIFY2(
        result == exitCode,
        qPrintable(QStringLiteral("exit code %1; %2; log: %3").arg(result).arg(output, logged)));
    if (verify)
        QVERIFY2(output.contains(said), qPrintable(output));
    else if (said.isEmpty())
        QVERIFY2(logged.isEmpty(), qPrintable(logged));
    else
        QVERIFY2(logged.contains(said), qPrintable(logged));
    if (verify && exitCode == 0)
        QVERIFY2(output.contains(QStringLiteral("ok: ") + p.record), qPrintable(output));
    if (!verify && exitCode == 0) {
        // The list went to the mailer, read from the working database the other process holds.
        QCOMPARE(
            readWholeFile(p.file(QStringLiteral("mailed.txt"))).trimmed().split('\n').constLast(),
            p.file(QStringLiteral("expire.csv")).toUtf8());
        QVERIFY(readWholeFile(p.file(QStringLiteral("expire.csv"))).contains("1001"));
    }
    if (asRootInAGroupsFolder) {
        QVERIFY(!QFileInfo::exists(p.file(QStringLiteral("firebird"))));
    } else if (exitCode == 0) {
        // The engine kept its locks where every member of the folder's group can use them.
        const QString lock = p.file(QStringLiteral("firebird/lock"));
        QVERIFY(QFileInfo(lock).permissions().testFlag(QFile::WriteGroup));
        QVERIFY2(QDir(lock).entryList(QDir::Files).contains(QStringLiteral("fb_init")),
                 qPrintable(QDir(lock).entryList(QDir::Files).join(' ')));
    }
}

// One synchronisation of a local working database at a time, across processes that have it
// open at once: a scheduled run gives up plainly while another process synchronises, and has
// its turn once that one has finished.
// A scheduled synchronisation while a sign-off in the window is writing its training: the
// training committed afterwards is kept, marked for the next upload, not swept away by the
// refresh of the working copy.
void TestShell::synchronisationKeepsATrainingSignedMeanwhile() {
    SharedProgram p;
    OtherProcess other{QStringLiteral("signing and keeping")};
    QVERIFY2(other.start(p), other.said.constData());
    QString output;
    QCOMPARE(scheduledRun(p, {"-EMAILSYNCH", "nobody", "ops"}, &output), 0);
    QVERIFY2(p.log().contains(QStringLiteral("Refresh of training:")), qPrintable(p.log()));
    QVERIFY2(other.end(), other.said.constData());
    TdmMain dm;
    dm.DataModuleCreate();
    SqlQuery kept(gsConnection);
    kept.exec(
        QStringLiteral("select PROVIDER from TRAINING where STAFFNO = '1001' and IKEY = 50 "
                       "and ASUBJECT = 'Boots'"));
    QVERIFY(kept.next());
    QCOMPARE(kept.value(0).toString(), QStringLiteral("Added"));
}

void TestShell::synchronisationsTakeTurnsAcrossProcesses() {
    SharedProgram p;
    OtherProcess other{QStringLiteral("synchronising")};
    QVERIFY2(other.start(p), other.said.constData());
    const QStringList run = {"-EMAILSYNCH", "nobody", "ops"};
    QString output;
    QCOMPARE(scheduledRun(p, run, &output), 1);
    QString logged = p.log();
    QVERIFY2(logged.contains(
                 QStringLiteral("Another synchronisation of this working database is running")),
             qPrintable(logged));
    QVERIFY(!QFile::exists(p.file(QStringLiteral("shared/1001/1.pdf"))));  // nothing went up
    QVERIFY2(other.end(), other.said.constData());

    QVERIFY(QFile::remove(p.file(kUnattendedLogFile)));
    QCOMPARE(scheduledRun(p, run, &output), 0);
    logged = p.log();
    QVERIFY2(logged.contains(QStringLiteral("Refresh of training: full")) &&
                 !logged.contains(QStringLiteral("Another synchronisation")),
             qPrintable(logged));
    QCOMPARE(readWholeFile(p.file(QStringLiteral("shared/1001/1.pdf"))), kRecord);
}

namespace {

// The other process of the tests above, on the program folder it is given: sets the engine up
// as the program does, opens the working database through the data module and, as `what`
// says, leaves a training row uncommitted as a sign-off in progress would ("signing"), holds
// the synchronisation's lock ("synchronising") or waits until another process has the database
// open ("watching"); then prints "ready" and holds on until its input has a line or ends.
int holdWorkingDatabase(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString what = QString::fromLocal8Bit(argv[3]);
    const auto fail = [](const QString &why) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    };
    if (const QString why = embeddedengine::shareLocalDatabases(folder); !why.isEmpty())
        return fail(why);
    setProgramFolder(folder);
    gsIniFile = programFile(QStringLiteral("config.ini"));
    try {
        TdmMain dm;
        dm.DataModuleCreate();
        QSqlDatabase db = QSqlDatabase::database(gsConnection, false);
        std::optional<SyncLock> lock;
        if (what == QLatin1String("signing") || what == QLatin1String("signing and keeping")) {
            beginTransaction(db, gsConnection);
            SqlQuery insert(gsConnection);
            insert.prepare(
                QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ASUBJECT, "
                               "PROVIDER) values (:staff, 50, :subject, :added)"));
            insert.bind(QStringLiteral(":staff"), QStringLiteral("1001"));
            insert.bind(QStringLiteral(":subject"), QStringLiteral("Boots"));
            insert.bind(QStringLiteral(":added"), QStringLiteral("Added"));
            insert.exec();
        } else if (what == QLatin1String("synchronising")) {
            lock.emplace();
        } else if (what == QLatin1String("watching")) {
            QElapsedTimer waiting;
            waiting.start();
            for (;;) {
                SqlQuery others(gsConnection);
                others.exec(QStringLiteral(
                    "select count(*) from MON$ATTACHMENTS where MON$SYSTEM_FLAG = 0 and "
                    "MON$ATTACHMENT_ID <> current_connection"));
                if (others.next() && others.value(0).toInt() > 0) break;
                if (waiting.elapsed() > 60000)
                    return fail(QStringLiteral("no other process opened the working database"));
                QThread::msleep(100);
            }
        } else {
            return fail(QStringLiteral("nothing to hold: ") + what);
        }
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        if (what == QLatin1String("signing and keeping"))
            commitTransaction(db, gsConnection);
        else
            rollbackTransaction(db);
    } catch (const std::exception &error) {
        return fail(errorText(error));
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
    if (argc == 4 && qstrcmp(argv[1], kHoldArgument) == 0) return holdWorkingDatabase(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestShell test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_shell.moc"
