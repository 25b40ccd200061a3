// The data layer: connections and settings, identifier checks, the training-row writer, the
// key counter and the user lookup of unattended runs.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "core/errors.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/ownobjects.h"
#include "data/recordfiles.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/trainingwriter.h"
#include "data/userlookup.h"
#include "data/waitlimit.h"
#include "filesizelimit.h"
#include "scriptedui.h"
#include "sideconnection.h"
#include "testfolder.h"

namespace {

// A working database in a temporary program folder, opened by a data module.
struct WorkingDb {
    // The order of the members matters, as they are destroyed from the last to the first: the data
    // module goes while the database folder and the scripted user interface are still there.
    ScriptedUi ui;
    TestFolder folder;
    QString path;
    std::unique_ptr<TdmMain> dm;

    // The extra SQL runs before the data module opens the database, so the test's rows, or a
    // missing table, are in place from the first query on.
    explicit WorkingDb(const QString &extraSql = QString()) {
        path = folder.createWorkingDatabase();
        if (!extraSql.isEmpty()) dbtools::runSql(path, extraSql);
        dm = std::make_unique<TdmMain>();
        dm->DataModuleCreate();
    }

    // All rows of TRAINING as column -> value maps, ordered by key.
    QList<QVariantMap> trainingRows() const {
        // Reads through the program's own working connection, so the rows are seen as the program
        // itself would see them.
        SqlQuery query(gsConnection);
        query.exec(QStringLiteral("select * from TRAINING order by IKEY"));
        QList<QVariantMap> rows;
        while (query.next()) {
            QVariantMap row;
            const QSqlRecord record = query.query().record();
            // The keys are the column names as the engine reports them, in capitals; a lookup in
            // small letters would find nothing in the map.
            for (int i = 0; i < record.count(); ++i) row[record.fieldName(i)] = record.value(i);
            rows.append(row);
        }
        return rows;
    }

    // The stored number is the next key to be handed out, not the last one used. With no row in
    // SYSNO the answer is -1, which no test expects; with no SYSNO table the query throws.
    int counter() const {
        SqlQuery query(gsConnection);
        query.exec(QStringLiteral("select IUNIQUE from SYSNO"));
        return query.next() ? query.value(0).toInt() : -1;
    }
};

// The training writer takes most columns from globals and not from its arguments, so each test
// fills them first and then changes what it is about. The translator is left empty here, which is
// the case of a training held without one.
void setTrainingGlobals() {
    gsEmpNo = QStringLiteral("1001");
    gsCourse = QStringLiteral("Hand Washing");
    gsCourseType = QStringLiteral("First");
    giDuration = 17;
    gsAssessment = QStringLiteral("Yes");
    gsManagerNo = QStringLiteral("9001");
    gsManagerName = QStringLiteral("Alex Morgan");
    gsTranslatorNo.clear();
    gsTranslatorName.clear();
}

}  // namespace

// Slots run in the order declared, and a _data slot feeds rows to its namesake. Tests make their
// own temporary folder where they need files or a database; those marked QUILLET_NEEDS_SERVER are
// skipped or failed when no server answers.
class TestData : public QObject {
    Q_OBJECT
private slots:
    void identifierCheck_data();
    void identifierCheck();
    void settingsAndDefaults();
    void unreachableWorkingDatabaseLeavesOffline();
    void passwordMaskedInText_data();
    void passwordMaskedInText();
    void databaseErrorsNeverShowThePassword_data();
    void databaseErrorsNeverShowThePassword();

    void internalRowColumns();
    void expiryByExactCourseType_data();
    void expiryByExactCourseType();
    void externalRowColumns();
    void consecutiveKeys();
    void missingCounterGivesKeyZero();
    void emptyStaffNumberIsRefused();
    void refusedRowIsAnErrorNotSilence();
    void keysStayUniqueAcrossTwoProcesses();

    void lostCentralConnectionTakesProgramOffline();
    void sequenceMadeByManyAtOnceKeepsNobodyWaiting();
    void engineErrorsAreToldByKind_data();
    void engineErrorsAreToldByKind();
    void waitPastLimitTellsHeldRowsFromWork_data();
    void waitPastLimitTellsHeldRowsFromWork();

    void setLoginCases();
    void restrictionIsBoundNotSpliced();
    void recordFiledWholeOrNotAtAll();
    void copyNeverReplacesAFile_data();
    void copyNeverReplacesAFile();
};

// A plain name starts with an ASCII letter, goes on with letters, digits, _ or $, and has at most
// 31 characters, the classic Firebird limit. Such names go into SQL text directly, as a column
// name cannot be bound, so whatever could end the name or start other SQL must be refused.
void TestData::identifierCheck_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("lower") << "department" << true;
    QTest::newRow("mixed with digits, _ and $") << "Dept_2$x" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading digit") << "2dept" << false;
    QTest::newRow("blank inside") << "job title" << false;
    QTest::newRow("quote") << "dept\"" << false;
    QTest::newRow("statement") << "dept) or (1=1" << false;
    QTest::newRow("comment") << "dept--" << false;
    QTest::newRow("semicolon") << "dept;drop table users" << false;
    // A letter by Unicode's reckoning, yet refused: the check must go by ASCII and not by a
    // general "is a letter" test.
    QTest::newRow("non-ASCII letter") << "d\u00e9pt" << false;
    QTest::newRow("31 characters") << QString(31, QLatin1Char('a')) << true;
    QTest::newRow("32 characters") << QString(32, QLatin1Char('a')) << false;
}

// The two functions have to agree: requireIdentifier gives back what isPlainIdentifier accepts,
// unchanged, and throws for the rest.
void TestData::identifierCheck() {
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(isPlainIdentifier(name), plain);
    const QString source = QStringLiteral("The setting \"database\"/\"field\"");
    if (plain) {
        QCOMPARE(requireIdentifier(name, source), name);
        return;
    }
    try {
        requireIdentifier(name, source);
        QFAIL("accepted a name that is not plain");
    } catch (const QuilletError &error) {
        // The message starts with the place the name came from, so that whoever reads it knows
        // which setting to correct.
        QVERIFY2(error.message().startsWith(source), qPrintable(error.message()));
    }
}

