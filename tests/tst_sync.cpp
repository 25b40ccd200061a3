// The offline copy and its synchronisation, against central databases on the Firebird server.
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include "app/errors.h"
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

bool needServer() {
    if (testServerMissing()) return false;
    return !testServerHost().isEmpty();
}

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
};

void TestSync::init() {
    QVERIFY2(!testServerMissing(), "QUILLET_TEST_SERVER is set but no server answers");
    if (!needServer()) QSKIP("no Firebird server reachable (scripts/test starts one)");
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
    offline::readFolderSettings();  // as a synchronisation does before its upload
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
    for (int i = 1; i <= 300; ++i)
        centralSql += QStringLiteral(
                          "insert into MASTER values ('%1', 'F', 'S', 'Current', "
                          "'K', 'O');")
                          .arg(5000 + i);
    Workstation w(QStringLiteral("insert into MASTER values ('1001', 'Kept', 'As', 'Current', "
                                 "'K', 'O');") +
                      trainingRow("1001", 1, 1, "Kept too", nullptr),
                  centralSql + trainingRow("5001", 1, 1, "Central", nullptr));
    const QStringList before = w.workingRows();
    offline::connectCentral(QStringLiteral("Employee"));
    DroppingSink sink(100);  // the server lets go of the connection in the middle of Master
    QVERIFY_THROWS_EXCEPTION(DbError, offline::replaceTables({"Master", "training"}, sink));
    offline::closeCentral();
    QVERIFY(sink.steps >= 100);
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
    offline::connectCentral(QStringLiteral("Employee"));
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    offline::replaceTables({"Master", "training"}, *progress);
    offline::closeCentral();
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

QTEST_MAIN(TestSync)
#include "tst_sync.moc"
