// The offline copy and its synchronisation, against central databases on the Firebird server.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/progresssink.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/documentrefresh.h"
#include "data/employeequeries.h"
#include "data/localedits.h"
#include "data/ownobjects.h"
#include "data/recordfiles.h"
#include "data/recordhashes.h"
#include "data/sqlrun.h"
#include "data/synchronisation.h"
#include "data/tablecopy.h"
#include "data/trainingqueries.h"
#include "data/trainingwriter.h"
#include "samplerows.h"
#include "scriptedui.h"
#include "sideconnection.h"
#include "stallingproxy.h"
#include "testfolder.h"
#include "wholefile.h"

namespace {

// A training row whose identity (date, course, type, trainer) is set from its course, so that
// the same course on both sides is the same training and another course is not.
QString trainingRow(const char *staff, int key, int level, const char *course,
                    const char *provider) {
    return QStringLiteral(
               "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, PROVIDER, "
               "ASSESSMENT, DDATE, ACOURSETYPE, USERDEF1) values ('%1', %2, %3, '%4', '%4', %5, "
               "'Yes', '2026-03-29 01:30:00', 'First', 'Trainer of %4');")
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

    Workstation(const QString &workingSql, const QString &centralSql,
                const QMap<QString, QString> &extraSettings = {}) {
        const QString working =
            folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
        dbtools::runSql(working, workingSql);
        central = folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Central);
        if (!centralSql.isEmpty()) dbtools::runSql(central, centralSql);
        for (const char *sub : {"pdf", "global", "save", "globalsave"})
            QDir().mkpath(folder.path(QString::fromLatin1(sub)));
        QMap<QString, QString> settings = {{"database_local/Employee", working},
                                           {"database_global/Employee", onServer(central)},
                                           {"database_global/cent", onServer(central)},
                                           {"pdf/dir", folder.path("pdf")},
                                           {"path/global", folder.path("global")},
                                           {"pdf/savedir", folder.path("save")},
                                           {"pdf/globalsavedir", folder.path("globalsave")}};
        settings.insert(extraSettings);
        folder.writeConfig(settings);
        dm = std::make_unique<TdmMain>();
        dm->DataModuleCreate();
    }
    void writeFile(const QString &relative, const QByteArray &bytes) const {
        writeWholeFile(folder.path(relative), bytes);
    }
    QByteArray readFile(const QString &relative) const {
        return readWholeFile(folder.path(relative), QByteArray("<missing>"));
    }
    // "STAFFNO/IKEY/ILEVEL/PROVIDER/ACOURSE" per row, ordered. PROVIDER as stored: an
    // uploaded row's is empty, a row from elsewhere has none ("<null>").
    static QStringList rows(const QString &connection) {
        SqlQuery query(connection);
        query.exec(
            QStringLiteral("select STAFFNO, IKEY, ILEVEL, PROVIDER, ACOURSE "
                           "from TRAINING order by STAFFNO, ILEVEL, IKEY"));
        QStringList lines;
        while (query.next())
            lines.append(QStringList{
                query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                query.query().isNull(3) ? QStringLiteral("<null>") : query.value(3).toString(),
                query.value(4).toString()}
                             .join(QLatin1Char('/')));
        return lines;
    }
    QStringList centralRows() const {
        centralsync::connectCentral(QStringLiteral("Employee"));
        const QStringList lines = rows(QString::fromLatin1(kConnGlobal));
        centralsync::closeCentral();
        return lines;
    }
    QStringList workingRows() const { return rows(gsConnection); }
};

// Runs one syncclient per config, all released by one signal once every one is connected, and
// returns each one's "uploaded START END" line; fails the test when one does not end well.
struct ClientRun {
    QStringList outcomes;                // "uploaded" or "stopped" per client
    QList<QPair<qint64, qint64>> spans;  // upload start and end per client
    bool overlapped() const {
        for (int i = 0; i < spans.size(); ++i)
            for (int j = i + 1; j < spans.size(); ++j)
                if (spans[i].first < spans[j].second && spans[j].first < spans[i].second)
                    return true;
        return false;
    }
};

ClientRun runClientsTogether(const QStringList &configs) {
    ClientRun run;
    std::vector<std::unique_ptr<QProcess>> clients;
    for (const QString &config : configs) {
        clients.push_back(std::make_unique<QProcess>());
        clients.back()->start(QStringLiteral(SYNCCLIENT_PATH), {config});
    }
    for (auto &client : clients) {
        if (!client->waitForReadyRead(60000) || client->readLine().trimmed() != "ready") {
            qWarning() << "a client did not get ready:" << client->readAllStandardError();
            return run;
        }
    }
    for (auto &client : clients) client->write("go\n");
    // Sent before anyone is waited for: a process's pipe is served only while it is waited on.
    for (auto &client : clients) client->waitForBytesWritten(10000);
    for (auto &client : clients) {
        if (!client->waitForFinished(180000) || client->exitCode() != 0) {
            qWarning() << "a client failed:" << client->readAllStandardError();
            run.outcomes.append(QStringLiteral("failed"));
            continue;
        }
        const QStringList words =
            QString::fromUtf8(client->readAllStandardOutput()).simplified().split(QLatin1Char(' '));
        run.outcomes.append(words.value(0));
        run.spans.append({words.value(1).toLongLong(), words.value(2).toLongLong()});
    }
    return run;
}

}  // namespace

class TestSync : public QObject {
    Q_OBJECT
private slots:
    void init();
    void uploadFilesRecordsAndRefreshes();
    void emptyCentralTableStartsAtKeyOne();
    void missingRecordIsSetAsideAndALaterSyncUploadsOnce();
    void interruptedUploadIsNeverRepeated();
    void failedRefreshLeavesTheWorkingCopy();
    void pendingTrainingSurvivesTheRefresh();
    void droppedConnectionMidUploadThenAGoodOne();
    void twoWorkstationsAtOnce_data();
    void twoWorkstationsAtOnce();
    void withNothingToUploadTheRestStillRuns();
    void keptTrainingsGetKeysClearOfEveryOther();
    void valuesCarriedExactly();
    void heldCentralRowsEndTheWaitPlainly();
    void changesMadeHereSurviveTheRefresh();
    void oneSynchronisationPerWorkingDatabase();
    void unreachableCentralSaysSoPlainly();
    void notedNumberTakenMeanwhile_data();
    void notedNumberTakenMeanwhile();
    void stalledNetworkEndsTheWait();
    void recordHashesFollowTheirTrainings();
    void secondRefreshReadsWhatChanged_data();
    void secondRefreshReadsWhatChanged();
    void interruptedIncrementalRefreshChangesNothing();
    void madeHereIndexWaitsForNoOne();
    void documentsRefreshTakesOnlyPlainDocuments();
    void uploadRefusesALinkedRecord();
    void restoredDatabaseLosesNoTraining_data();
    void restoredDatabaseLosesNoTraining();
    void missingRightIsNamedWithItsGrant();
    void leftoverPartFilesOfThisWorkstationGo();
    void changeCarriedAgainFindsItselfThere_data();
    void changeCarriedAgainFindsItselfThere();
    void keyCellsKeptAsTheyWere_data();
    void keyCellsKeptAsTheyWere();
};

void TestSync::init() {
    QUILLET_NEEDS_SERVER();
}

void TestSync::uploadFilesRecordsAndRefreshes() {
    Workstation w(
        QStringLiteral("insert into MASTER values ('1001', 'Old', 'Name', 'Current', 'Boning', "
                       "'Op');") +
            trainingRow("1001", 11, 3, "Knives", "Added") +
            trainingRow("1001", 12, 4, "Boots", "Added") +
            trainingRow("1001", 2, 1, "Uploaded long ago", ""),
        sampleEmployee() +
            QStringLiteral("insert into MASTER values ('1002', 'Brian', 'Agnew', 'Current', "
                           "'Kill', 'Op');") +
            sampleTrainer() + trainingRow("1002", 7, 1, "Central only", nullptr));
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
    const QStringList central = {"1001/8/5//Knives", "1001/9/6//Boots",
                                 "1002/7/1/<null>/Central only"};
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
    centralsync::connectCentral(QStringLiteral("Employee"));
    QVERIFY(centralsync::uploadTrainings([&] {
        ++dialogs;
        return makeProgressDialog();
    }));
    centralsync::closeCentral();
    QCOMPARE(dialogs, 0);
}