// First the values used with no settings at all, then a config.ini that sets them. The inner
// blocks matter: the first data module and folder are gone, and the globals reset, before the
// second pair is made.
void TestData::settingsAndDefaults() {
    ScriptedUi ui;
    {
        TestFolder folder;  // no config.ini at all
        TdmMain dm;
        // Opening fails as the default path leads to no database here, but the settings must have
        // been read by then: the checks that follow look at what the failed call left behind.
        QVERIFY_THROWS_EXCEPTION(DbError, dm.DataModuleCreate());
        QCOMPARE(gsConnection, QStringLiteral("PayrollEmp"));
        QCOMPARE(dm.dbEmp().databaseName(), QStringLiteral("127.0.0.1:c:\\qevapps\\train.gdb"));
        QCOMPARE(dm.dbEmp().userName(), QStringLiteral("SYSDBA"));
        QCOMPARE(dm.dbEmp().password(), QStringLiteral("masterkey"));
        QCOMPARE(gsDeptField, QStringLiteral("department"));
        QCOMPARE(gsCurrentClass, QStringLiteral("current"));
        QVERIFY(!glOnline);
    }
    {
        TestFolder folder;
        const QString db = folder.createDatabase(QStringLiteral("w.fdb"), dbtools::Kind::Working);
        // Sections and keys are spelled in mixed capitals and must be found all the same, while
        // the values keep their spelling: "JOBTITLE" and "Current" come back as written.
        folder.writeConfig({{"DATABASE_LOCAL/employee", db},
                            {"Database/User", "trainer_app"},
                            {"database/password", "s3cret"},
                            {"database/field", "JOBTITLE"},
                            {"database/currentclass", "Current"},
                            {"database_global/hr", "/somewhere/hr.fdb"}});
        TdmMain dm;
        dm.DataModuleCreate();
        QVERIFY(glOnline);
        QVERIFY(dm.dbEmp().isOpen());
        // One user and one password serve all four connections. The loop variable hides the outer
        // db, which is a path.
        for (const QSqlDatabase &db : {dm.dbEmp(), dm.dbGlobal(), dm.dbGlobalHR(), dm.dbCent()}) {
            QCOMPARE(db.userName(), QStringLiteral("trainer_app"));
            QCOMPARE(db.password(), QStringLiteral("s3cret"));
        }
        // Can be checked without that file existing: setting the name of a connection does not
        // open it.
        QCOMPARE(dm.dbGlobalHR().databaseName(), QStringLiteral("/somewhere/hr.fdb"));
        QCOMPARE(gsDeptField, QStringLiteral("JOBTITLE"));
        QCOMPARE(gsCurrentClass, QStringLiteral("Current"));
        dm.DataModuleDestroy();
        QVERIFY(!dm.dbEmp().isOpen());
    }
    // Neither the missing settings nor the failed opening may put up a message by itself; the
    // caller gets the exception.
    QVERIFY(ui.messages.isEmpty());
}

// A failed start must leave two things right: glOnline false, and a connection that can be tried
// again and fails with an error of its own.
void TestData::unreachableWorkingDatabaseLeavesOffline() {
    ScriptedUi ui;
    TestFolder folder;
    // Nothing listens on this port: the connection is refused at once.
    folder.writeConfig({{"database_local/Employee", "127.0.0.1/3999:/nowhere/train.fdb"}});
    TdmMain dm;
    try {
        dm.DataModuleCreate();
        QFAIL("opened a database that cannot exist");
    } catch (const DbError &error) {
        // An empty text would leave the user with a blank message.
        QVERIFY(!error.message().isEmpty());
    }
    QVERIFY(!glOnline);
    // A later query tries the connection again and reports its own error.
    QVERIFY_THROWS_EXCEPTION(DbError, lookupUser(QStringLiteral("trainer")));
    // The second attempt failed too, so trying again must not have put the program online.
    QVERIFY(!glOnline);
}

// A long password is masked wherever it occurs. A short one is masked just where it stands as a
// word, since two letters turn up inside ordinary words: "pw" is replaced, "pwned" stays. The mask
// has eight stars whatever the length, so it does not give the length away.
void TestData::passwordMaskedInText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("shown");
    QTest::newRow("every occurrence") << "file /db/masterkey.fdb, masterkey"
                                      << "masterkey"
                                      << "file /db/********.fdb, ********";
    QTest::newRow("short, as a word") << "user pw refused; pwned"
                                      << "pw"
                                      << "user ******** refused; pwned";
    // The start and the end of the text count as word edges. Both occurrences touch one, and the
    // colon between them is an edge as well.
    QTest::newRow("short, at both ends") << "pw:pw"
                                         << "pw"
                                         << "********:********";
    // An empty password occurs between any two characters, so it has to be treated as nothing to
    // mask.
    QTest::newRow("no password") << "login refused"
                                 << ""
                                 << "login refused";
}

void TestData::passwordMaskedInText() {
    QFETCH(QString, text);
    QFETCH(QString, password);
    QFETCH(QString, shown);
    QCOMPARE(withoutPassword(text, password), shown);
}

// The rows cover a long and a short password on a local file, and the message as it comes back
// through a server, which needs one running.
void TestData::databaseErrorsNeverShowThePassword_data() {
    QTest::addColumn<bool>("onServer");
    QTest::addColumn<QString>("password");
    // A missing file whose path holds the password: the engine's message names the path.
    QTest::newRow("echoed in a path") << false << "hunter22";
    QTest::newRow("short, echoed in a path") << false << "pw";
    QTest::newRow("server, echoed in a path") << true << "masterkey";
}

void TestData::databaseErrorsNeverShowThePassword() {
    QFETCH(bool, onServer);
    QFETCH(QString, password);
    // The macro is wrapped in do-while, so it is a single statement and can stand under an if
    // without braces. It may return from the test.
    if (onServer) QUILLET_NEEDS_SERVER();
    ScriptedUi ui;
    TestFolder folder;
    // The password is used as a folder name. As the folder does not exist, opening fails and the
    // engine quotes the path.
    const QString missing = folder.path(QStringLiteral("nowhere/%1/train.fdb").arg(password));
    // The leading :: reaches the function, which the bool of the same name hides here.
    const QString database = onServer ? ::onServer(missing) : missing;
    folder.writeConfig({{"database_local/Employee", database}, {"database/password", password}});
    TdmMain dm;
    QString shown;
    try {
        dm.DataModuleCreate();
    } catch (const DbError &error) {
        shown = error.message();
    }
    // Also catches the case in which nothing was thrown, where shown would still be empty and the
    // last check would pass for no reason.
    QVERIFY(!shown.isEmpty());
    // The rest of the path must survive the masking, or the message would no longer tell which
    // file is missing.
    QVERIFY2(shown.contains(QStringLiteral("/********/train.fdb")), qPrintable(shown));
    // Looks for the password between slashes and not anywhere, as a short one could occur by
    // chance in the temporary folder's name.
    QVERIFY2(!shown.contains(QLatin1Char('/') + password + QLatin1Char('/')), qPrintable(shown));
}

