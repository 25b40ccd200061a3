// The offline copy and its synchronisation, against central databases on the Firebird server.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include "app/errors.h"
#include "app/inifile.h"
#include "app/progresssink.h"
#include "app/uglobal.h"
#include "data/dMain.h"
#include "data/sqlrun.h"
#include "data/synchronisation.h"
#include "scriptedui.h"
#include "testfolder.h"

namespace {

QString trainingRow(const char *staff, int key, int level, const char *course,
                    const char *provider) {
    return QStringLiteral(
               "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, "
               "PROVIDER, ASSESSMENT) values ('%1', %2, %3, '%4', '%4', %5, 'Yes');")
        .arg(QLatin1String(staff))
        .arg(key)
        .arg(level)
        .arg(QLatin1String(course))
        .arg(provider ? QStringLiteral("'%1'").arg(QLatin1String(provider))
                      : QStringLiteral("null"));
}

// A workstation: its embedded working database with the trainings given, its record files,
// and central databases on the server (one file serves both employee and users settings).
struct Workstation {
    ScriptedUi ui;
    TestFolder folder;
    QString central;
    std::unique_ptr<TdmMain> dm;

    Workstation(const QString &workingSql, const QString &centralSql) {
        const QString working =
            folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
        dbtools::runSql(working, workingSql);
        central = folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Central);
        if (!centralSql.isEmpty()) dbtools::runSql(central, centralSql);
        for (const char *sub : {"pdf", "global", "save", "globalsave"})
            QDir().mkpath(folder.path(QString::fromLatin1(sub)));
        folder.writeConfig({{"database_local/Employee", working},
                            {"database_global/Employee", onServer(central)},
                            {"database_global/cent", onServer(central)},
                            {"pdf/dir", folder.path("pdf")},
                            {"path/global", folder.path("global")},
                            {"pdf/savedir", folder.path("save")},
                            {"pdf/globalsavedir", folder.path("globalsave")}});
        dm = std::make_unique<TdmMain>();
        dm->DataModuleCreate();
    }
    void writeFile(const QString &relative, const QByteArray &bytes) const {
        const QString path = folder.path(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    QByteArray readFile(const QString &relative) const {
        QFile file(folder.path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // "STAFFNO/IKEY/ILEVEL/PROVIDER/ACOURSE" per row, ordered.
    static QStringList rows(const QString &connection) {
        SqlQuery query(connection);
        query.exec(
            QStringLiteral("select STAFFNO, IKEY, ILEVEL, coalesce(PROVIDER, ''), ACOURSE "
                           "from TRAINING order by STAFFNO, ILEVEL, IKEY"));
        QStringList lines;
        while (query.next())
            lines.append(QStringList{query.value(0).toString(), query.value(1).toString(),
                                     query.value(2).toString(), query.value(3).toString(),
                                     query.value(4).toString()}
                             .join(QLatin1Char('/')));
        return lines;
    }
    QStringList centralRows() const {
        offline::connectCentral(QStringLiteral("Employee"));
        const QStringList lines = rows(QString::fromLatin1(kConnGlobal));
        offline::closeCentral();
        return lines;
    }
    QStringList workingRows() const { return rows(gsConnection); }
};

}  // namespace

class TestSync : public QObject {
    Q_OBJECT
private slots:
    void init();
    void uploadFilesRecordsAndRefreshes();
    void emptyCentralTableStartsAtKeyOne();
    void failedFilingStopsAndALaterSyncUploadsOnce();
    void interruptedUploadIsNeverRepeated();
    void failedRefreshLeavesTheWorkingCopy();
    void pendingTrainingSurvivesTheRefresh();
    void droppedConnectionMidUploadThenAGoodOne();
    void twoWorkstationsAtOnce_data();
    void twoWorkstationsAtOnce();
    void withNothingToUploadTheRestStillRuns();
    void keptTrainingsGetKeysClearOfEveryOther();
};

void TestSync::init() {
    QVERIFY2(!testServerMissing(), "QUILLET_TEST_SERVER is set but no server answers");
    if (testServerHost().isEmpty()) QSKIP("no Firebird server reachable (scripts/test starts one)");
}

void TestSync::uploadFilesRecordsAndRefreshes() {
    Workstation w(
        QStringLiteral("insert into MASTER values ('1001', 'Old', 'Name', 'Current', 'Boning', "
                       "'Op');") +
            trainingRow("1001", 11, 3, "Knives", "Added") +
            trainingRow("1001", 12, 4, "Boots", "Added") +
            trainingRow("1001", 2, 1, "Uploaded long ago", nullptr),
        QStringLiteral("insert into MASTER values ('1001', 'Aoife', 'Dunmore', 'Current', "
                       "'Boning', 'Op');"
                       "insert into MASTER values ('1002', 'Brian', 'Agnew', 'Current', 'Kill', "
                       "'Op');"
                       "insert into USERS values ('trainer', 'QEVWORK', 'x', 'Alex', 'Morgan', "
                       "'', '', '1');") +
            trainingRow("1002", 7, 1, "Central only", nullptr));
    w.writeFile("save/1001/3.pdf", "record three");
    w.writeFile("save/1001/4.pdf", "record four");
    w.writeFile("globalsave/1001/3.pdf", "someone else's 3");
    w.writeFile("globalsave/1001/4.pdf", "someone else's 4");
    w.writeFile("global/New.pdf", "new document");
    w.writeFile("global/Both.pdf", "shared version");
    w.writeFile("pdf/Both.pdf", "local version");

    dmMain->wpGetInfo();
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    // Filed under the next free numbers, each once, the central rows naming them.
    QCOMPARE(w.readFile("globalsave/1001/5.pdf"), QByteArray("record three"));
    QCOMPARE(w.readFile("globalsave/1001/6.pdf"), QByteArray("record four"));
    QCOMPARE(w.readFile("globalsave/1001/3.pdf"), QByteArray("someone else's 3"));
    QCOMPARE(QDir(w.folder.path("globalsave/1001")).entryList(QDir::Files).size(), 4);
    const QStringList central = {"1001/8/5//Knives", "1001/9/6//Boots", "1002/7/1//Central only"};
    QCOMPARE(w.centralRows(), central);
    // The working copy is the central one: nothing marked, the old local-only row gone.
    QCOMPARE(w.workingRows(), central);
    SqlQuery master(gsConnection);
    master.exec(QStringLiteral("select FORENAMES from MASTER order by STAFFNO"));
    QStringList names;
    while (master.next()) names.append(master.value(0).toString());
    QCOMPARE(names, QStringList({"Aoife", "Brian"}));
    SqlQuery users(gsConnection);
    users.exec(QStringLiteral("select count(*) from USERS"));
    QVERIFY(users.next());
    QCOMPARE(users.value(0).toInt(), 1);
    // New documents come down; a document on both sides keeps its local version.
    QCOMPARE(w.readFile("pdf/New.pdf"), QByteArray("new document"));
    QCOMPARE(w.readFile("pdf/Both.pdf"), QByteArray("local version"));
    QCOMPARE(QDir(w.folder.path("pdf")).entryList({"*.part"}, QDir::Files).size(), 0);

    // A second synchronisation finds nothing to upload and changes nothing.
    dmMain->wpGetInfo();
    QCOMPARE(w.centralRows(), central);
    QCOMPARE(w.workingRows(), central);
}

void TestSync::emptyCentralTableStartsAtKeyOne() {
    Workstation w(trainingRow("1001", 40, 1, "Knives", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');"));
    w.writeFile("save/1001/1.pdf", "record one");
    readFolderSettings();  // as a synchronisation does before its upload
    QVERIFY(dmMain->wfuploadtrain());
    QCOMPARE(w.centralRows(), QStringList({"1001/1/1//Knives"}));
    // Without a marked row the upload shows no progress at all.
    int dialogs = 0;
    dmMain->wpGetEmp();
    offline::connectCentral(QStringLiteral("Employee"));
    QVERIFY(offline::uploadTrainings([&] {
        ++dialogs;
        return makeProgressDialog();
    }));
    offline::closeCentral();
    QCOMPARE(dialogs, 0);
}

void TestSync::failedFilingStopsAndALaterSyncUploadsOnce() {
    Workstation w(trainingRow("1001", 11, 1, "Knives", "Added") +
                      trainingRow("1001", 12, 2, "Boots", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');"));
    w.writeFile("save/1001/1.pdf", "record one");  // 2.pdf is missing
    dmMain->wpGetInfo();
    QCOMPARE(w.ui.messages.size(), 1);
    QCOMPARE(w.ui.messages[0].text,
             QStringLiteral("Unable to synch, please check your wi-fi connection"));
    QCOMPARE(w.ui.messages[0].caption, QStringLiteral("Training"));
    // The first went up; nothing was refreshed, so both are still marked here.
    QCOMPARE(w.centralRows(), QStringList({"1001/1/1//Knives"}));
    QCOMPARE(w.workingRows(), QStringList({"1001/11/1/Added/Knives", "1001/12/2/Added/Boots"}));
    // Once the file is back, the next synchronisation sends only what is missing.
    w.writeFile("save/1001/2.pdf", "record two");
    dmMain->wpGetInfo();
    QCOMPARE(w.ui.messages.size(), 1);
    const QStringList central = {"1001/1/1//Knives", "1001/2/2//Boots"};
    QCOMPARE(w.centralRows(), central);
    QCOMPARE(w.workingRows(), central);
    QCOMPARE(QDir(w.folder.path("globalsave/1001")).entryList(QDir::Files),
             QStringList({"1.pdf", "2.pdf"}));
}

void TestSync::interruptedUploadIsNeverRepeated() {
    // Each row stopped at another step of an earlier upload, as a program ended there leaves it.
    Workstation w(trainingRow("1001", 11, 1, "Numbered only", "Added") +
                      trainingRow("1001", 12, 2, "Filed only", "Added") +
                      trainingRow("1001", 13, 3, "Posted, not noted", "Added") +
                      trainingRow("1001", 14, 4, "Posted and noted", "Added") +
                      QStringLiteral("create table QUILLET_UPLOAD (STAFFNO varchar(15) not null, "
                                     "LOCALKEY integer not null, SAVEFILE integer, "
                                     "CENTRALKEY integer, primary key (STAFFNO, LOCALKEY));"
                                     "insert into QUILLET_UPLOAD values ('1001', 11, 1, null);"
                                     "insert into QUILLET_UPLOAD values ('1001', 12, 2, null);"
                                     "insert into QUILLET_UPLOAD values ('1001', 13, 3, null);"
                                     "insert into QUILLET_UPLOAD values ('1001', 14, 4, 21);"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');") +
                      trainingRow("1001", 20, 3, "Posted, not noted", nullptr) +
                      trainingRow("1001", 21, 4, "Posted and noted", nullptr));
    for (int n = 1; n <= 4; ++n)
        w.writeFile(QStringLiteral("save/1001/%1.pdf").arg(n), "record " + QByteArray::number(n));
    for (int n = 2; n <= 4; ++n)
        w.writeFile(QStringLiteral("globalsave/1001/%1.pdf").arg(n),
                    "record " + QByteArray::number(n));
    dmMain->wpGetInfo();
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    const QStringList central = {"1001/22/1//Numbered only", "1001/23/2//Filed only",
                                 "1001/20/3//Posted, not noted", "1001/21/4//Posted and noted"};
    QCOMPARE(w.centralRows(), central);
    QCOMPARE(QDir(w.folder.path("globalsave/1001")).entryList(QDir::Files),
             QStringList({"1.pdf", "2.pdf", "3.pdf", "4.pdf"}));
    QCOMPARE(w.readFile("globalsave/1001/1.pdf"), QByteArray("record 1"));
}

namespace {
// Reports progress, and drops the central connection from the server's side at one step.
class DroppingSink final : public ProgressSink {
public:
    int dropAt;
    int steps = 0;
    explicit DroppingSink(int at) : dropAt(at) {}
    void begin(const QString &, int) override {}
    void step(const QString &) override {
        if (++steps != dropAt) return;
        SqlQuery who(QString::fromLatin1(kConnGlobal));
        who.exec(QStringLiteral("select current_connection from rdb$database"));
        who.next();
        const qint64 attachment = who.value(0).toLongLong();
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), "admin");
        admin.setDatabaseName(
            QSqlDatabase::database(QString::fromLatin1(kConnGlobal), false).databaseName());
        admin.setUserName(QStringLiteral("SYSDBA"));
        admin.setPassword(QStringLiteral("masterkey"));
        admin.open();
        QSqlQuery kill(admin);
        kill.prepare(QStringLiteral("delete from mon$attachments where mon$attachment_id = ?"));
        kill.addBindValue(attachment);
        kill.exec();
        admin.close();
        admin = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    }
};
}  // namespace

void TestSync::failedRefreshLeavesTheWorkingCopy() {
    QString centralSql;
    for (int i = 1; i <= 10; ++i)
        centralSql += QStringLiteral(
                          "insert into MASTER values ('%1', 'F', 'S', 'Current', "
                          "'K', 'O');")
                          .arg(5000 + i);
    for (int i = 1; i <= 3000; ++i)
        centralSql += QStringLiteral(
                          "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE) "
                          "values ('5001', %1, %1, 'Central');")
                          .arg(i);
    Workstation w(QStringLiteral("insert into MASTER values ('1001', 'Kept', 'As', 'Current', "
                                 "'K', 'O');") +
                      trainingRow("1001", 1, 1, "Kept too", nullptr),
                  centralSql);
    const QStringList before = w.workingRows();
    offline::connectCentral(QStringLiteral("Employee"));
    // The server lets go of the connection half-way through the trainings, the last table: a
    // fetch that fails must not pass for the end of the rows.
    DroppingSink sink(10 + 1500);
    QVERIFY_THROWS_EXCEPTION(DbError, offline::replaceTables({"Master", "training"}, sink));
    offline::closeCentral();
    QVERIFY(sink.steps >= 1510);
    QCOMPARE(w.workingRows(), before);
    SqlQuery master(gsConnection);
    master.exec(QStringLiteral("select STAFFNO, FORENAMES from MASTER"));
    QVERIFY(master.next());
    QCOMPARE(master.value(1).toString(), QStringLiteral("Kept"));
    QVERIFY(!master.next());
}

void TestSync::pendingTrainingSurvivesTheRefresh() {
    // Made while a synchronisation ran: marked, but not among what it uploaded. Its key is one
    // that a central row of the same employee holds.
    Workstation w(trainingRow("1001", 7, 2, "Made meanwhile", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');") +
                      trainingRow("1001", 7, 1, "Central", nullptr) +
                      trainingRow("1001", 8, 3, "Central two", nullptr));
    struct Recording final : ProgressSink {
        QStringList begun;
        int steps = 0;
        void begin(const QString &caption, int maximum) override {
            begun.append(caption + QLatin1Char('/') + QString::number(maximum));
        }
        void step(const QString &) override { ++steps; }
    } progress;
    offline::connectCentral(QStringLiteral("Employee"));
    offline::replaceTables({"Master", "training"}, progress);
    offline::closeCentral();
    QCOMPARE(progress.begun,
             QStringList({"Getting records:Master/1", "Getting records:training/2"}));
    QCOMPARE(progress.steps, 3);
    QCOMPARE(w.workingRows(), QStringList({"1001/7/1//Central", "1001/9/2/Added/Made meanwhile",
                                           "1001/8/3//Central two"}));
    // New keys stay clear of the central ones.
    QVERIFY(dmMain->wsfGetUniqueNo(QStringLiteral("iUnique")) >= 10);
    // And the next synchronisation uploads it, once.
    w.writeFile("save/1001/2.pdf", "record two");
    dmMain->wpGetInfo();
    QCOMPARE(w.centralRows(), QStringList({"1001/7/1//Central", "1001/9/2//Made meanwhile",
                                           "1001/8/3//Central two"}));
}

void TestSync::droppedConnectionMidUploadThenAGoodOne() {
    QString marked;
    for (int k = 1; k <= 6; ++k)
        marked +=
            trainingRow("1001", 10 + k, k, qPrintable(QStringLiteral("Course %1").arg(k)), "Added");
    Workstation w(marked, QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', "
                                         "'K', 'O');"));
    for (int k = 1; k <= 6; ++k)
        w.writeFile(QStringLiteral("save/1001/%1.pdf").arg(k), "record " + QByteArray::number(k));
    readFolderSettings();
    offline::connectCentral(QStringLiteral("Employee"));
    // The server lets go of the connection after the third training went up.
    QVERIFY_THROWS_EXCEPTION(DbError, offline::uploadTrainings([] {
                                 return std::unique_ptr<ProgressSink>(new DroppingSink(3));
                             }));
    offline::closeCentral();
    QVERIFY(!glOnline);  // a lost central connection takes the program offline
    QCOMPARE(w.centralRows().size(), 3);
    // A good synchronisation afterwards: every training and file up once, none lost here.
    QVERIFY(dmMain->wpGetInfo());
    QStringList expected;
    for (int k = 1; k <= 6; ++k) expected.append(QStringLiteral("1001/%1/%1//Course %1").arg(k));
    QCOMPARE(w.centralRows(), expected);
    QCOMPARE(w.workingRows(), expected);
    QCOMPARE(QDir(w.folder.path("globalsave/1001")).entryList(QDir::Files).size(), 6);
    for (int k = 1; k <= 6; ++k)
        QCOMPARE(w.readFile(QStringLiteral("globalsave/1001/%1.pdf").arg(k)),
                 "record " + QByteArray::number(k));
}

void TestSync::twoWorkstationsAtOnce_data() {
    QTest::addColumn<bool>("centralTrainings");
    QTest::newRow("central trainings there") << true;
    QTest::newRow("first trainings ever") << false;
}

void TestSync::twoWorkstationsAtOnce() {
    QFETCH(bool, centralTrainings);
    // Two workstations with sixty trainings each of the same employees, on one central side
    // and one shared save folder.
    Workstation first(
        QString(),
        QStringLiteral("insert into MASTER values ('1001', 'A', 'B', "
                       "'Current', 'K', 'O');") +
            (centralTrainings ? trainingRow("1001", 1, 1, "Central", nullptr) : QString()));
    const int centralCount = centralTrainings ? 1 : 0;
    const QString central = first.central;
    const QString shared = first.folder.path("globalsave");
    TestFolder second;
    QStringList configs;
    for (int station = 0; station < 2; ++station) {
        const TestFolder &folder = station == 0 ? first.folder : second;
        const QString working = station == 0 ? folder.path("train.fdb")
                                             : folder.createDatabase(QStringLiteral("train.fdb"),
                                                                     dbtools::Kind::Working);
        QString rows;
        for (int k = 1; k <= 60; ++k) {
            rows += trainingRow(k % 2 ? "1001" : "1002", 100 + k, 2,
                                qPrintable(QStringLiteral("S%1 T%2").arg(station).arg(k)), "Added");
            const QString staff = k % 2 ? QStringLiteral("1001") : QStringLiteral("1002");
            QDir().mkpath(folder.path("save" + QString::number(station) + "/" + staff));
        }
        if (station == 0) first.dm.reset();  // the embedded engine lets one process at a time in
        dbtools::runSql(working, rows);
        // Each station's record files hold its own text; several share a number.
        for (int k = 1; k <= 60; ++k) {
            const QString staff = k % 2 ? QStringLiteral("1001") : QStringLiteral("1002");
            QFile file(folder.path(QStringLiteral("save%1/%2/2.pdf").arg(station).arg(staff)));
            file.open(QIODevice::WriteOnly);
            file.write(QStringLiteral("station %1 employee %2").arg(station).arg(staff).toUtf8());
        }
        const QString config = folder.path(QStringLiteral("sync%1.ini").arg(station));
        IniFile ini(config);
        ini.writeString("database_local", "Employee", working);
        ini.writeString("database_global", "Employee", onServer(central));
        ini.writeString("pdf", "savedir", folder.path("save" + QString::number(station)));
        ini.writeString("pdf", "globalsavedir", shared);
        ini.writeString("pdf", "dir", folder.path("pdf"));
        ini.save();
        configs.append(config);
    }
    QProcess a, b;
    a.start(QStringLiteral(SYNCCLIENT_PATH), {configs[0]});
    b.start(QStringLiteral(SYNCCLIENT_PATH), {configs[1]});
    QVERIFY(a.waitForFinished(120000) && b.waitForFinished(120000));
    QCOMPARE(QString::fromUtf8(a.readAllStandardOutput() + b.readAllStandardOutput()),
             QStringLiteral("uploaded\nuploaded\n"));
    QCOMPARE(a.exitCode() + b.exitCode(), 0);

    QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), "check");
    check.setDatabaseName(onServer(central));
    check.setUserName(QStringLiteral("SYSDBA"));
    check.setPassword(QStringLiteral("masterkey"));
    QVERIFY(check.open());
    {
        QSqlQuery rows(check);
        rows.exec(QStringLiteral("select IKEY, STAFFNO, ILEVEL, ACOURSE from TRAINING"));
        QSet<int> keys;
        QSet<QString> files, courses;
        int count = 0;
        while (rows.next()) {
            ++count;
            keys.insert(rows.value(0).toInt());
            files.insert(rows.value(1).toString() + "/" + rows.value(2).toString());
            courses.insert(rows.value(3).toString());
        }
        QCOMPARE(count, 120 + centralCount);
        QCOMPARE(keys.size(), count);     // every key once
        QCOMPARE(files.size(), count);    // every record number once per employee
        QCOMPARE(courses.size(), count);  // every training once
        // Each filed record holds the text of the station that filed it under that number.
        QSqlQuery filed(check);
        filed.exec(
            QStringLiteral("select STAFFNO, ILEVEL, ACOURSE from TRAINING where "
                           "ACOURSE <> 'Central'"));
        while (filed.next()) {
            QFile file(QDir(shared).filePath(filed.value(0).toString() + "/" +
                                             filed.value(1).toString() + ".pdf"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(file.readAll()),
                     QStringLiteral("station %1 employee %2")
                         .arg(filed.value(2).toString().mid(1, 1), filed.value(0).toString()));
        }
    }
    check.close();
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

void TestSync::withNothingToUploadTheRestStillRuns() {
    Workstation w(trainingRow("1001", 1, 1, "Up long ago", nullptr),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');") +
                      trainingRow("1001", 1, 1, "Up long ago", nullptr) +
                      trainingRow("1001", 2, 2, "From elsewhere", nullptr));
    w.writeFile("global/New.pdf", "new");
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.workingRows(), QStringList({"1001/1/1//Up long ago", "1001/2/2//From elsewhere"}));
    QCOMPARE(w.readFile("pdf/New.pdf"), QByteArray("new"));
}

void TestSync::keptTrainingsGetKeysClearOfEveryOther() {
    // Two made meanwhile: one key a central row holds, one above every central key.
    Workstation w(trainingRow("1001", 9, 5, "Above", "Added") +
                      trainingRow("1001", 7, 6, "Clashing", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');") +
                      trainingRow("1001", 7, 1, "Central", nullptr) +
                      trainingRow("1001", 8, 2, "Central two", nullptr));
    struct Quiet final : ProgressSink {
        void begin(const QString &, int) override {}
        void step(const QString &) override {}
    } quiet;
    offline::connectCentral(QStringLiteral("Employee"));
    offline::replaceTables({"Master", "training"}, quiet);
    offline::closeCentral();
    QCOMPARE(w.workingRows(), QStringList({"1001/7/1//Central", "1001/8/2//Central two",
                                           "1001/9/5/Added/Above", "1001/10/6/Added/Clashing"}));
}

QTEST_MAIN(TestSync)
#include "tst_sync.moc"