void TestSync::missingRecordIsSetAsideAndALaterSyncUploadsOnce() {
    Workstation w(trainingRow("1001", 11, 1, "Knives", "Added") +
                      trainingRow("1001", 12, 2, "Boots", "Added") +
                      trainingRow("1001", 13, 3, "Gloves", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');"));
    w.writeFile("save/1001/1.pdf", "record one");  // 2.pdf is missing
    w.writeFile("save/1001/3.pdf", "record three");
    // Set aside and named, the run not done; the others went up and the copy was refreshed.
    QVERIFY(!dmMain->wpGetInfo());
    QCOMPARE(w.ui.messages.size(), 1);
    const QString said = w.ui.messages[0].text;
    QVERIFY2(said.startsWith(QStringLiteral("1 training(s) could not be uploaded")) &&
                 said.contains(QStringLiteral("the training of employee 1001 on \"Boots\" of "
                                              "29/03/2026")) &&
                 said.contains(w.folder.path("save/1001/2.pdf") + "\" is missing") &&
                 said.contains(QStringLiteral("Put each missing record file back")),
             qPrintable(said));
    QCOMPARE(w.ui.messages[0].caption, QStringLiteral("Training"));
    QCOMPARE(w.centralRows(), QStringList({"1001/1/1//Knives", "1001/2/3//Gloves"}));
    QCOMPARE(w.workingRows(),
             QStringList({"1001/1/1//Knives", "1001/12/2/Added/Boots", "1001/2/3//Gloves"}));
    // Once the file is back, the next synchronisation sends only what is missing.
    w.writeFile("save/1001/2.pdf", "record two");
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.ui.messages.size(), 1);
    const QStringList central = {"1001/1/1//Knives", "1001/3/2//Boots", "1001/2/3//Gloves"};
    QCOMPARE(w.centralRows(), central);
    QCOMPARE(w.workingRows(), central);
    QCOMPARE(QDir(w.folder.path("globalsave/1001")).entryList(QDir::Files),
             QStringList({"1.pdf", "2.pdf", "3.pdf"}));
    QCOMPARE(readWholeFile(w.folder.path("globalsave/1001/2.pdf")), QByteArray("record two"));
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
                      trainingRow("1001", 20, 3, "Posted, not noted", "") +
                      trainingRow("1001", 21, 4, "Posted and noted", ""));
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
        SideConnection admin(
            QStringLiteral("admin"),
            QSqlDatabase::database(QString::fromLatin1(kConnGlobal), false).databaseName());
        admin.dropAttachment(attachment);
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
    centralsync::connectCentral(QStringLiteral("Employee"));
    // The server lets go of the connection half-way through the trainings, the last table: a
    // fetch that fails must not pass for the end of the rows.
    DroppingSink sink(10 + 1500);
    QVERIFY_THROWS_EXCEPTION(DbError, centralsync::replaceTables({"Master", "training"}, sink));
    centralsync::closeCentral();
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
    centralsync::connectCentral(QStringLiteral("Employee"));
    centralsync::replaceTables({"Master", "training"}, progress);
    centralsync::closeCentral();
    QCOMPARE(progress.begun,
             QStringList({"Getting records:Master/1", "Getting records:training/2"}));
    QCOMPARE(progress.steps, 3);
    QCOMPARE(w.workingRows(),
             QStringList({"1001/7/1/<null>/Central", "1001/9/2/Added/Made meanwhile",
                          "1001/8/3/<null>/Central two"}));
    // New keys stay clear of the central ones.
    QVERIFY(dmMain->wsfGetUniqueNo(QStringLiteral("iUnique")) >= 10);
    // And the next synchronisation uploads it, once.
    w.writeFile("save/1001/2.pdf", "record two");
    dmMain->wpGetInfo();
    QCOMPARE(w.centralRows(), QStringList({"1001/7/1/<null>/Central", "1001/9/2//Made meanwhile",
                                           "1001/8/3/<null>/Central two"}));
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
    centralsync::connectCentral(QStringLiteral("Employee"));
    // The server lets go of the connection after the third training went up.
    QVERIFY_THROWS_EXCEPTION(DbError, centralsync::uploadTrainings([] {
                                 return std::unique_ptr<ProgressSink>(new DroppingSink(3));
                             }));
    centralsync::closeCentral();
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
    const ClientRun run = runClientsTogether(configs);
    QCOMPARE(run.outcomes, QStringList({"uploaded", "uploaded"}));
    QVERIFY2(run.overlapped(),
             qPrintable(QStringLiteral("the uploads did not overlap: %1-%2, %3-%4")
                            .arg(run.spans.value(0).first)
                            .arg(run.spans.value(0).second)
                            .arg(run.spans.value(1).first)
                            .arg(run.spans.value(1).second)));

    SideConnection check(QStringLiteral("check"), onServer(central));
    QVERIFY(check.isOpen());
    {
        QSqlQuery rows(check.db);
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
        QSqlQuery filed(check.db);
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
}

void TestSync::withNothingToUploadTheRestStillRuns() {
    Workstation w(trainingRow("1001", 1, 1, "Up long ago", ""),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');") +
                      trainingRow("1001", 1, 1, "Up long ago", "") +
                      trainingRow("1001", 2, 2, "From elsewhere", nullptr));
    w.writeFile("global/New.pdf", "new");
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.workingRows(),
             QStringList({"1001/1/1//Up long ago", "1001/2/2/<null>/From elsewhere"}));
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
    centralsync::connectCentral(QStringLiteral("Employee"));
    centralsync::replaceTables({"Master", "training"}, quiet);
    centralsync::closeCentral();
    QCOMPARE(w.workingRows(), QStringList({"1001/7/1/<null>/Central", "1001/8/2/<null>/Central two",
                                           "1001/9/5/Added/Above", "1001/10/6/Added/Clashing"}));
}

namespace {
// A connection of another program to a database on the server.
struct OtherClient : SideConnection {
    explicit OtherClient(const QString &database)
        : SideConnection(QStringLiteral("other"), database) {}
    bool run(const QString &statement) {
        QSqlQuery query(db);
        const bool done = query.exec(statement);
        if (!done) qWarning() << statement << query.lastError().text();
        return done;
    }
    QString value(const QString &statement) {
        QSqlQuery query(db);
        if (!query.exec(statement) || !query.next()) return QStringLiteral("<none>");
        return query.value(0).toString();
    }
};

// Every column of a table's rows as the engine holds it: text as its bytes in hex, everything
// else (time stamps included) in the engine's own text, so that neither the time zone nor a
// character set can hide a change. Each row is "COLUMN=value|COLUMN=value|...", in the order
// given; the columns masked read "COLUMN=*".
QStringList exactTable(const QString &connection, const QString &table, const QString &where,
                       const QString &order, const QStringList &masked = {}) {
    SqlQuery columns(connection);
    columns.prepare(QStringLiteral(
        "select trim(rf.rdb$field_name), f.rdb$field_type from rdb$relation_fields rf join "
        "rdb$fields f on f.rdb$field_name = rf.rdb$field_source where rf.rdb$relation_name = "
        ":table order by rf.rdb$field_position"));
    columns.bind(QStringLiteral(":table"), table);
    columns.exec();
    QStringList names, reads;
    while (columns.next()) {
        const QString name = columns.value(0).toString();
        const int type = columns.value(1).toInt();
        names.append(name);
        // Text and blobs as their bytes, everything else as the engine's text.
        reads.append(type == 14 || type == 37
                         ? QStringLiteral("cast(%1 as blob sub_type 0)").arg(name)
                     : type == 261 ? name
                                   : QStringLiteral("cast(%1 as varchar(40))").arg(name));
    }
    SqlQuery query(connection);
    query.exec(QStringLiteral("select %1 from %2 %3 order by %4")
                   .arg(reads.join(QStringLiteral(", ")), table, where, order));
    QStringList rows;
    while (query.next()) {
        QStringList parts;
        for (int i = 0; i < names.size(); ++i) {
            const QVariant value = query.value(i);
            parts.append(names[i] + QLatin1Char('=') +
                         (masked.contains(names[i]) ? QStringLiteral("*")
                          : value.isNull()          ? QStringLiteral("NULL")
                          : value.typeId() == QMetaType::QByteArray
                              ? QString::fromLatin1(value.toByteArray().toHex())
                              : value.toString()));
        }
        rows.append(parts.join(QLatin1Char('|')));
    }
    return rows;
}

// The TRAINING table as another system may have made it: a floating-point key, notes without a
// character set, a padded sign column.
const char kOtherTraining[] =
    "drop table TRAINING;"
    "create table TRAINING (STAFFNO varchar(15) not null, IKEY double precision not null, "
    "DDATE date, ACOURSE varchar(100), ASUBJECT varchar(100), PROVIDER varchar(30), "
    "ALOCATION varchar(50), NDURATION double precision, NCOST varchar(20), COMPLETED "
    "varchar(10), ASSESSMENT varchar(20), MNOTES varchar(250) character set none, SDAY "
    "varchar(10), DAYNAME varchar(10), SMONTH varchar(10), SYEAR varchar(10), EXPIRYDATE date, "
    "ACOURSETYPE varchar(30), NADDCOST varchar(20), NEMPCONTRIB varchar(20), ACURRENCY "
    "varchar(10), LGRANTAIDED varchar(10), AFASGRANT varchar(20), ILEVEL integer, IGCOURSEID "
    "varchar(20), NCALCCOST varchar(20), USERDEF1 varchar(100), USERDEF2 varchar(100), USERDEF3 "
    "varchar(100), USERDATE1 varchar(30), USERDATE2 varchar(30), GEMP varchar(20), GMAN "
    "varchar(20), AMANSIGN varchar(20), AEMPSIGN char(20), primary key (STAFFNO, IKEY));";
}  // namespace

struct CountingSink final : ProgressSink {
    int steps = 0;
    void begin(const QString &, int) override {}
    void step(const QString &) override { ++steps; }
};