// Pins down each column of the row written for an internal training. Columns not listed as
// expected must be null, so a value put into the wrong column is noticed too.
void TestData::internalRowColumns() {
    WorkingDb db;
    setTrainingGlobals();
    gsTranslatorNo = QStringLiteral("9101");
    gsTranslatorName = QStringLiteral("Ewa Lis");
    const QDateTime start(QDate(2026, 3, 1), QTime(8, 15, 30));
    // The caller's own name for the course differs from the title the row must take.
    db.dm->wpAddTrain(7, QStringLiteral("Hand.wash"), start);

    const QList<QVariantMap> rows = db.trainingRows();
    QCOMPARE(rows.size(), 1);
    const QVariantMap &row = rows.first();
    // Keeps the test complete: when a column is added to TRAINING it fails here, until someone
    // decides what the new column should hold.
    QCOMPARE(row.size(), 35);
    // DDATE is the start passed in, but the expiry counts from the scripted clock. The course
    // comes from gsCourse and not from the caller's "Hand.wash", the level from the first
    // argument, and USERDEF1 and USERDEF2 are number, blank and name.
    const QVariantMap expected = {{"STAFFNO", "1001"},
                                  {"IKEY", 1},
                                  {"DDATE", start},
                                  {"ACOURSE", "Hand Washing"},
                                  {"ASUBJECT", "Hand Washing"},
                                  {"PROVIDER", "Added"},
                                  {"NDURATION", 17},
                                  {"ASSESSMENT", "Yes"},
                                  {"EXPIRYDATE", db.ui.clock.addDays(28)},
                                  {"ACOURSETYPE", "First"},
                                  {"ILEVEL", 7},
                                  {"USERDEF1", "9001 Alex Morgan"},
                                  {"USERDEF2", "9101 Ewa Lis"}};
    // Goes by the row's columns and not by the expected ones, so that none is left out. Comparing
    // as text is the second chance for values the driver returns in another type than the one
    // written here.
    for (auto it = row.cbegin(); it != row.cend(); ++it) {
        if (expected.contains(it.key())) {
            QVERIFY2(it.value() == expected[it.key()] ||
                         it.value().toString() == expected[it.key()].toString(),
                     qPrintable(it.key() + QStringLiteral(" = ") + it.value().toString()));
        } else {
            QVERIFY2(it.value().isNull(), qPrintable(it.key() + QStringLiteral(" is set")));
        }
    }
    // A fresh counter stands at 1. The row took 1, and 2 is kept for the next.
    QCOMPARE(db.counter(), 2);
}

// The short expiry of 28 days belongs to "First" in exactly that spelling; whatever else the type
// says, the row gets 730 days. Making the comparison ignore capitals would change the second row's
// outcome.
void TestData::expiryByExactCourseType_data() {
    QTest::addColumn<QString>("courseType");
    QTest::addColumn<int>("days");
    QTest::newRow("First") << "First" << 28;
    QTest::newRow("first in small letters") << "first" << 730;
    QTest::newRow("Refresher") << "Refresher" << 730;
    QTest::newRow("Training") << "Training" << 730;
    QTest::newRow("type chosen in the internal entry") << "Induction" << 730;
}

void TestData::expiryByExactCourseType() {
    QFETCH(QString, courseType);
    QFETCH(int, days);
    WorkingDb db;
    setTrainingGlobals();
    gsCourseType = courseType;
    // Fixed before the write, as the expiry is worked out from it: 20 May 2026, 14:45:10 plus 28
    // days is 17 June 2026 at the same time of day.
    db.ui.clock = QDateTime(QDate(2026, 5, 20), QTime(14, 45, 10));
    // A training held in the past still counts its expiry from the moment of writing.
    const QDateTime past(QDate(2025, 1, 3), QTime(9, 0));
    db.dm->wpAddTrain(1, QStringLiteral("x"), past);
    const QVariantMap row = db.trainingRows().value(0);
    QCOMPARE(row.value("DDATE").toDateTime(), past);
    // Had the expiry counted from the training's own date in January 2025, the 28 days would have
    // been over long before the row was written.
    QCOMPARE(row.value("EXPIRYDATE").toDateTime(), db.ui.clock.addDays(days));
    // The type is stored as given, in small letters too, although it was not taken for "First".
    QCOMPARE(row.value("ACOURSETYPE").toString(), courseType);
}

// An external training brings its own end date, so none is worked out. Its title comes from the
// argument and not from gsCourse, and the globals for duration, assessment, trainer and translator
// must not leak into the row.
void TestData::externalRowColumns() {
    WorkingDb db;
    setTrainingGlobals();
    gsEmpNo = QStringLiteral("1002");
    const QDateTime start(QDate(2024, 6, 1), QTime(0, 0));
    const QDateTime end(QDate(2027, 6, 1), QTime(0, 0));
    db.dm->wpAddExternalTrain(3, QStringLiteral("Forklift Licence"), start, end);
    const QVariantMap row = db.trainingRows().value(0);
    QCOMPARE(row.value("STAFFNO").toString(), QStringLiteral("1002"));
    QCOMPARE(row.value("DDATE").toDateTime(), start);
    QCOMPARE(row.value("EXPIRYDATE").toDateTime(), end);
    QCOMPARE(row.value("ACOURSE").toString(), QStringLiteral("Forklift Licence"));
    QCOMPARE(row.value("ASUBJECT").toString(), QStringLiteral("Forklift Licence"));
    QCOMPARE(row.value("ACOURSETYPE").toString(), QStringLiteral("External"));
    // A fixed 1 and not giDuration, which setTrainingGlobals has set to 17.
    QCOMPARE(row.value("NDURATION").toInt(), 1);
    QCOMPARE(row.value("ILEVEL").toInt(), 3);
    // Null and empty are different to the database. The column is written as an empty text, and a
    // change to null would be noticed here.
    QVERIFY(!row.value("ASSESSMENT").isNull());
    QCOMPARE(row.value("ASSESSMENT").toString(), QString());
    // Waiting for upload like every row made here, so the next refresh cannot drop it.
    QCOMPARE(row.value("PROVIDER").toString(), QStringLiteral("Added"));
    // gsManagerNo and gsManagerName are filled at this point, so a null shows that they are left
    // out on purpose.
    QVERIFY(row.value("USERDEF1").isNull());
    QVERIFY(row.value("USERDEF2").isNull());
}

