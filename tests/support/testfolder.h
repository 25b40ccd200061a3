#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include "dbtools/dbcreate.h"

// A temporary program folder for one test: becomes the program folder, holds config.ini and
// fresh databases made from db/. Resets the globals on creation and destruction.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();

    QString path(const QString &name = QString()) const;

    // Writes config.ini: keys given as "section/key" -> value.
    void writeConfig(const QMap<QString, QString> &settings) const;

    // A fresh database of that kind at path(name), copied from a template made once per run.
    QString createDatabase(const QString &name, dbtools::Kind kind) const;

    // A working database set up as "database_local"/"Employee" in config.ini (with extra
    // settings), opened by a new data module through DataModuleCreate.
    QString createWorkingDatabase(const QString &name = QStringLiteral("train.fdb")) const;

private:
    QTemporaryDir m_dir;
};

// Address of the Firebird server the test script started, as Firebird takes it before a path
// ("127.0.0.1/40123"), or empty when the tests run without one; tests that need a server skip
// then.
QString testServerHost();
// That address's host and port apart, for tests that talk to the port themselves.
QString testServerHostName();
quint16 testServerPort();
// True when the test script promised a server (QUILLET_TEST_SERVER) but none answers: a test
// that needs it must fail then, not skip.
bool testServerMissing();
// A database path as the server must be given it: host:path.
QString onServer(const QString &path);

// Opens a test that needs the server: the test fails when the test script promised a server but
// none answers, and is skipped when the tests run without one.
#define QUILLET_NEEDS_SERVER()                                                              \
    do {                                                                                    \
        QVERIFY2(!testServerMissing(), "QUILLET_TEST_SERVER is set but no server answers"); \
        if (testServerHost().isEmpty())                                                     \
            QSKIP("no Firebird server reachable (scripts/test starts one)");                \
    } while (false)