void TestSync::valuesCarriedExactly() {
    // The test runs in Europe/London (see CMakeLists.txt): 01:30 on 31 March 2024 and 01:15 on
    // 29 March 2026 do not exist there as local times.
    QVERIFY(!QDateTime(QDate(2024, 3, 31), QTime(1, 30)).isValid());
    const QString values = QStringLiteral(
        "insert into TRAINING (STAFFNO, IKEY, DDATE, EXPIRYDATE, ACOURSE, ASUBJECT, MNOTES, "
        "AEMPSIGN, NDURATION, ACOURSETYPE, USERDEF1, USERDEF2, USERDEF3, ALOCATION, ILEVEL, "
        "PROVIDER, ASSESSMENT, USERDATE1) values ('%1', %2, '2024-03-31 01:30:00', "
        "'2026-03-29 01:15:00', 'Café', 'Seán Ærø € Ñ', cast(x'41E942FF' as varchar(250) "
        "character set none), 'ab', 0.75, 'First', 'Zoë Ó Briain', '', 'Yes', '  Hall 2  ', 1, "
        "%3, 'Yes', '29/03/2026');"
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ACOURSE, ILEVEL, PROVIDER) values "
        "('%1', %4, '2025-07-01 12:00:00.1234', 'Nulls', 2, %3);");
    // Central: the other system's table, the largest key, and a users database of its own.
    const QString centralRows = QString::fromLatin1(kOtherTraining) +
                                values.arg("1001", "2147483647", "null", "2147483646") +
                                "insert into MASTER values ('1001', 'Aoife', 'Ní Dhónaill', "
                                "'Current', 'Boning ', null);"
                                "insert into MASTER values ('1002', 'Øystein', '', "
                                "'Current', null, 'Kill €');"
                                "insert into USERS values ('bob', 'QEVWORK', 'x', 'Bob', "
                                "'Employees', '', '', '9');";
    TestFolder usersFolder;
    const QString users =
        usersFolder.createDatabase(QStringLiteral("users.fdb"), dbtools::Kind::Central);
    dbtools::runSql(users, QStringLiteral("insert into USERS values ('alice', 'QEVWORK', 'x', "
                                          "'Åsa', 'Ó Sé', 'DEPARTMENT', 'Boning,Kill', null);"));
    // Working: the same shape, and a training made here with the same kinds of values.
    Workstation w(QString::fromLatin1(kOtherTraining) + values.arg("2002", "5", "'Added'", "6"),
                  centralRows, {{"database_global/cent", onServer(users)}});
    w.writeFile("save/2002/1.pdf", "record one");
    w.writeFile("save/2002/2.pdf", "record two");
    const QString order = QStringLiteral("STAFFNO, DDATE");
    // Made here: compared with what goes up but for the key the central side gives it and the
    // upload mark it loses.
    const QStringList madeHere =
        exactTable(gsConnection, "TRAINING", "where STAFFNO = '2002'", order, {"IKEY", "PROVIDER"});
    QCOMPARE(madeHere.size(), 2);
    QVERIFY2(madeHere[0].contains("DDATE=2024-03-31 01:30:00.0000|") &&
                 madeHere[0].contains("EXPIRYDATE=2026-03-29 01:15:00.0000|"),
             qPrintable(madeHere[0]));

    QVERIFY(dmMain->wpGetInfo());
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    centralsync::connectCentral(QStringLiteral("Employee"));
    const QString central = QString::fromLatin1(kConnGlobal);
    const QStringList centralTrainings = exactTable(central, "TRAINING", QString(), order);
    const QStringList centralMaster = exactTable(central, "MASTER", QString(), "STAFFNO");
    QCOMPARE(exactTable(central, "TRAINING", "where STAFFNO = '2002'", order, {"IKEY", "PROVIDER"}),
             madeHere);
    centralsync::closeCentral();
    // Every column of every row came down as the central side holds it.
    QCOMPARE(exactTable(gsConnection, "TRAINING", QString(), order), centralTrainings);
    QCOMPARE(exactTable(gsConnection, "MASTER", QString(), "STAFFNO"), centralMaster);
    QCOMPARE(centralTrainings.size(), 4);
    // A second whole copy finds every row as it is, accents and all (the working side is read
    // as stored and its WIN1252 turned into UTF-8 here): it writes no row again.
    const auto newestVersion = [] {
        SqlQuery newest(gsConnection);
        newest.exec(QStringLiteral("select max(rdb$record_version) from TRAINING"));
        return newest.next() ? newest.value(0).toLongLong() : -1;
    };
    const qint64 versionBefore = newestVersion();
    centralsync::connectCentral(QStringLiteral("Employee"));
    CountingSink again;
    centralsync::replaceTables({QStringLiteral("Master"), QStringLiteral("training")}, again);
    centralsync::closeCentral();
    QCOMPARE(newestVersion(), versionBefore);
    QCOMPARE(exactTable(gsConnection, "TRAINING", QString(), order), centralTrainings);
    // The central row as the other system wrote it: the gap times, the WIN1252 accents, the
    // bytes without a character set, the padding, the largest key.
    for (const char *part : {"IKEY=2147483647.000000|DDATE=2024-03-31 01:30:00.0000|",
                             "|ASUBJECT=5365e16e20c672f8208020d1|", "|MNOTES=41e942ff|",
                             "|AEMPSIGN=6162202020202020202020202020202020202020",
                             "|EXPIRYDATE=2026-03-29 01:15:00.0000|",
                             "|ALOCATION=202048616c6c20322020|", "|USERDEF2=|", "|NCOST=NULL|"})
        QVERIFY2(centralTrainings[0].contains(QLatin1String(part)), part);
    // The users came from their own database, not from the employee one, every column whole.
    centralsync::connectCentral(QStringLiteral("cent"));
    const QStringList centralUsers = exactTable(central, "USERS", QString(), "CUSERCODE");
    centralsync::closeCentral();
    QCOMPARE(centralUsers.size(), 1);
    QVERIFY(centralUsers[0].startsWith("CUSERCODE=616c696365|"));
    QCOMPARE(exactTable(gsConnection, "USERS", QString(), "CUSERCODE"), centralUsers);
}

void TestSync::heldCentralRowsEndTheWaitPlainly() {
    Workstation w(QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', "
                                 "'Boning', 'O');") +
                      trainingRow("1001", 11, 1, "Made here", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', "
                                 "'Boning', 'O');") +
                      trainingRow("1001", 1, 1, "Lowest key", nullptr),
                  {{"database/locktimeout", "2"}});
    w.writeFile("save/1001/1.pdf", "record one");
    setEmployeeSector(QStringLiteral("DEPARTMENT"), QStringLiteral("1001"), QStringLiteral("Kill"));
    {
        // Another program holds uncommitted changes of the lowest-key training and of the
        // employee's row.
        OtherClient other(onServer(w.central));
        QVERIFY(other.db.transaction());
        QVERIFY(other.run("update TRAINING set ALOCATION = 'held' where IKEY = 1"));
        QVERIFY(other.run("update MASTER set JOBTITLE = 'held' where STAFFNO = '1001'"));
        try {
            dmMain->wpGetInfo();
            QFAIL("the synchronisation did not stop at the held row");
        } catch (const QuilletError &error) {
            QVERIFY2(error.message().startsWith(
                         "The synchronisation stopped because the database did not answer "
                         "within 2 seconds"),
                     qPrintable(error.message()));
            QVERIFY(error.message().contains("Nothing made here was lost"));
            QVERIFY(error.message().contains("Details: "));
        }
        // The training went up (keys need no held row); the change waits here still.
        QCOMPARE(w.centralRows(),
                 QStringList({"1001/1/1/<null>/Lowest key", "1001/2/2//Made here"}));
        QCOMPARE(centralsync::countPendingEdits(), 1);
    }
    // Released: the next synchronisation carries the change and uploads nothing twice.
    try {
        QVERIFY(dmMain->wpGetInfo());
    } catch (const QuilletError &error) {
        QFAIL(qPrintable(error.message()));
    }
    QCOMPARE(w.centralRows(), QStringList({"1001/1/1/<null>/Lowest key", "1001/2/2//Made here"}));
    QCOMPARE(centralsync::countPendingEdits(), 0);
    OtherClient check(onServer(w.central));
    QCOMPARE(check.value("select DEPARTMENT from MASTER where STAFFNO = '1001'"),
             QStringLiteral("Kill"));
}

void TestSync::changesMadeHereSurviveTheRefresh() {
    const QString central = QStringLiteral(
        "insert into MASTER values ('1001', 'A', 'B', 'Current', 'Boning', 'O');"
        "insert into MASTER values ('1002', 'C', 'D', 'Current', 'Boning', 'O');"
        "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, "
        "ASSESSMENT, EXPIRYDATE) values ('1001', 5, 1, 'Knives.pdf', 'Knives', "
        "'Yes', '2028-01-01');"
        "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, "
        "ASSESSMENT, EXPIRYDATE) values ('1001', 6, 2, 'Boots.pdf', 'Boots', "
        "'Yes', '2028-01-01');"
        "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, "
        "ASSESSMENT, EXPIRYDATE) values ('1002', 7, 1, 'Knives.pdf', 'Knives', "
        "'Yes', '2028-01-01');");
    Workstation w(QString(), central);
    QVERIFY(dmMain->wpGetInfo());  // the working copy as the central one
    archiveTraining(QStringLiteral("1001"), QStringLiteral("6"), QStringLiteral("Boots"));
    QCOMPARE(expireTrainingsOnDocument(QStringLiteral("Knives.pdf"), QDate(2026, 12, 15)), 2);
    setEmployeeSector(QStringLiteral("DEPARTMENT"), QStringLiteral("1001"), QStringLiteral("Kill"));
    QCOMPARE(centralsync::countPendingEdits(), 4);  // three trainings and one employee
    {
        // Meanwhile another program gave 1002's training a new expiry: its change is later.
        OtherClient other(onServer(w.central));
        QVERIFY(other.run("update TRAINING set EXPIRYDATE = '2029-06-30' where IKEY = 7"));
    }
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.ui.messages.size(), 1);
    // Which change, of whose training, and what the central row holds now; the log has it too.
    const QString said = w.ui.messages[0].text;
    QVERIFY2(said.startsWith("1 of the changes made here") &&
                 said.contains("the training 7 of employee 1002 (\"Knives\"): EXPIRYDATE was to "
                               "become") &&
                 said.contains("the central row holds \"2029-06-30"),
             qPrintable(said));
    QVERIFY(w.ui.notes.contains(said));
    QCOMPARE(centralsync::countPendingEdits(), 0);
    const QString state = QStringLiteral(
        "select STAFFNO || '/' || IKEY || '/' || ASUBJECT || '/' || ASSESSMENT || '/' || "
        "cast(EXPIRYDATE as varchar(32)) || '/' || coalesce(USERDEF3, '-') from TRAINING order "
        "by IKEY");
    const QStringList expected = {
        "1001/5/Knives/Yes/2026-12-15 00:00:00.0000/Yes",
        "1001/6/A Boots/No/2028-01-01 00:00:00.0000/-",
        "1002/7/Knives/Yes/2029-06-30 00:00:00.0000/-",
    };
    // On the central side, and still here after the refresh.
    for (const QString &connection : {QString::fromLatin1(kConnGlobal), gsConnection}) {
        if (connection == QLatin1String(kConnGlobal))
            centralsync::connectCentral(QStringLiteral("Employee"));
        SqlQuery rows(connection);
        rows.exec(state);
        QStringList seen;
        while (rows.next()) seen.append(rows.value(0).toString());
        QCOMPARE(seen, expected);
        SqlQuery sector(connection);
        sector.exec(QStringLiteral("select DEPARTMENT from MASTER where STAFFNO = '1001'"));
        QVERIFY(sector.next());
        QCOMPARE(sector.value(0).toString(), QStringLiteral("Kill"));
        if (connection == QLatin1String(kConnGlobal)) centralsync::closeCentral();
    }
    // Nothing left to carry: a second synchronisation says nothing more.
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.ui.messages.size(), 1);
}

void TestSync::oneSynchronisationPerWorkingDatabase() {
    // A working database on the server, reached by two processes at once (a scheduled run and a
    // trainer's Synch data), both with the same trainings to upload.
    QString marked;
    for (int k = 1; k <= 8; ++k)
        marked +=
            trainingRow("1001", 10 + k, k, qPrintable(QStringLiteral("Course %1").arg(k)), "Added");
    Workstation w(marked, QStringLiteral("insert into MASTER values ('1001', 'A', 'B', "
                                         "'Current', 'K', 'O');"));
    for (int k = 1; k <= 8; ++k)
        w.writeFile(QStringLiteral("save/1001/%1.pdf").arg(k), "record " + QByteArray::number(k));
    const QString working = w.folder.path("train.fdb");
    w.dm.reset();  // the server, not this process's engine, holds the working database now
    IniFile ini(gsIniFile);
    ini.writeString("database_local", "Employee", onServer(working));
    ini.writeString("database", "locktimeout", "3");
    ini.save();

    // While another synchronisation holds the working database's lock, one gives up plainly.
    w.dm = std::make_unique<TdmMain>();
    w.dm->DataModuleCreate();
    {
        OtherClient holder(onServer(working));
        holder.run("create table QUILLET_SYNC (ID integer not null primary key, SINCE timestamp)");
        holder.run("insert into QUILLET_SYNC (ID) values (1)");
        QVERIFY(holder.db.transaction());
        QVERIFY(holder.run("update QUILLET_SYNC set SINCE = current_timestamp where ID = 1"));
        try {
            dmMain->wpGetInfo();
            QFAIL("a second synchronisation ran");
        } catch (const QuilletError &error) {
            QVERIFY2(error.message().startsWith(
                         "Another synchronisation of this working database is running"),
                     qPrintable(error.message()));
        }
        QCOMPARE(w.centralRows(), QStringList());
    }
    w.dm.reset();

    // Two at once: one uploads, the other waits for it and finds everything up.
    const ClientRun run = runClientsTogether({gsIniFile, gsIniFile});
    QCOMPARE(run.outcomes, QStringList({"uploaded", "uploaded"}));
    w.dm = std::make_unique<TdmMain>();
    w.dm->DataModuleCreate();
    QStringList expected;
    for (int k = 1; k <= 8; ++k) expected.append(QStringLiteral("1001/%1/%1//Course %1").arg(k));
    QCOMPARE(w.centralRows(), expected);
    QCOMPARE(QDir(w.folder.path("globalsave/1001")).entryList(QDir::Files).size(), 8);
}