// Both kinds of training draw on one counter. Starting from 41, the first row takes 41 and the
// second 42, and 43 is stored as the next one.
void TestData::consecutiveKeys() {
    WorkingDb db(QStringLiteral("update SYSNO set IUNIQUE = 41;"));
    setTrainingGlobals();
    db.dm->wpAddTrain(1, QString(), db.ui.clock);
    db.dm->wpAddExternalTrain(2, QStringLiteral("First Aid"), db.ui.clock, db.ui.clock);
    const QList<QVariantMap> rows = db.trainingRows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].value("IKEY").toInt(), 41);
    QCOMPARE(rows[1].value("IKEY").toInt(), 42);
    QCOMPARE(db.counter(), 43);
    // No time was spent waiting: with nobody else at the counter, the first attempt succeeds.
    QCOMPARE(db.ui.sleptMs, 0);
}

// With no counter table the key is 0 and no exception is thrown. Code that calls wsfGetUniqueNo
// therefore has to know that 0 means "none could be had".
void TestData::missingCounterGivesKeyZero() {
    WorkingDb db(QStringLiteral("drop table SYSNO;"));
    setTrainingGlobals();
    QCOMPARE(db.dm->wsfGetUniqueNo(QStringLiteral("iUnique")), 0);
    QVERIFY(db.ui.sleptMs > 0);  // it tried again before giving up
    // The training is still recorded, under key 0, and the user sees no message.
    db.dm->wpAddTrain(1, QString(), db.ui.clock);
    QCOMPARE(db.trainingRows().value(0).value("IKEY").toInt(), 0);
    QVERIFY(db.ui.messages.isEmpty());
}

// A row without a staff number would belong to nobody. Both writers must refuse one that is empty
// or just blanks.
void TestData::emptyStaffNumberIsRefused() {
    WorkingDb db;
    setTrainingGlobals();
    for (const QString &staffNo : {QString(), QStringLiteral("  ")}) {
        gsEmpNo = staffNo;
        QVERIFY_THROWS_EXCEPTION(QuilletError, db.dm->wpAddTrain(1, QString(), db.ui.clock));
        QVERIFY_THROWS_EXCEPTION(QuilletError, db.dm->wpAddExternalTrain(1, QStringLiteral("x"),
                                                                         db.ui.clock, db.ui.clock));
    }
    QVERIFY(db.trainingRows().isEmpty());
    // The staff number has to be checked before the counter is asked, or every refusal would leave
    // a gap in the keys.
    QCOMPARE(db.counter(), 1);  // no key was spent
}

// A row the database turns down must reach the caller as an exception, and the next attempt must
// work. The second half covers a value that can be seen to be too long before the database is
// asked.
void TestData::refusedRowIsAnErrorNotSilence() {
    // Key 1 is held already, by a row another program wrote: the database refuses the insert.
    WorkingDb db(QStringLiteral(
        "insert into TRAINING (STAFFNO, IKEY, ASUBJECT) values ('1001', 1, 'Elsewhere');"));
    setTrainingGlobals();
    try {
        db.dm->wpAddTrain(1, QString(), db.ui.clock);
        // Reached only when nothing was thrown, that is when the loss of the row went unnoticed.
        QFAIL("a refused row was reported as written");
    } catch (const DbError &error) {
        QVERIFY2(!error.message().isEmpty(), "the database's message is carried");
    }
    QCOMPARE(db.trainingRows().size(), 1);
    // The connection is usable again and the key was spent before the row was refused.
    db.dm->wpAddTrain(1, QString(), db.ui.clock);
    // The refused attempt used up key 1, so the next gets 2 and no longer clashes with the row
    // already there. Had the key been handed back, every attempt would fail the same way.
    QCOMPARE(db.trainingRows().value(1).value("IKEY").toInt(), 2);

    // A course longer than its column is refused in plain words before the database is asked,
    // and no key is spent on it.
    const int counter = db.counter();
    // 50 characters over the column's limit of 100; both numbers have to appear in the message.
    gsCourse = QString(150, QLatin1Char('c'));
    try {
        db.dm->wpAddTrain(1, QString(), db.ui.clock);
        QFAIL("an over-long course was reported as written");
    } catch (const DbError &error) {
        // The DbError handler stands first to tell the two cases apart: landing here means that
        // the row got as far as the engine, which is what the length check is to prevent.
        QFAIL(qPrintable(QStringLiteral("the engine's text: ") + error.message()));
    } catch (const QuilletError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("the course (150 characters, at most "
                                                         "100)")),
                 qPrintable(error.message()));
    }
    QCOMPARE(db.trainingRows().size(), 2);
    // Unlike the clash above, this refusal leaves the counter where it was.
    QCOMPARE(db.counter(), counter);
}

