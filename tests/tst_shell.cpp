// Start-up and run modes.
#include <QApplication>
#include <QTimer>
#include <QtTest>

#include "app/flogin.h"
#include "app/startup.h"
#include "app/uglobal.h"
#include "data/dMain.h"
#include "scriptedui.h"
#include "testfolder.h"

class TestShell : public QObject {
    Q_OBJECT
private slots:
    void runModeByFirstArgument_data();
    void runModeByFirstArgument();
    void unreachableDatabaseShowsOneMessageThenLogin();
    void unattendedRunSetsUserContextWithoutWindows();
};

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
    QCOMPARE(int(runModeFor(argument)), mode);
}

void TestShell::unreachableDatabaseShowsOneMessageThenLogin() {
    ScriptedUi ui;
    TestFolder folder;
    folder.writeConfig({{"database_local/Employee", "127.0.0.1/3999:/nowhere/train.fdb"}});
    bool loginShown = false;
    // Close the login dialog as soon as the loop runs; the program then ends.
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *login = qobject_cast<TfrmLogin *>(w); login && login->isVisible()) {
                loginShown = true;
                login->cmdCancelClick();
            }
    });
    const int result = Startup({QStringLiteral("quillet")}).run();
    QCOMPARE(result, 0);
    QVERIFY(loginShown);
    QCOMPARE(ui.messages.size(), 1);
    QVERIFY(!ui.messages[0].text.isEmpty());
    QVERIFY(!glOnline);
    QCOMPARE(gsIniFile, folder.path(QStringLiteral("config.ini")));
    QVERIFY(dmMain == nullptr);  // freed at exit
}

void TestShell::unattendedRunSetsUserContextWithoutWindows() {
    ScriptedUi ui;
    TestFolder folder;
    const QString db = folder.createWorkingDatabase();
    dbtools::runSql(db, QStringLiteral("insert into USERS values ('boning', 'QevWork', 'y', "
                                       "'Dana', 'Kowal', 'DEPARTMENT', 'Boning', '9002');"));
    const int result =
        Startup({QStringLiteral("quillet"), QStringLiteral("-email"), QStringLiteral("boning")})
            .run();
    QCOMPARE(result, 0);
    QVERIFY(ui.messages.isEmpty());
    QCOMPARE(gsUserName, QStringLiteral("Dana Kowal"));
    QCOMPARE(gsExpireFile, folder.path(QStringLiteral("expire.csv")));
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