void TestSync::unreachableCentralSaysSoPlainly() {
    // A port nobody listens on: the server does not answer, and nothing is changed here.
    Workstation w(trainingRow("1001", 11, 1, "Made here", "Added"), QString(),
                  {{"database_global/Employee", "127.0.0.1/1:/nowhere/central.fdb"},
                   {"database/locktimeout", "2"}});
    w.writeFile("save/1001/1.pdf", "record one");
    try {
        dmMain->wpGetInfo();
        QFAIL("a synchronisation without its central database went on");
    } catch (const QuilletError &error) {
        QVERIFY2(error.message().startsWith("The synchronisation could not reach the central "
                                            "database \"127.0.0.1/1:/nowhere/central.fdb\" "
                                            "(setting \"database_global\"/\"Employee\"); "
                                            "nothing was changed."),
                 qPrintable(error.message()));
        QVERIFY(error.message().contains("Details: The database server 127.0.0.1 (port 1)"));
    }
    QCOMPARE(w.workingRows(), QStringList({"1001/11/1/Added/Made here"}));
}

void TestSync::notedNumberTakenMeanwhile_data() {
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("centralRowThere");
    // An earlier upload noted number 3 and stopped; since then another training took it.
    QTest::newRow("the shared 3.pdf holds another training's bytes") << true << false;
    QTest::newRow("another training's central row names 3, with no file") << false << true;
}

void TestSync::notedNumberTakenMeanwhile() {
    QFETCH(bool, fileThere);
    QFETCH(bool, centralRowThere);
    Workstation w(
        trainingRow("1001", 11, 3, "Made here", "Added") +
            QStringLiteral("create table QUILLET_UPLOAD (STAFFNO varchar(15) not null, "
                           "LOCALKEY integer not null, SAVEFILE integer, CENTRALKEY "
                           "integer, primary key (STAFFNO, LOCALKEY));"
                           "insert into QUILLET_UPLOAD values ('1001', 11, 3, null);"),
        QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                       "'O');") +
            (centralRowThere ? trainingRow("1001", 40, 3, "Elsewhere", nullptr) : QString()));
    w.writeFile("save/1001/3.pdf", "record made here");
    if (fileThere) w.writeFile("globalsave/1001/3.pdf", "another training's record");
    QVERIFY(dmMain->wpGetInfo());
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    // Filed under the next free number; whatever holds 3 is left as it was.
    QCOMPARE(w.readFile("globalsave/1001/4.pdf"), QByteArray("record made here"));
    QCOMPARE(w.readFile("globalsave/1001/3.pdf"),
             fileThere ? QByteArray("another training's record") : QByteArray("<missing>"));
    QStringList expected;
    if (centralRowThere) expected.append("1001/40/3/<null>/Elsewhere");
    expected.append(QStringLiteral("1001/%1/4//Made here").arg(centralRowThere ? 41 : 1));
    QCOMPARE(w.centralRows(), expected);
}

void TestSync::stalledNetworkEndsTheWait() {
    QString marked;
    for (int k = 1; k <= 6; ++k)
        marked +=
            trainingRow("1001", 10 + k, k, qPrintable(QStringLiteral("Course %1").arg(k)), "Added");
    Workstation w(marked,
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');"),
                  {{"database/locktimeout", "2"}});
    for (int k = 1; k <= 6; ++k)
        w.writeFile(QStringLiteral("save/1001/%1.pdf").arg(k), "record " + QByteArray::number(k));
    // The central database through a relay that goes silent after the third training, as a
    // network that dies under an open connection: no answer, and no closed connection either.
    StallingProxy relay(testServerPort());
    IniFile ini(gsIniFile);
    ini.writeString(
        "database_global", "Employee",
        QStringLiteral("%1/%2:%3").arg(testServerHostName()).arg(relay.port()).arg(w.central));
    ini.save();
    struct StallingSink final : ProgressSink {
        StallingProxy &relay;
        int steps = 0;
        explicit StallingSink(StallingProxy &r) : relay(r) {}
        void begin(const QString &, int) override {}
        void step(const QString &) override {
            if (++steps == 3) relay.stall(true);
        }
    };
    readFolderSettings();
    centralsync::connectCentral(QStringLiteral("Employee"));
    try {
        centralsync::uploadTrainings(
            [&] { return std::unique_ptr<ProgressSink>(new StallingSink(relay)); });
        QFAIL("the upload went on over a silent network");
    } catch (const DbError &error) {
        QVERIFY2(waitedPastLimit(error), qPrintable(error.message()));
    }
    centralsync::closeCentral();
    relay.stall(false);
    // The network back: the next synchronisation sends the rest, each training once (the
    // sequence may have handed out a key in vain meanwhile).
    QVERIFY(dmMain->wpGetInfo());
    QStringList expected, withoutKeys;
    for (int k = 1; k <= 6; ++k) expected.append(QStringLiteral("1001/%1//Course %1").arg(k));
    for (const QString &row : w.centralRows()) {
        QStringList parts = row.split(QLatin1Char('/'));
        parts.removeAt(1);
        withoutKeys.append(parts.join(QLatin1Char('/')));
    }
    QCOMPARE(withoutKeys, expected);
}

namespace {

// The central side of the refresh cases: five employees, thirty trainings (key k of employee
// 1001 + k mod 5, record number k), two users.
QString refreshCentral() {
    QString sql;
    for (int e = 1; e <= 5; ++e)
        sql += QStringLiteral(
                   "insert into MASTER values ('%1', 'F%1', 'S%1', 'Current', "
                   "'Boning', 'Op');")
                   .arg(1000 + e);
    for (int k = 1; k <= 30; ++k)
        sql += trainingRow(qPrintable(QString::number(1001 + k % 5)), k, k,
                           qPrintable(QStringLiteral("Course %1").arg(k)), nullptr);
    sql += QStringLiteral(
        "insert into USERS values ('alice', 'QEVWORK', 'x', 'Alice', 'A', '', '', '1001');"
        "insert into USERS values ('bob', 'QEVWORK', 'y', 'Bob', 'B', '', '', '1002');");
    // Users of several systems: the table keeps no key, so one code may come more than once.
    for (const char *user :
         {"u1/SYSA/1001", "u2/SYSA/1002", "u2/SYSB/1003", "u2/SYSC/1004", "u3/SYSA/1005"}) {
        const QStringList part = QString::fromLatin1(user).split(QLatin1Char('/'));
        sql += QStringLiteral(
                   "insert into USERS values ('%1', '%2', 'p', 'User %1', 'U', '', "
                   "'', '%3');")
                   .arg(part[0], part[1], part[2]);
    }
    return sql;
}

// Every table a refresh writes or keeps its books in, each row exactly.
QStringList refreshedState() {
    const QList<QPair<const char *, const char *>> tables = {
        {"MASTER", "STAFFNO"},
        {"TRAINING", "STAFFNO, IKEY"},
        {"USERS", "CUSERCODE, STAFFNO"},
        {"SYSNO", "IUNIQUE"},
        {"QUILLET_UPLOAD", "STAFFNO, LOCALKEY"},
        {"QUILLET_EDIT", "TABLENAME, STAFFNO, IKEY, COLUMNNAME"}};
    QStringList state;
    for (const auto &table : tables) {
        state.append(QStringLiteral("== ") + QLatin1String(table.first));
        if (!tableExists(gsConnection, QLatin1String(table.first))) continue;
        state += exactTable(gsConnection, QLatin1String(table.first), QString(),
                            QLatin1String(table.second));
    }
    return state;
}

// The refresh of a synchronisation: employees and trainings, then users, each from its
// database; by what changed, or whole as before.
QList<centralsync::TableRefresh> refreshBoth(ProgressSink &sink, bool incremental) {
    QList<centralsync::TableRefresh> done;
    const QList<QPair<QString, QStringList>> steps = {
        {QStringLiteral("Employee"), {QStringLiteral("Master"), QStringLiteral("training")}},
        {QStringLiteral("cent"), {QStringLiteral("users")}}};
    for (const auto &step : steps) {
        centralsync::connectCentral(step.first);
        if (incremental)
            done += centralsync::refreshTables(step.second, sink);
        else
            centralsync::replaceTables(step.second, sink);
        centralsync::closeCentral();
    }
    return done;
}

// The central database made anew from its own backup by the server, as an administrator
// restores it: the same rows, new transaction numbers.
bool restoreFromBackup(const QString &database) {
    const QString backup = database + QStringLiteral(".fbk");
    const QString service = testServerHost() + QStringLiteral(":service_mgr");
    for (const QStringList &arguments :
         {QStringList{"-b", database, backup}, QStringList{"-c", "-rep", backup, database}}) {
        QProcess gbak;
        gbak.start(
            QStringLiteral("gbak"),
            QStringList{"-se", service, "-user", "SYSDBA", "-password", "masterkey"} + arguments);
        if (!gbak.waitForFinished(60000) || gbak.exitCode() != 0) {
            qWarning() << "gbak" << arguments << gbak.readAllStandardError()
                       << gbak.readAllStandardOutput();
            return false;
        }
    }
    return true;
}

}  // namespace