// Two processes, each with a connection of its own, take keys from one database at the same time.
// Threads in one process could share state that separate workstations do not have.
void TestData::keysStayUniqueAcrossTwoProcesses() {
    QUILLET_NEEDS_SERVER();
    ScriptedUi ui;
    TestFolder folder;
    const QString db = folder.createDatabase(QStringLiteral("shared.fdb"), dbtools::Kind::Working);
    folder.writeConfig({{"database_local/Employee", onServer(db)}});

    // Enough for the two runs to overlap for a good while, so that clashes at the counter really
    // happen.
    constexpr int kPerProcess = 1000;
    QProcess first, second;
    // Both are started before either is waited for; starting and waiting in one loop would run
    // them one after the other.
    for (QProcess *p : {&first, &second})
        p->start(QStringLiteral(KEYCLIENT_PATH),
                 {folder.path(QStringLiteral("config.ini")), QString::number(kPerProcess)});
    QList<int> keys;
    for (QProcess *p : {&first, &second}) {
        QVERIFY(p->waitForFinished(120000));
        // A failed client's error output becomes the failure message, which would otherwise be
        // lost with the process.
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        for (const QByteArray &line : p->readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) keys.append(line.toInt());
    }
    // Each client prints one key a line, so a short total means that some were not delivered.
    QCOMPARE(keys.size(), 2 * kPerProcess);
    // Sorting brings equal keys next to each other, where adjacent_find can see them, and puts a 0
    // in front. 0 is what wsfGetUniqueNo gives when its attempts are used up.
    std::sort(keys.begin(), keys.end());
    QVERIFY2(keys.first() != 0, "a process ran out of attempts");
    QVERIFY2(std::adjacent_find(keys.begin(), keys.end()) == keys.end(),
             "a key was handed out twice");
    QCOMPARE(keys.first(), 1);
    // 2000 different keys running from 1 to 2000 leave no room for a gap, so no key was lost
    // between the two either.
    QCOMPARE(keys.last(), 2 * kPerProcess);
}

// A plant's first upload: many workstations make the same sequence at the same moment, and go on
// using it on their connections. None of them may be kept waiting for the others until its wait
// limit, and the sequence is there once.
void TestData::sequenceMadeByManyAtOnceKeepsNobodyWaiting() {
    // Needs a real server, as each thread acts as a workstation with its own connection to one
    // central database.
    QUILLET_NEEDS_SERVER();
    TestFolder folder;
    const QString central =
        onServer(folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Central));
    // Real pauses between the looks, as the program makes them.
    uiseam::Backend &before = uiseam::backend();
    // Taking the test's backend out lets pauses take real time. With scripted ones the threads
    // would retry with no delay, and the measured times would mean nothing.
    uiseam::setBackend(nullptr);
    const int limitBefore = waitLimitSeconds();
    // Set well above the 10 seconds allowed below, so that a workstation which sat out the limit
    // cannot be mistaken for one that was merely slow.
    setWaitLimitSeconds(20);
    // A guard and not plain code at the end, because a failed QVERIFY returns from the middle of
    // the test and the changed limit and backend would stay for the tests after it.
    const auto restore = qScopeGuard([&] {
        setWaitLimitSeconds(limitBefore);
        uiseam::setBackend(&before);
    });

    constexpr int kWorkstations = 24;
    // The race is about making the sequence, which can happen once for a name. Every round
    // therefore uses a new name and gives the clash another chance to show.
    for (int round = 1; round <= 3; ++round) {
        const QString sequence = QStringLiteral("QUILLET_RACE_%1").arg(round);
        // ready counts the threads that are connected, go releases them together, and made counts
        // those that have got through the making.
        std::atomic<int> ready{0}, made{0};
        std::atomic<bool> go{false};
        // Sized before the threads start and not changed afterwards. Each thread writes just its
        // own element, so no lock is needed.
        std::vector<qint64> tookMs(kWorkstations, -1);
        std::vector<QString> errors(kWorkstations);
        std::vector<std::thread> workstations;
        for (int w = 0; w < kWorkstations; ++w)
            workstations.emplace_back([&, w] {
                // A Qt database connection belongs to the thread that made it, so each thread
                // opens its own under a name used nowhere else in the test.
                const QString name = QStringLiteral("race%1_%2").arg(round).arg(w);
                SideConnection own(name, central);
                // Counted after connecting, so the time taken to connect is neither measured nor
                // spreads out the start.
                ++ready;
                while (!go) std::this_thread::yield();
                QElapsedTimer took;
                took.start();
                try {
                    ensureOwnSequence(name, sequence);
                    // Taken right after the sequence is there; the key loop that follows is not
                    // part of the time.
                    tookMs[size_t(w)] = took.elapsed();
                    // Keys taken from it while the others are still at it, as uploads do.
                    ++made;
                    // Goes on until the last thread has made its sequence, so that late ones meet
                    // connections already using it. The 60 seconds are a stop in case one of them
                    // hangs.
                    while (made < kWorkstations && took.elapsed() < 60000) {
                        SqlQuery key(name);
                        key.exec(
                            QStringLiteral("select gen_id(%1, 1) from rdb$database").arg(sequence));
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                } catch (const std::exception &error) {
                    // Only stored here: QVERIFY works by returning from the function it stands in
                    // and would end just this thread's lambda.
                    errors[size_t(w)] = errorText(error);
                    // A thread that failed counts as well, or the others would keep taking keys
                    // until their 60 seconds are over.
                    ++made;
                }
            });
        while (ready < kWorkstations) std::this_thread::yield();
        go = true;
        // After the joins no thread is writing any more, so the vectors can be read without a
        // lock.
        for (std::thread &w : workstations) w.join();

        for (int w = 0; w < kWorkstations; ++w) {
            // Checked before the time, as a thread that failed early still has -1 there and would
            // pass the comparison.
            QVERIFY2(errors[size_t(w)].isEmpty(), qPrintable(errors[size_t(w)]));
            // Well below the wait limit: a workstation that waited for it would have stalled.
            QVERIFY2(tookMs[size_t(w)] < 10000,
                     qPrintable(QStringLiteral("workstation %1 of round %2 waited %3 ms")
                                    .arg(w)
                                    .arg(round)
                                    .arg(tookMs[size_t(w)])));
        }
        SideConnection check(QStringLiteral("racecheck"), central);
        QSqlQuery count(check.db);
        QVERIFY(count.exec(QStringLiteral("select count(*) from rdb$generators where "
                                          "rdb$generator_name = '%1'")
                               .arg(sequence)));
        QVERIFY(count.next());
        // One row in the system table: the sequence exists, and no second one was made under the
        // same name.
        QCOMPARE(count.value(0).toInt(), 1);
    }
}