void TestSync::secondRefreshReadsWhatChanged_data() {
    QTest::addColumn<QStringList>("changes");  // by another program, each committed
    QTest::addColumn<QStringList>(
        "overlapping");                 // begun before the first refresh, committed after
    QTest::addColumn<bool>("restore");  // the central database restored from a backup
    QTest::addColumn<QString>("here");  // done on this workstation meanwhile
    QTest::addColumn<QStringList>("copiedWhole");  // tables the second refresh must copy whole
    QTest::addColumn<int>("fetched");  // central rows read by the second refresh, all tables

    const QStringList none;
    QTest::newRow("nothing changed") << none << none << false << "" << none << 0;
    QTest::newRow("rows added") << QStringList{trainingRow("1003", 31, 31, "New one", nullptr),
                                               trainingRow("1004", 45, 2, "New two", "")}
                                << none << false << "" << none << 2;
    QTest::newRow("rows updated in place")
        << QStringList{"update TRAINING set ALOCATION = 'Hall 3' where IKEY in (3, 4)",
                       "update TRAINING set DDATE = '2027-01-02 03:04:05' where IKEY = 9"}
        << none << false << "" << none << 3;
    QTest::newRow("rows deleted") << QStringList{"delete from TRAINING where IKEY in (5, 17, 18)"}
                                  << none << false << "" << none << 0;
    // Keys below zero fall in cells of their own, and in the one that holds the keys around 0.
    QTest::newRow("keys below zero added, others deleted")
        << QStringList{trainingRow("1003", -20, 31, "Below", nullptr),
                       trainingRow("1004", -3, 2, "Below too", nullptr),
                       "delete from TRAINING where IKEY in (2, 3, 9)"}
        << none << false << "" << none << 2;
    // The cell's one lost key is held here by two employees: each is looked up there.
    QTest::newRow("a key of two employees, one of them deleted")
        << QStringList{trainingRow("1002", 4, 41, "Same key", nullptr),
                       "delete from TRAINING where IKEY = 4 and STAFFNO = '1005'"}
        << none << false << "" << none << 1;
    QTest::newRow("the highest key deleted") << QStringList{"delete from TRAINING where IKEY = 30"}
                                             << none << false << "marked" << none << 0;
    QTest::newRow("key re-used after a delete")
        << QStringList{"delete from TRAINING where IKEY = 6",
                       trainingRow("1002", 6, 40, "Another course", nullptr)}
        << none << false << "" << none << 1;
    QTest::newRow("committed by a transaction running when the mark was taken")
        << none
        << QStringList{"update TRAINING set ALOCATION = 'late' where IKEY = 7",
                       trainingRow("1005", 77, 77, "Late insert", nullptr),
                       "delete from TRAINING where IKEY = 8"}
        << false << "" << none << 2;
    QTest::newRow("central database restored from a backup")
        << QStringList{"update TRAINING set ALOCATION = 'before' where IKEY = 2"} << none << true
        << "" << QStringList{"Master", "training", "users"} << -1;
    QTest::newRow("central table's columns changed")
        << QStringList{"alter table TRAINING add QEXTRA varchar(10)"} << none << false << ""
        << QStringList{"training"} << -1;
    // The trainings' totals rest on one row per employee and key.
    QTest::newRow("central trainings no longer unique by employee and key")
        << QStringList{"execute block as declare name varchar(63); begin select "
                       "rdb$constraint_name from rdb$relation_constraints where "
                       "rdb$relation_name = 'TRAINING' and rdb$constraint_type = 'PRIMARY KEY' "
                       "into name; execute statement 'alter table TRAINING drop constraint ' "
                       "|| trim(name); end"}
        << none << false << "" << QStringList{"training"} << -1;
    QTest::newRow("employees and users changed")
        << QStringList{"update MASTER set DEPARTMENT = 'Kill' where STAFFNO = '1002'",
                       "insert into MASTER values ('1006', 'F6', 'S6', 'Current', 'Kill', 'Op')",
                       "delete from MASTER where STAFFNO = '1005'",
                       "insert into USERS values ('carol', 'QEVWORK', 'z', 'Carol', 'C', '', '', "
                       "'1003')",
                       "update USERS set CPASSWORD = 'new' where CUSERCODE = 'bob'",
                       "delete from USERS where CUSERCODE = 'alice'"}
        << none << false << "" << none << 4;
    // Counts and key sums alone would not see it: the two codes gone sum up to twice the one
    // that changed, which comes three times.
    QTest::newRow("users sharing a code, one of them changed, two others deleted")
        << QStringList{"update USERS set CPASSWORD = 'q' where CUSERCODE = 'u2' and ASYSTEM = "
                       "'SYSA'",
                       "delete from USERS where CUSERCODE in ('u1', 'u3')"}
        << none << false << "" << none << 3;
    QTest::newRow("marked trainings made here kept")
        << QStringList{trainingRow("1001", 40, 12, "Central forty", nullptr)} << none << false
        << "marked" << none << 1;
    QTest::newRow("row changed here, unchanged there")
        << none << none << false << "edited" << none << 1;
    QTest::newRow("row changed here and there")
        << QStringList{"update TRAINING set ALOCATION = 'Hall 9' where STAFFNO = '1002' and "
                       "IKEY = 1"}
        << none << false << "edited" << none << 1;
    QTest::newRow("another central database with the same rows")
        << none << none << false << "moved" << QStringList{"Master", "training", "users"} << -1;
    QTest::newRow("a central row marked as made here")
        << QStringList{"update TRAINING set PROVIDER = 'Added' where IKEY = 11"} << none << false
        << "" << none << 1;
}

void TestSync::secondRefreshReadsWhatChanged() {
    QFETCH(QStringList, changes);
    QFETCH(QStringList, overlapping);
    QFETCH(bool, restore);
    QFETCH(QString, here);
    QFETCH(QStringList, copiedWhole);
    QFETCH(int, fetched);
    Workstation w(QString(), refreshCentral());

    // The first synchronisation copies everything: there is nothing to build on yet. Another
    // program's transaction may be running meanwhile.
    std::unique_ptr<OtherClient> running;
    if (!overlapping.isEmpty()) {
        running = std::make_unique<OtherClient>(onServer(w.central));
        QVERIFY(running->db.transaction());
        for (const QString &statement : overlapping) QVERIFY(running->run(statement));
    }
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.ui.notes, QStringList({"Refresh of Master: full, 5 rows carried (no earlier "
                                      "refresh to build on).",
                                      "Refresh of training: full, 30 rows carried (no earlier "
                                      "refresh to build on).",
                                      "Refresh of users: full, 7 rows carried (no earlier "
                                      "refresh to build on)."}));
    // The next with nothing changed reads nothing, and leaves what the one after builds on.
    w.ui.notes.clear();
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.ui.notes, QStringList({"Refresh of Master: incremental, 0 changed rows carried.",
                                      "Refresh of training: incremental, 0 changed rows carried.",
                                      "Refresh of users: incremental, 0 changed rows carried."}));
    if (running) {
        QVERIFY(running->db.commit());
        running.reset();
    }
    if (!changes.isEmpty()) {
        OtherClient other(onServer(w.central));
        for (const QString &statement : changes) QVERIFY(other.run(statement));
    }
    if (restore) QVERIFY(restoreFromBackup(w.central));
    if (here == QLatin1String("marked")) {
        // Made here since: one under a key a new central row holds, one noted as half up.
        SqlQuery made(gsConnection);
        made.exec(QStringLiteral(
            "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, PROVIDER) values ('1001', "
            "40, 13, 'Made here', 'Added')"));
        SqlQuery other(gsConnection);
        other.exec(QStringLiteral(
            "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, PROVIDER) values ('1003', "
            "41, 14, 'Made here too', 'Added')"));
        SqlQuery ledger(gsConnection);
        ledger.exec(
            QStringLiteral("insert into QUILLET_UPLOAD (STAFFNO, LOCALKEY, SAVEFILE) "
                           "values ('1001', 40, 13)"));
    } else if (here == QLatin1String("edited")) {
        // Archived here and not carried up yet: the central values come back, as with a
        // full copy, and the change waits to go up.
        archiveTraining(QStringLiteral("1002"), QStringLiteral("1"), QStringLiteral("Course 1"));
        QCOMPARE(centralsync::countPendingEdits(), 1);
    } else if (here == QLatin1String("moved")) {
        // The settings name a central database made anew with the same rows.
        const QString other =
            w.folder.createDatabase(QStringLiteral("central2.fdb"), dbtools::Kind::Central);
        dbtools::runSql(other, refreshCentral());
        IniFile ini(gsIniFile);
        ini.writeString("database_global", "Employee", onServer(other));
        ini.writeString("database_global", "cent", onServer(other));
        ini.save();
    }

    // The same working database twice: one refreshed by what changed, one copied whole.
    const QString working = w.folder.path("train.fdb");
    const QString whole = w.folder.path("whole.fdb");
    w.dm.reset();
    QVERIFY(QFile::copy(working, whole));
    w.dm = std::make_unique<TdmMain>();
    w.dm->DataModuleCreate();
    CountingSink progress;
    const QList<centralsync::TableRefresh> done = refreshBoth(progress, true);
    QCOMPARE(done.size(), 3);
    int read = 0;
    for (const centralsync::TableRefresh &table : done) {
        QVERIFY2(table.incremental == !copiedWhole.contains(table.table),
                 qPrintable(table.table + QStringLiteral(": ") + table.why));
        read += int(table.rowsFetched);
    }
    if (restore) QVERIFY2(done[1].why.contains("restored"), qPrintable(done[1].why));
    if (here == QLatin1String("moved"))
        for (const centralsync::TableRefresh &table : done)
            QVERIFY2(table.why.contains("another one"), qPrintable(table.why));
    if (fetched >= 0) QCOMPARE(read, fetched);
    QCOMPARE(progress.steps, read);  // the dialog counts what was read
    const QStringList byChanges = refreshedState();

    w.dm.reset();
    IniFile ini(gsIniFile);
    ini.writeString("database_local", "Employee", whole);
    ini.save();
    w.dm = std::make_unique<TdmMain>();
    w.dm->DataModuleCreate();
    CountingSink all;
    refreshBoth(all, false);
    const QStringList copied = refreshedState();
    QVERIFY(copied.size() > 30);
    QCOMPARE(byChanges, copied);
    // And both are the central tables, the trainings made here aside.
    centralsync::connectCentral(QStringLiteral("Employee"));
    QStringList centralTrainings =
        exactTable(QString::fromLatin1(kConnGlobal), "TRAINING", QString(), "STAFFNO, IKEY");
    centralsync::closeCentral();
    centralTrainings.replaceInStrings(QStringLiteral("|QEXTRA=NULL"), QString());  // not here
    QCOMPARE(exactTable(gsConnection, "TRAINING", "where ACOURSE not like 'Made here%'",
                        "STAFFNO, IKEY"),
             centralTrainings);
}