// Losing the server in the middle of work must be noticed by the next query, which throws and sets
// glOnline to false. The connection is cut from a second one, so the program's side has no
// warning.
void TestData::lostCentralConnectionTakesProgramOffline() {
    QUILLET_NEEDS_SERVER();
    WorkingDb db;
    QVERIFY(glOnline);
    const QString central =
        db.folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Central);
    // A QSqlDatabase is a handle, and copies refer to the same connection, so the name set here
    // also holds for the queries by connection name below.
    QSqlDatabase global = db.dm->dbGlobal();
    global.setDatabaseName(onServer(central));
    SqlQuery who(QString::fromLatin1(kConnGlobal));
    who.exec(QStringLiteral("select current_connection from rdb$database"));
    QVERIFY(who.next());
    // The engine's own number for this connection, which the second connection needs to pick the
    // right one to drop.
    const qint64 attachment = who.value(0).toLongLong();

    // The server drops the attachment, as a network loss or shutdown would.
    {
        SideConnection admin(QStringLiteral("admin"), onServer(central));
        // Checked apart from the drop, so that a failure to connect is not reported as a failure
        // to drop.
        QVERIFY2(admin.isOpen(), qPrintable(admin.error()));
        QVERIFY2(admin.dropAttachment(attachment), qPrintable(admin.error()));
    }

    SqlQuery after(QString::fromLatin1(kConnGlobal));
    // A trivial statement on a system table: it cannot fail for its own sake, so the error can
    // come from the lost connection alone.
    QVERIFY_THROWS_EXCEPTION(DbError, after.exec(QStringLiteral("select 1 from rdb$database")));
    QVERIFY(!glOnline);
}

// One statement for each kind. The key '1001' is already in MASTER when the test begins, which
// makes the first a clash and gives the second a row to fight over.
void TestData::engineErrorsAreToldByKind_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("changedMeanwhile");  // another program changes the row first
    QTest::addColumn<DbErrorKind>("kind");
    QTest::newRow("a key already taken")
        << "insert into MASTER (STAFFNO, SURNAME) values ('1001', 'Again')" << false
        << DbErrorKind::UniqueClash;
    QTest::newRow("a row another program changed since this transaction began")
        << "update MASTER set SURNAME = 'Mine' where STAFFNO = '1001'" << true
        << DbErrorKind::LockConflict;
    // Neither a clash nor a conflict, so the kind must be Other: running it again could not help.
    QTest::newRow("a statement the engine refuses")
        << "update NO_SUCH_TABLE set X = 1" << false << DbErrorKind::Other;
}

// The retries of the synchronisation and its lock go by these kinds: a clash or a conflict is
// tried again, anything else is not.
void TestData::engineErrorsAreToldByKind() {
    QFETCH(QString, statement);
    QFETCH(bool, changedMeanwhile);
    QFETCH(DbErrorKind, kind);
    WorkingDb db(QStringLiteral("insert into MASTER (STAFFNO, SURNAME) values ('1001', 'Was');"));
    QSqlDatabase working = openConnection(gsConnection);
    // The transaction has to be open before the other program writes. If it began afterwards it
    // would see the new row, and the update would go through without a conflict.
    beginTransaction(working, gsConnection);
    SqlQuery seen(gsConnection);
    // Fixes what this transaction has seen of the row before anyone else changes it.
    seen.exec(QStringLiteral("select SURNAME from MASTER where STAFFNO = '1001'"));
    QVERIFY(seen.next());
    if (changedMeanwhile) {
        // No transaction is begun on this connection, so its update is committed as it runs. The
        // block closes the connection before the program's own statement is tried.
        SideConnection other(QStringLiteral("other"), db.path);
        QVERIFY2(other.isOpen(), qPrintable(other.error()));
        QVERIFY(QSqlQuery(other.db).exec(
            QStringLiteral("update MASTER set SURNAME = 'Theirs' where STAFFNO = '1001'")));
    }
    try {
        SqlQuery(gsConnection).exec(statement);
        QFAIL("the engine took the statement");
    } catch (const DbError &error) {
        // Uses QVERIFY2 to print the engine's message on failure, which tells more than two
        // differing kinds would.
        QVERIFY2(error.kind() == kind, qPrintable(error.message()));
    }
    // The transaction is still open after the refused statement and is ended before the data
    // module goes away.
    rollbackTransaction(working);
}

// Both rows use a limit of two seconds and go past it; what differs is the reason for the wait.
void TestData::waitPastLimitTellsHeldRowsFromWork_data() {
    QTest::addColumn<bool>("held");
    QTest::newRow("a row held by another program") << true;
    QTest::newRow("a statement still at work past the limit") << false;
}

// The engine's monitoring tables tell a wait for a held row from a statement that is only slow:
// the first ends at the limit and says who holds the rows, the second is let finish.
void TestData::waitPastLimitTellsHeldRowsFromWork() {
    QUILLET_NEEDS_SERVER();
    QFETCH(bool, held);
    WorkingDb db;
    const QString central =
        db.folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Central);
    QSqlDatabase global = db.dm->dbGlobal();
    global.setDatabaseName(onServer(central));
    SideConnection other(QStringLiteral("other"), onServer(central));
    QVERIFY2(other.isOpen(), qPrintable(other.error()));
    // An explicit transaction, as what this connection writes has to stay uncommitted while the
    // other side runs into it.
    QVERIFY(other.db.transaction());
    QSqlQuery hold(other.db);
    QVERIFY(
        hold.exec(QStringLiteral("insert into MASTER (STAFFNO, SURNAME) values ('1001', "
                                 "'Held')")));
    // The inserted row is committed first, since the program could not see it otherwise and its
    // update would find nothing to wait for. The new transaction then updates the row and stays
    // open, which is what holds it.
    if (held) QVERIFY(other.db.commit() && other.db.transaction());
    if (held)
        QVERIFY(
            hold.exec(QStringLiteral("update MASTER set SURNAME = 'Held' where STAFFNO "
                                     "= '1001'")));
    constexpr int kLimit = 2;
    // Short, to keep the test quick, and set before the query starts, whose wait it is to govern.
    setWaitLimitSeconds(kLimit);
    QElapsedTimer timer;
    timer.start();
    try {
        SqlQuery query(QString::fromLatin1(kConnGlobal));
        if (held) {
            // Meets the row with the uncommitted update and has to end in the exception handled
            // below; getting past it is the failure.
            query.exec(QStringLiteral("update MASTER set SURNAME = 'Mine' where STAFFNO = '1001'"));
            QFAIL("the update did not stop at the held row");
        }
        // Millions of rows made and counted on the server: seconds of work, every one of them
        // fetching pages.
        query.exec(
            QStringLiteral("select count(*) from rdb$types a, rdb$types b, rdb$types c, "
                           "(select first 5 1 x from rdb$types) d"));
        QVERIFY(query.next());
        // Makes sure that the rows were really counted, so that the time taken is the statement's
        // own work.
        QVERIFY(query.value(0).toLongLong() > 1000000);
        // It ran past the limit for real, and was let finish.
        QVERIFY2(timer.elapsed() > kLimit * 1000, qPrintable(QString::number(timer.elapsed())));
    } catch (const DbError &error) {
        // Without a held row any exception is wrong, for it means that a statement still making
        // progress was broken off.
        if (!held) QFAIL(qPrintable(QStringLiteral("slow work was stopped: ") + error.message()));
        QVERIFY2(waitedPastLimit(error), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QLatin1String("another workstation or program is "
                                                        "holding the rows needed")),
                 qPrintable(error.message()));
        // Less than 6 seconds for a limit of 2: the wait ended because of the limit and not much
        // later for some other reason.
        QVERIFY(timer.elapsed() < kLimit * 1000 * 3);
    }
    // Puts back a fixed 30 seconds, not a value read beforehand.
    setWaitLimitSeconds(30);
    // Lets go of the row, or of the uncommitted insert in the other case.
    other.db.rollback();
}

// The login is looked up by user code and system code, both without regard to capitals: 'QEVWORK'
// and 'QevWork' both count, 'PayWork' does not. On success it fills the user and restriction
// globals; on failure they must keep what they had, which is why the cases run one after another
// on the same globals.
void TestData::setLoginCases() {
    WorkingDb db(QStringLiteral(
        "insert into USERS (CUSERCODE, ASYSTEM, CPASSWORD, CFIRSTNAME, CSURNAME, "
        "ARESTRICTVIEWFIELD, ARESTRICTVIEWVALUE) values ('Trainer', 'QEVWORK', 'x', 'Alex', "
        "'Morgan', '', '');"
        "insert into USERS values ('boning', 'QevWork', 'y', 'Dana', 'Kowal', 'DEPARTMENT', "
        "' \"Boning\" , Kill', '9002');"
        "insert into USERS values ('other', 'PayWork', 'z', 'Robin', 'Hale', '', '', '9003');"
        "insert into USERS values ('sly', 'QevWork', 'z', 'Sly', 'Fox', 'x) or (1=1', 'a', '1');"));

    // Unknown user and wrong system code: false, and nothing changes.
    gsUserName = QStringLiteral("before");
    // The two refusals look alike to the caller: "nobody" has no row, while "other" has one that
    // belongs to a different system.
    QVERIFY(!db.dm->wfSetLogin(QStringLiteral("nobody")));
    QVERIFY(!db.dm->wfSetLogin(QStringLiteral("other")));
    QCOMPARE(gsUserName, QStringLiteral("before"));
    QVERIFY(gsRestrictClause.isEmpty());

    QVERIFY(db.dm->wfSetLogin(QStringLiteral("TRAINER")));
    QCOMPARE(gsUserName, QStringLiteral("Alex Morgan"));
    // This user's restrict column is empty, so no clause is made and every row may be seen.
    QVERIFY(gsRestrictClause.isEmpty());
    QVERIFY(gsRestrictValue.isEmpty());

    QVERIFY(db.dm->wfSetLogin(QStringLiteral("Boning")));
    QCOMPARE(gsUserName, QStringLiteral("Dana Kowal"));
    // The value is kept as stored, blanks and quotes included; the cleaned values are in
    // gslRestrictValues.
    QCOMPARE(gsRestrictValue, QStringLiteral(" \"Boning\" , Kill"));
    // One placeholder for each value. Only the column name is spliced in, which is why it must be
    // a plain identifier. The values are split at the comma, freed of blanks and quotes and put in
    // capitals, to match the Upper() around the column.
    QCOMPARE(gsRestrictClause,
             QStringLiteral(" and Upper(DEPARTMENT) in (:restrict0, :restrict1)"));
    QCOMPARE(gslRestrictValues, QStringList({"BONING", "KILL"}));

    // A restrict column that is not a plain name is refused and changes nothing.
    QVERIFY_THROWS_EXCEPTION(QuilletError, db.dm->wfSetLogin(QStringLiteral("sly")));
    // Still the user before: the column has to be checked before the first global is changed, or
    // the name of one user would stand beside the restriction of another.
    QCOMPARE(gsUserName, QStringLiteral("Dana Kowal"));
    QCOMPARE(gslRestrictValues, QStringList({"BONING", "KILL"}));

    // An empty text still gives a list of one, empty value. The clause then has one placeholder,
    // which is valid SQL, where an empty list would give "in ()".
    QCOMPARE(splitRestrictValues(QString()), QStringList({QString()}));
}

// Runs the clause and its values against real rows and looks at which staff come back, where
// setLoginCases checks just the text. Values with quotes in them must act as plain data.
void TestData::restrictionIsBoundNotSpliced() {
    WorkingDb db(QStringLiteral(
        "insert into MASTER (STAFFNO, SURNAME, ABSCLASS, DEPARTMENT) values ('1', 'A', "
        "'Current', 'boning');"
        "insert into MASTER (STAFFNO, SURNAME, ABSCLASS, DEPARTMENT) values ('2', 'B', "
        "'Current', 'Kill');"
        "insert into MASTER (STAFFNO, SURNAME, ABSCLASS, DEPARTMENT) values ('3', 'C', "
        "'Current', 'O''Brien''s');"
        "insert into MASTER (STAFFNO, SURNAME, ABSCLASS, DEPARTMENT) values ('4', 'D', "
        "'Current', 'Packing');"));
    // Capitals do not matter on either side: 'boning' and 'Kill' are found by "Boning" and KILL.
    // The value with the or in it is compared as a name, which nobody has, and an empty value
    // finds nobody and does not lift the restriction.
    const QList<QPair<QString, QStringList>> cases = {
        {QStringLiteral("Boning"), {"1"}},
        {QStringLiteral("\"Boning\", KILL"), {"1", "2"}},
        {QStringLiteral("O'Brien's"), {"3"}},
        {QStringLiteral("x' or '1'='1"), {}},
        {QString(), {}}};
    for (const auto &[value, staff] : cases) {
        UserRecord user;
        user.restrictField = QStringLiteral("DEPARTMENT");
        user.restrictValue = value;
        // Builds gsRestrictClause and gslRestrictValues from the record; the query below needs
        // both from the same call, as the number of placeholders must match the number of values.
        applyUserToGlobals(user);
        SqlQuery query(gsConnection);
        query.prepare(QStringLiteral("select STAFFNO from MASTER where Upper(ABSCLASS) = "
                                     "Upper(:class)") +
                      gsRestrictClause + QStringLiteral(" order by STAFFNO"));
        query.bind(QStringLiteral(":class"), QStringLiteral("current"));
        // Comes after prepare, as there are no placeholders to bind to before it, and before exec.
        // It works on the Qt query inside the wrapper.
        bindRestriction(query.query());
        query.exec();
        QStringList found;
        while (query.next()) found.append(query.value(0).toString());
        // Exact lists in order, so a row too many is noticed like a missing one.
        QCOMPARE(found, staff);
    }
}