void TestSync::interruptedIncrementalRefreshChangesNothing() {
    Workstation w(QString(), refreshCentral());
    QVERIFY(dmMain->wpGetInfo());
    {
        OtherClient other(onServer(w.central));
        QVERIFY(other.run("update TRAINING set ALOCATION = 'moved'"));
        QVERIFY(other.run("delete from TRAINING where IKEY = 30"));
        QVERIFY(other.run("update MASTER set JOBTITLE = 'Lead'"));
    }
    const QStringList before =
        refreshedState() + exactTable(gsConnection, "QUILLET_REFRESH", QString(), "TABLENAME");
    // The server lets go of the connection half-way through the changed trainings.
    centralsync::connectCentral(QStringLiteral("Employee"));
    DroppingSink sink(5 + 12);
    QVERIFY_THROWS_EXCEPTION(DbError, centralsync::refreshTables({"Master", "training"}, sink));
    centralsync::closeCentral();
    QVERIFY(sink.steps >= 5 + 12);
    QCOMPARE(refreshedState() + exactTable(gsConnection, "QUILLET_REFRESH", QString(), "TABLENAME"),
             before);
    // The next synchronisation builds on the same mark and brings every change.
    w.ui.notes.clear();
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.ui.notes, QStringList({"Refresh of Master: incremental, 5 changed rows carried.",
                                      "Refresh of training: incremental, 29 changed rows "
                                      "carried.",
                                      "Refresh of users: incremental, 0 changed rows carried."}));
    centralsync::connectCentral(QStringLiteral("Employee"));
    const QString central = QString::fromLatin1(kConnGlobal);
    const QStringList centralTrainings = exactTable(central, "TRAINING", QString(), "IKEY");
    const QStringList centralMaster = exactTable(central, "MASTER", QString(), "STAFFNO");
    centralsync::closeCentral();
    QCOMPARE(centralTrainings.size(), 29);
    QCOMPARE(exactTable(gsConnection, "TRAINING", QString(), "IKEY"), centralTrainings);
    QCOMPARE(exactTable(gsConnection, "MASTER", QString(), "STAFFNO"), centralMaster);
}

// "HASH/STAFFNO/IKEY/SIGNKEY" per kept record hash, ordered by hash.
QStringList recordHashes(const QString &connection) {
    SqlQuery query(connection);
    query.exec(
        QStringLiteral("select RECORDHASH, STAFFNO, IKEY, SIGNKEY from QUILLET_RECORDHASH "
                       "order by RECORDHASH"));
    QStringList lines;
    while (query.next())
        lines.append(QStringList{query.value(0).toString(), query.value(1).toString(),
                                 QString::number(query.value(2).toLongLong()),
                                 query.value(3).toString()}
                         .join(QLatin1Char('/')));
    return lines;
}

void TestSync::recordHashesFollowTheirTrainings() {
    Workstation w(trainingRow("1001", 11, 1, "Knives", "Added") +
                      trainingRow("1001", 12, 2, "Boots", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');") +
                      trainingRow("1001", 7, 1, "Central", nullptr));
    w.writeFile("save/1001/1.pdf", "record one");
    w.writeFile("save/1001/2.pdf", "record two");
    centralsync::ensureRecordHashTable(gsConnection);
    for (const auto &[hash, key] : {std::pair("aa", 11), std::pair("bb", 12)}) {
        centralsync::RecordHash record;
        record.recordSha256 = QString::fromLatin1(hash);
        record.staffNo = QStringLiteral("1001");
        record.key = key;
        record.signKey = key;
        centralsync::storeRecordHash(gsConnection, record);
    }
    QVERIFY(dmMain->wpGetInfo());
    // Up with their rows, under the central keys; still known here, by the same keys.
    const QStringList expected = {"aa/1001/8/11", "bb/1001/9/12"};
    centralsync::connectCentral(QStringLiteral("Employee"));
    QCOMPARE(recordHashes(QString::fromLatin1(kConnGlobal)), expected);
    centralsync::closeCentral();
    QCOMPARE(w.centralRows(),
             QStringList({"1001/7/1/<null>/Central", "1001/8/2//Knives", "1001/9/3//Boots"}));
    QCOMPARE(recordHashes(gsConnection), expected);
    // Once only, however often the synchronisation runs.
    QVERIFY(dmMain->wpGetInfo());
    centralsync::connectCentral(QStringLiteral("Employee"));
    QCOMPARE(recordHashes(QString::fromLatin1(kConnGlobal)), expected);
    centralsync::closeCentral();

    // A training not up yet that the refresh moves to a key of its own takes its hash along.
    dbtools::runSql(w.central, trainingRow("1001", 20, 5, "Central again", nullptr));
    SqlQuery(gsConnection)
        .exec(QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, PROVIDER) "
                             "values ('1001', 20, 4, 'Made meanwhile', 'Added')"));
    centralsync::RecordHash pending;
    pending.recordSha256 = QStringLiteral("cc");
    pending.staffNo = QStringLiteral("1001");
    pending.key = 20;
    pending.signKey = 20;
    centralsync::storeRecordHash(gsConnection, pending);
    struct Quiet final : ProgressSink {
        void begin(const QString &, int) override {}
        void step(const QString &) override {}
    } quiet;
    centralsync::connectCentral(QStringLiteral("Employee"));
    centralsync::replaceTables({"training"}, quiet);
    centralsync::closeCentral();
    SqlQuery moved(gsConnection);
    moved.exec(QStringLiteral("select IKEY from TRAINING where ACOURSE = 'Made meanwhile'"));
    QVERIFY(moved.next());
    QVERIFY(moved.value(0).toLongLong() != 20);
    QCOMPARE(recordHashes(gsConnection).value(2),
             QStringLiteral("cc/1001/%1/20").arg(moved.value(0).toLongLong()));
}

namespace {
bool hasIndex(const QString &connection, const char *name) {
    SqlQuery query(connection);
    query.prepare(QStringLiteral("select 1 from rdb$indices where rdb$index_name = :name"));
    query.bind(QStringLiteral(":name"), QString::fromLatin1(name));
    query.exec();
    return query.next();
}
}  // namespace

void TestSync::madeHereIndexWaitsForNoOne() {
    // The working database's index of the trainings made here is made by a synchronisation when
    // missing; another program with a new row of the table not yet committed keeps it from being
    // made, which must neither stop nor hold up the synchronisation.
    Workstation w(trainingRow("1001", 7, 2, "Made here", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');") +
                      trainingRow("1001", 3, 1, "Central", nullptr),
                  {{"database/locktimeout", "60"}});
    w.writeFile("save/1001/2.pdf", "record");
    QVERIFY(!hasIndex(gsConnection, "QUILLET_TRAINING_MADEHERE"));
    QVERIFY(dmMain->wpGetInfo());
    QVERIFY(hasIndex(gsConnection, "QUILLET_TRAINING_MADEHERE"));
    // Gone again, dropped while the program is closed.
    w.dm.reset();
    {
        OtherClient other(w.folder.path("train.fdb"));
        QVERIFY(other.run("drop index QUILLET_TRAINING_MADEHERE"));
    }
    w.dm = std::make_unique<TdmMain>();
    w.dm->DataModuleCreate();
    const QString madeLater = QString(trainingRow("1001", 12, 3, "Made later", "Added")).chopped(1);
    SqlQuery made(gsConnection);
    made.exec(madeLater);
    w.writeFile("save/1001/3.pdf", "record three");
    {
        OtherClient other(w.folder.path("train.fdb"));
        QVERIFY(other.db.isOpen());
        QVERIFY(other.db.transaction());
        QVERIFY(other.run(trainingRow("1009", 99, 1, "Uncommitted", nullptr)));
        QElapsedTimer took;
        took.start();
        const bool synchronised = dmMain->wpGetInfo();
        QVERIFY2(synchronised, qPrintable(w.ui.messages.value(0).text));
        // Well inside the wait limit: the index is given up after a short wait.
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
        QVERIFY(!hasIndex(gsConnection, "QUILLET_TRAINING_MADEHERE"));
    }  // rolled back
    QCOMPARE(countPendingUploads(), 0);
    const QStringList expected = {"1001/3/1/<null>/Central", "1001/4/2//Made here",
                                  "1001/5/3//Made later"};
    QCOMPARE(w.centralRows(), expected);
    QCOMPARE(w.workingRows(), expected);
    // Made again by the next synchronisation, and a training made meanwhile found by it.
    made.exec(QString(trainingRow("1001", 20, 4, "Made last", "Added")).chopped(1));
    w.writeFile("save/1001/4.pdf", "record four");
    QVERIFY(dmMain->wpGetInfo());
    QVERIFY(hasIndex(gsConnection, "QUILLET_TRAINING_MADEHERE"));
    QCOMPARE(countPendingUploads(), 0);
    QCOMPARE(w.workingRows(), w.centralRows());
    QCOMPARE(w.workingRows().size(), 4);
    // The condition the program looks for them by is one the index serves: the engine refuses
    // a plan naming an index that cannot serve the condition.
    made.exec(QString(trainingRow("1001", 30, 5, "Made after", "Added")).chopped(1));
    SqlQuery served(gsConnection);
    served.exec(QStringLiteral("select count(*) from TRAINING where %1 plan (TRAINING index "
                               "(QUILLET_TRAINING_MADEHERE))")
                    .arg(madeHereCondition()));
    QVERIFY(served.next());
    QCOMPARE(served.value(0).toInt(), 1);
}

namespace {
int modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}
bool setMode(const QString &path, int mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}
}  // namespace