// First a copy that runs out of room, then one that fits, then one onto a name already in use.
// After each, the folder is listed to see what was left behind.
void TestData::recordFiledWholeOrNotAtAll() {
    TestFolder folder;
    const QString source = folder.path("certificate.pdf");
    QFile in(source);
    QVERIFY(in.open(QIODevice::WriteOnly));
    // 5000 bytes against the limit of 1000 set below, so the write breaks off after it has begun
    // and not at the opening of the file.
    in.write(QByteArray(5000, 'p'));
    in.close();
    QDir().mkpath(folder.path("save/1001"));
    const QString record = folder.path("save/1001/1.pdf");

    // A disk that takes only part of it (a file size limit binds root too).
    QString said;
    {
        // Holds inside this block; the copy that is meant to succeed comes after it has ended.
        const FileSizeLimit limit(1000);
        QVERIFY(limit.isSet());
        try {
            fileRecordCopy(source, record);
        } catch (const QuilletError &error) {
            said = error.message();
        }
    }
    QVERIFY2(said.contains(QStringLiteral("could not be filed")), qPrintable(said));
    // Hidden files are listed too, so a partial copy under a temporary name would be found as well
    // as one under the record's own name.
    QCOMPARE(QDir(folder.path("save/1001")).entryList(QDir::Files | QDir::Hidden), QStringList());

    // Whole when it can be, and never over an existing record.
    fileRecordCopy(source, record);
    QFile out(record);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // The failed attempt must not stand in the way of this one, and all 5000 bytes have to arrive.
    QCOMPARE(out.readAll(), QByteArray(5000, 'p'));
    // The source is the same file, so even an identical record is not written a second time.
    QVERIFY_THROWS_EXCEPTION(QuilletError, fileRecordCopy(source, record));
    QCOMPARE(QDir(folder.path("save/1001")).entryList(QDir::Files | QDir::Hidden),
             QStringList({"1.pdf"}));
}

// Whether the share takes hard links or not, a copy never lands over a file another copy filed
// under that name, and what is filed is whole.
void TestData::copyNeverReplacesAFile_data() {
    // Chooses between the two ways of filing; the expectations are the same for both.
    QTest::addColumn<bool>("withoutLinks");
    QTest::newRow("with hard links") << false;
    QTest::newRow("share without hard links") << true;
}

void TestData::copyNeverReplacesAFile() {
    QFETCH(bool, withoutLinks);
    TestFolder folder;
    // Names no connection that exists, so the copies have to manage without a working database.
    gsConnection = QStringLiteral("no working database here");
    fileWithoutLinksForTesting(withoutLinks);
    // The switch is global to the program. The destructor turns it off on every way out, a failed
    // check included, so later tests file normally again.
    struct Reset {
        ~Reset() { fileWithoutLinksForTesting(false); }
    } reset;
    const QString target = folder.path(QStringLiteral("share/1001/1.pdf"));
    QVERIFY(QDir().mkpath(folder.path(QStringLiteral("share/1001"))));
    constexpr int kCopies = 8;
    QStringList sources;
    // Each source is 256 KiB of a single letter, 'a' to 'h'. Large files keep the copies busy long
    // enough to overlap, and a mixture of two would show as a second letter.
    for (int i = 0; i < kCopies; ++i) {
        sources.append(folder.path(QStringLiteral("source%1.pdf").arg(i)));
        QFile file(sources.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(256 * 1024, char('a' + i)));  // each its own bytes
    }
    // All at once, to one name.
    std::vector<CopyResult> results(kCopies);
    std::vector<std::thread> copies;
    // Each thread writes to its own place in results, which has its full size already, so the
    // threads need no lock. i is captured by value, as the loop goes on changing it.
    for (int i = 0; i < kCopies; ++i)
        copies.emplace_back(
            [&, i] { results[size_t(i)] = copyWithoutReplacing(sources[i], target, nullptr); });
    // All copies must be done before results and the folder are looked at.
    for (std::thread &copy : copies) copy.join();
    int filed = 0, taken = 0, winner = -1;
    for (int i = 0; i < kCopies; ++i) {
        // Counts the two expected outcomes separately. A copy that ended in any other way is in
        // neither count, and the sums below would not reach 8.
        if (results[size_t(i)] == CopyResult::Filed) {
            ++filed;
            winner = i;
        }
        taken += results[size_t(i)] == CopyResult::Taken ? 1 : 0;
    }
    // Exactly one wins the name and the other seven are told that it is taken. This check comes
    // before winner is used, which would still be -1 if none had been filed.
    QCOMPARE(filed, 1);
    QCOMPARE(taken, kCopies - 1);
    QFile result(target);
    QVERIFY(result.open(QIODevice::ReadOnly));
    // The file must hold the bytes of the very copy that was told it had been filed, from start to
    // end.
    QCOMPARE(result.readAll(), QByteArray(256 * 1024, char('a' + winner)));
    // Nothing but the record is left beside it.
    QCOMPARE(QDir(folder.path(QStringLiteral("share/1001"))).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("1.pdf")}));
}

// Makes a QCoreApplication, so these tests need no display; the program's messages go to the
// scripted user interface instead of a window.
QTEST_GUILESS_MAIN(TestData)
#include "tst_data.moc"