void TestSync::documentsRefreshTakesOnlyPlainDocuments() {
    // Anyone in the group can put anything in the shared documents folder: links to what only
    // the one synchronising may read, files of every kind and mode.
    ScriptedUi ui;
    TestFolder folder;
    gsGlobalPath = folder.path("global");
    gsPdfDir = folder.path("pdf");
    const QString secret = folder.path("private/secret.txt");
    QVERIFY(writeWholeFile(secret, "private bytes"));
    QVERIFY(setMode(secret, 0600));
    const mode_t umaskBefore = ::umask(0);  // the modes below are the program's own doing
    enum Kind { Plain, Link, Pipe };
    struct Entry {
        const char *name;
        Kind kind;
        int mode;         // of a plain file
        int arrives;      // its mode in the documents folder; -1: not copied
        const char *why;  // in the log when not copied
    };
    const QList<Entry> entries = {
        {"Narrow.PDF", Plain, 0640, 0640, nullptr},
        {"Open.pdf", Plain, 0666, 0664, nullptr},
        {"Private.pdf", Plain, 0600, 0600, nullptr},
        {"Program.pdf", Plain, 0755, 0644, nullptr},
        {"training.ini", Plain, 0644, 0644, nullptr},
        {"training_test.ini", Plain, 0664, 0664, nullptr},
        {"notes.txt", Link, 0, -1, "symbolic link"},
        {"Secret.pdf", Link, 0, -1, "symbolic link"},
        {"readme.txt", Plain, 0644, -1, "neither a PDF document nor the catalogue"},
        {"run.sh", Plain, 0755, -1, "neither a PDF document nor the catalogue"},
        {"Waiting.pdf", Pipe, 0644, -1, "not a regular file"},
    };
    for (const Entry &entry : entries) {
        const QString path = folder.path(QStringLiteral("global/") + QLatin1String(entry.name));
        if (entry.kind == Link) {
            QVERIFY(QFile::link(secret, path));
        } else if (entry.kind == Pipe) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), mode_t(entry.mode)), 0);
        } else {
            QVERIFY(writeWholeFile(path, QByteArray("document ") + entry.name));
            QVERIFY(setMode(path, entry.mode));
        }
    }
    // A folder is no document, and not looked into.
    QVERIFY(writeWholeFile(folder.path("global/Archive/Old.pdf"), "old"));

    CountingSink progress;
    centralsync::copyNewDocuments(progress);
    ::umask(umaskBefore);

    QStringList arrived, logged;
    for (const Entry &entry : entries) {
        const QString name = QLatin1String(entry.name);
        const QString here = folder.path(QStringLiteral("pdf/") + name);
        const QString there =
            QDir::toNativeSeparators(folder.path(QStringLiteral("global/") + name));
        const QStringList said = ui.notes.filter(there);
        if (entry.arrives < 0) {
            QVERIFY2(!QFileInfo(here).exists() && !QFileInfo(here).isSymLink(), entry.name);
            QCOMPARE(said.size(), 1);
            QVERIFY2(said[0].contains(QLatin1String(entry.why)), qPrintable(said[0]));
            logged.append(name);
            continue;
        }
        arrived.append(name);
        QVERIFY2(said.isEmpty(), qPrintable(said.value(0)));
        QVERIFY2(!QFileInfo(here).isSymLink(), entry.name);
        QCOMPARE(readWholeFile(here), QByteArray("document ") + entry.name);
        QCOMPARE(QString::number(modeOf(here), 8), QString::number(entry.arrives, 8));
    }
    arrived.sort(Qt::CaseInsensitive);
    QCOMPARE(QDir(gsPdfDir).entryList(
                 QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                 QDir::Name | QDir::IgnoreCase),
             arrived);
    QCOMPARE(ui.notes.size(), logged.size());
    QCOMPARE(progress.steps, int(entries.size()) + 1);
    QVERIFY(ui.messages.isEmpty());

    // Nothing there that a link pointed to; a second refresh adds nothing and says it again.
    for (const QString &name : QDir(gsPdfDir).entryList(QDir::Files))
        QVERIFY(!readWholeFile(QDir(gsPdfDir).filePath(name)).contains("private bytes"));
    ui.notes.clear();
    centralsync::copyNewDocuments(progress);
    QCOMPARE(QDir(gsPdfDir).entryList(QDir::Files).size(), arrived.size());
    QCOMPARE(ui.notes.size(), logged.size());
}

void TestSync::uploadRefusesALinkedRecord() {
    Workstation w(trainingRow("1001", 11, 1, "Knives", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');"));
    const QString secret = w.folder.path("private/secret.pdf");
    QVERIFY(writeWholeFile(secret, "private bytes"));
    QVERIFY(setMode(secret, 0600));
    QVERIFY(QDir().mkpath(w.folder.path("save/1001")));
    const QString record = w.folder.path("save/1001/1.pdf");
    QVERIFY(QFile::link(secret, record));

    // Set aside as a record that is missing: the rest of the synchronisation runs, and says why.
    QVERIFY(!dmMain->wpGetInfo());
    QCOMPARE(w.ui.messages.size(), 1);
    const QString said = w.ui.messages[0].text;
    QVERIFY2(
        said.startsWith(QStringLiteral("1 training(s) could not be uploaded")) &&
            said.contains(QStringLiteral("its signed record \"%1\" cannot be used: ").arg(record)),
        qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("symbolic link")), qPrintable(said));
    QCOMPARE(QDir(w.folder.path("globalsave/1001"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList());
    QCOMPARE(w.centralRows(), QStringList());
    QCOMPARE(w.workingRows(), QStringList({"1001/11/1/Added/Knives"}));
    QVERIFY(!w.ui.notes.join('\n').contains("private bytes"));

    // The record itself in its place goes up, no more readable than it is.
    QVERIFY(QFile::remove(record));
    QVERIFY(writeWholeFile(record, "record one"));
    QVERIFY(setMode(record, 0640));
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.ui.messages.size(), 1);
    QCOMPARE(w.centralRows(), QStringList({"1001/1/1//Knives"}));
    const QString filed = w.folder.path("globalsave/1001/1.pdf");
    QCOMPARE(readWholeFile(filed), QByteArray("record one"));
    QCOMPARE(QString::number(modeOf(filed), 8), QStringLiteral("640"));
}

// A change is forgotten here only after its central commit: when something fails in between,
// the next synchronisation carries it again onto a central row that holds it already. That is
// carried, not overtaken, and nobody is told otherwise.
void TestSync::changeCarriedAgainFindsItselfThere_data() {
    QTest::addColumn<QString>("centralNow");  // what the central row holds when carried again
    QTest::newRow("the whole change") << "update TRAINING set ASSESSMENT = 'No', ASUBJECT = "
                                         "'A Boots' where IKEY = 6";
    QTest::newRow("one column of it, the other as seen here")
        << "update TRAINING set ASUBJECT = 'A Boots' where IKEY = 6";
}

void TestSync::changeCarriedAgainFindsItselfThere() {
    QFETCH(QString, centralNow);
    Workstation w(QString(), QStringLiteral("insert into MASTER values ('1001', 'A', 'B', "
                                            "'Current', 'Boning', 'O');"
                                            "insert into TRAINING (STAFFNO, IKEY, ILEVEL, "
                                            "ACOURSE, ASUBJECT, ASSESSMENT) values ('1001', 6, "
                                            "2, 'Boots.pdf', 'Boots', 'Yes');"));
    QVERIFY(dmMain->wpGetInfo());
    archiveTraining(QStringLiteral("1001"), QStringLiteral("6"), QStringLiteral("Boots"));
    QCOMPARE(centralsync::countPendingEdits(), 1);
    {
        OtherClient earlier(onServer(w.central));
        QVERIFY(earlier.run(centralNow));
    }
    QVERIFY(dmMain->wpGetInfo());
    QVERIFY2(w.ui.messages.isEmpty(), qPrintable(w.ui.messages.value(0).text));
    QCOMPARE(dmMain->lastSync().editsCarried, 1);
    QCOMPARE(centralsync::countPendingEdits(), 0);
    const QString row = QStringLiteral(
        "select trim(ASSESSMENT) || '/' || trim(ASUBJECT) from TRAINING where IKEY = 6");
    OtherClient central(onServer(w.central));
    QCOMPARE(central.value(row), QStringLiteral("No/A Boots"));
    SqlQuery working(gsConnection);
    working.exec(row);
    QVERIFY(working.next());
    QCOMPARE(working.value(0).toString(), QStringLiteral("No/A Boots"));
}

QTEST_MAIN(TestSync)
#include "tst_sync.moc"

namespace {

// The trainings of a workstation, each with its record file and the hash kept of it.
void addSignedTrainings(Workstation &w, int first, int last) {
    centralsync::ensureRecordHashTable(gsConnection);
    for (int n = first; n <= last; ++n) {
        const QByteArray course = "Course " + QByteArray::number(n);
        SqlQuery(gsConnection).exec(trainingRow("1001", 100 + n, n, course.constData(), "Added"));
        const QByteArray bytes = "record of " + course;
        w.writeFile(QStringLiteral("save/1001/%1.pdf").arg(n), bytes);
        centralsync::RecordHash hash;
        hash.recordSha256 = QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        hash.staffNo = QStringLiteral("1001");
        hash.key = 100 + n;
        hash.signKey = 100 + n;
        hash.recordNo = n;
        centralsync::storeRecordHash(gsConnection, hash);
    }
}

// Each course of employee 1001's trainings on the central side with the bytes of its record
// file in the shared save folder: every one exactly once, each with its own record.
QStringList centralTrainingsWithRecords(const Workstation &w) {
    centralsync::connectCentral(QStringLiteral("Employee"));
    SqlQuery query(QString::fromLatin1(kConnGlobal));
    query.exec(
        QStringLiteral("select ACOURSE, ILEVEL from TRAINING where STAFFNO = '1001' "
                       "order by ACOURSE"));
    QStringList found;
    while (query.next())
        found.append(query.value(0).toString() + QLatin1Char('=') +
                     QString::fromLatin1(w.readFile(
                         QStringLiteral("globalsave/1001/%1.pdf").arg(query.value(1).toInt()))));
    query.query().finish();
    centralsync::closeCentral();
    return found;
}

QStringList expectedTrainings(int last) {
    QStringList expected;
    for (int n = 1; n <= last; ++n)
        expected.append(QStringLiteral("Course %1=record of Course %1").arg(n));
    expected.sort();
    return expected;
}

bool runTool(const QString &program, const QStringList &arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0) {
        qWarning() << program << arguments << tool.readAll();
        return false;
    }
    return true;
}

}  // namespace

// Either database put back from an older copy: no training is uploaded twice, none is lost,
// and the working copy ends as a whole copy of the central one would be.
void TestSync::restoredDatabaseLosesNoTraining_data() {
    QTest::addColumn<QString>("restored");
    QTest::newRow("working database from before its upload") << "working";
    QTest::newRow("central database from a backup") << "central backup";
    QTest::newRow("central database from an older file copy, many transactions later")
        << "central file";
}

void TestSync::restoredDatabaseLosesNoTraining() {
    QFETCH(QString, restored);
    // A central database of a plant's size, with others' trainings beside ours.
    Workstation w(
        QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', "
                       "'K', 'O');"),
        QStringLiteral(
            "insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
            "'O');"
            "set term ^;"
            "execute block as declare i integer = 0; begin "
            "while (i < 120000) do begin "
            "insert into TRAINING (STAFFNO, IKEY, ILEVEL, ACOURSE, ASUBJECT, "
            "DDATE) values ('E' || cast(:i / 60 - 0.5 as integer), 100000 + :i, 1, 'Other', "
            "'Other', '2025-01-01'); i = i + 1; end end^"
            "set term ;^"));
    addSignedTrainings(w, 1, 4);
    const QString working = w.folder.path("train.fdb");
    const QString kept = w.folder.path("kept.copy");
    // Working database: imaged before its upload; central: copied after a first upload.
    if (restored == QLatin1String("working")) {
        w.dm.reset();
        QVERIFY(QFile::copy(working, kept));
        w.dm = std::make_unique<TdmMain>();
        w.dm->DataModuleCreate();
    }
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(centralTrainingsWithRecords(w), expectedTrainings(4));
    const QString backup = w.folder.path("central.fbk");
    if (restored == QLatin1String("central backup"))
        QVERIFY(runTool(QStringLiteral("gbak"), {"-b", "-user", "SYSDBA", "-password", "masterkey",
                                                 onServer(w.central), backup}));
    if (restored == QLatin1String("central file")) QVERIFY(QFile::copy(w.central, kept));

    if (restored == QLatin1String("working")) {
        // Put back: its four trainings are marked again, as before their upload.
        w.dm.reset();
        QVERIFY(QFile::remove(working));
        QVERIFY(QFile::copy(kept, working));
        w.dm = std::make_unique<TdmMain>();
        w.dm->DataModuleCreate();
        QCOMPARE(Workstation::rows(gsConnection).filter(QStringLiteral("/Added/")).size(), 4);
    } else {
        // Two more go up; then the central database is put back to before them.
        addSignedTrainings(w, 5, 6);
        QVERIFY(dmMain->wpGetInfo());
        QCOMPARE(centralTrainingsWithRecords(w), expectedTrainings(6));
        if (restored == QLatin1String("central backup")) {
            QVERIFY(runTool(QStringLiteral("gbak"), {"-rep", "-user", "SYSDBA", "-password",
                                                     "masterkey", backup, onServer(w.central)}));
        } else {
            QVERIFY(QFile::remove(w.central));
            QVERIFY(QFile::copy(kept, w.central));
            // Other clients work on it meanwhile, far past the numbers the marks remember.
            SideConnection other(QStringLiteral("other client"), onServer(w.central));
            QVERIFY2(other.isOpen(), qPrintable(other.error()));
            for (int i = 0; i < 60; ++i) {
                QVERIFY(other.db.transaction());
                QSqlQuery update(other.db);
                QVERIFY(update.exec(QStringLiteral("update TRAINING set ACOURSE = 'Other' where "
                                                   "IKEY = %1")
                                        .arg(100000 + i)));
                QVERIFY(other.db.commit());
            }
        }
        QCOMPARE(centralTrainingsWithRecords(w), expectedTrainings(4));
    }
    w.ui.messages.clear();
    w.ui.notes.clear();
    QVERIFY(dmMain->wpGetInfo());
    const int total = restored == QLatin1String("working") ? 4 : 6;
    QCOMPARE(centralTrainingsWithRecords(w), expectedTrainings(total));
    // Every record on the share is a training's, once.
    QCOMPARE(QDir(w.folder.path("globalsave/1001")).entryList(QDir::Files).size(), total);
    // The working copy is what a whole copy gives.
    QCOMPARE(w.workingRows(), w.centralRows());
    const QString said = (w.ui.messages.isEmpty() ? QString() : w.ui.messages[0].text) +
                         w.ui.notes.join(QLatin1Char('\n'));
    if (restored == QLatin1String("working")) {
        QCOMPARE(said.count(QStringLiteral("was taken as uploaded and not sent again")), 4);
    } else {
        QVERIFY2(said.contains(QStringLiteral("2 training(s) filed on this workstation were no "
                                              "longer there and were uploaded again")) &&
                     said.contains(QStringLiteral("\"Course 5\"")) &&
                     said.contains(QStringLiteral("\"Course 6\"")),
                 qPrintable(said));
    }
}

// A plain account without the right to make the program's sequence, then without the right to
// use it: each time the person reads which right on which object and what an administrator
// runs; nothing is lost, and with the right given the upload goes on.
void TestSync::missingRightIsNamedWithItsGrant() {
    const QString grants = QStringLiteral(
        "grant all on TRAINING to PLAIN; grant all on MASTER to PLAIN; grant all on USERS to "
        "PLAIN;");
    Workstation w(trainingRow("1001", 11, 1, "Knives", "Added") + sampleEmployee() + grants +
                      QStringLiteral("grant all on SYSNO to PLAIN; grant create table to user "
                                     "PLAIN;"),
                  sampleEmployee() + grants + QStringLiteral("grant create table to user PLAIN;"),
                  {{"database/user", "PLAIN"}, {"database/password", "plain1"}});
    {
        OtherClient admin(onServer(w.central));
        QVERIFY(admin.run(QStringLiteral("create or alter user PLAIN password 'plain1'")));
    }
    // The account is the program's own for every connection.
    w.dm.reset();
    w.dm = std::make_unique<TdmMain>();
    w.dm->DataModuleCreate();
    w.writeFile("save/1001/1.pdf", "record one");

    const struct {
        const char *adminDoes;  // before the synchronisation
        const char *said;       // a part of what the person reads
        const char *grant;      // the statement named
    } steps[] = {
        {nullptr, "may not create the sequence QUILLET_TRAINING_KEY",
         "CREATE SEQUENCE QUILLET_TRAINING_KEY; GRANT USAGE ON SEQUENCE QUILLET_TRAINING_KEY TO "
         "USER PLAIN;"},
        {"create sequence QUILLET_TRAINING_KEY", "may not use the sequence QUILLET_TRAINING_KEY",
         "GRANT USAGE ON SEQUENCE QUILLET_TRAINING_KEY TO USER PLAIN;"},
    };
    for (const auto &step : steps) {
        if (step.adminDoes) {
            OtherClient admin(onServer(w.central));
            QVERIFY(admin.run(QString::fromLatin1(step.adminDoes)));
        }
        w.ui.messages.clear();
        try {
            dmMain->wpGetInfo();
            QFAIL("the synchronisation went through without the right");
        } catch (const QuilletError &error) {
            const QString said = error.message();
            QVERIFY2(said.startsWith(QStringLiteral("The synchronisation cannot go on: the "
                                                    "database account \"PLAIN\"")) &&
                         said.contains(QString::fromLatin1(step.said)) &&
                         said.contains(QString::fromLatin1(step.grant)) &&
                         !said.contains(QStringLiteral("try again in a few minutes")),
                     qPrintable(said));
        }
        QCOMPARE(w.workingRows(), QStringList({"1001/11/1/Added/Knives"}));
    }
    {
        OtherClient admin(onServer(w.central));
        QVERIFY(
            admin.run(QStringLiteral("grant usage on sequence QUILLET_TRAINING_KEY to user "
                                     "PLAIN")));
    }
    QVERIFY(dmMain->wpGetInfo());
    QCOMPARE(w.centralRows(), QStringList({"1001/1/1//Knives"}));
}

// A copy stopped midway leaves its part file; the next run of the same workstation removes it,
// while another workstation's copy under way is left alone.
void TestSync::leftoverPartFilesOfThisWorkstationGo() {
    Workstation w(trainingRow("1001", 11, 1, "Knives", "Added"),
                  QStringLiteral("insert into MASTER values ('1001', 'A', 'B', 'Current', 'K', "
                                 "'O');"));
    w.writeFile("save/1001/1.pdf", "record one");
    const QString ours = QStringLiteral("globalsave/1001/1.pdf.%1.Ab12Cd.part").arg(partFileTag());
    const QString theirs = QStringLiteral("globalsave/1001/1.pdf.q0123456789ab.Xy34Zw.part");
    const QString older = QStringLiteral("globalsave/1001/1.pdf.Qr56St.part");
    for (const QString &part : {ours, theirs, older}) w.writeFile(part, "half a record");
    QVERIFY(!theirs.contains(partFileTag()));  // another workstation's copy under way
    QVERIFY(dmMain->wpGetInfo());
    QVERIFY(!QFile::exists(w.folder.path(ours)));
    QVERIFY(QFile::exists(w.folder.path(theirs)));
    QVERIFY(QFile::exists(w.folder.path(older)));
    QVERIFY2(w.ui.notes.join('\n').contains(QStringLiteral("Upload: removed %1, left by a copy "
                                                           "that was stopped")
                                                .arg(w.folder.path(ours))),
             qPrintable(w.ui.notes.join('\n')));
    QCOMPARE(w.readFile("globalsave/1001/1.pdf"), QByteArray("record one"));
}

// The trainings' keys by cells, as a refresh keeps them for the next one: read back, they are
// the cells packed, keys below zero and at the ends of 32 bits included; bytes cut short or of
// another layout are refused, so that the next refresh does not build on them.
void TestSync::keyCellsKeptAsTheyWere_data() {
    QTest::addColumn<QList<qint64>>("keys");
    QTest::newRow("none") << QList<qint64>{};
    QTest::newRow("one cell") << QList<qint64>{16, 17, 31};
    QTest::newRow("around zero") << QList<qint64>{-17, -16, -15, -1, 0, 1, 15, 16};
    QTest::newRow("far apart") << QList<qint64>{-2147483647, 7, 1000000, 2147483647};
    QTest::newRow("a key twice") << QList<qint64>{40, 40, 41};
}

void TestSync::keyCellsKeptAsTheyWere() {
    QFETCH(QList<qint64>, keys);
    centralsync::KeyCells cells;
    for (const qint64 key : keys) cells.add(key);
    const QByteArray packed = cells.packed();
    const std::optional<centralsync::KeyCells> back = centralsync::KeyCells::unpacked(packed);
    QVERIFY(back);
    QCOMPARE(back->cells.size(), cells.cells.size());
    for (auto it = cells.cells.cbegin(); it != cells.cells.cend(); ++it) {
        QVERIFY2(back->cells.contains(it.key()), qPrintable(QString::number(it.key())));
        QVERIFY(back->cells.value(it.key()) == it.value());
    }
    if (!keys.isEmpty()) QVERIFY(!centralsync::KeyCells::unpacked(packed.left(packed.size() - 1)));
    QByteArray otherLayout = packed;
    otherLayout[0] = char(otherLayout[0] + 1);
    QVERIFY(!centralsync::KeyCells::unpacked(otherLayout));
}
