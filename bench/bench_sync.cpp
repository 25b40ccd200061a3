// The refresh of the working TRAINING table from a central one of 120,000 rows on the Firebird
// server (QUILLET_TEST_SERVER, as the tests find it), against the row-by-row copy with a commit
// per row, timed in the same run on the first 12,000 rows and scaled. Also the program's
// memory growth during the refresh: rows are streamed, not held.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "app/inifile.h"
#include "app/progresssink.h"
#include "app/timezone.h"
#include "app/uglobal.h"
#include "data/dMain.h"
#include "data/sqlrun.h"
#include "data/synchronisation.h"
#include "dbtools/dbcreate.h"

namespace {

constexpr int kRows = 120000;
constexpr int kBaselineRows = 12000;

void fillCentral(const QString &path) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("fill"));
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    if (!db.open()) throw std::runtime_error(db.lastError().text().toStdString());
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "insert into TRAINING (STAFFNO, IKEY, DDATE, ACOURSE, ASUBJECT, ALOCATION, NDURATION, "
        "ASSESSMENT, MNOTES, EXPIRYDATE, ACOURSETYPE, ILEVEL, USERDEF1, USERDEF2) "
        "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    QRandomGenerator random(7);
    for (int i = 0; i < kRows; ++i) {
        const QDateTime date(QDate(2022, 1, 1).addDays(random.bounded(1500)), QTime(9, 30));
        insert.addBindValue(QString::number(10000 + random.bounded(2000)));
        insert.addBindValue(i + 1);
        insert.addBindValue(date);
        insert.addBindValue(QStringLiteral("Procedure %1 of the boning hall").arg(i % 60));
        insert.addBindValue(QStringLiteral("Procedure %1 of the boning hall").arg(i % 60));
        insert.addBindValue(QStringLiteral("Plant 2"));
        insert.addBindValue(30 + random.bounded(90));
        insert.addBindValue(QStringLiteral("Yes"));
        insert.addBindValue(
            QStringLiteral("Signed on the floor; the trainer read the procedure "
                           "aloud and the employee showed each step."));
        insert.addBindValue(date.addDays(730));
        insert.addBindValue(QStringLiteral("Training"));
        insert.addBindValue(1 + random.bounded(40));
        insert.addBindValue(QStringLiteral("Alex Morgan"));
        insert.addBindValue(QString());
        if (!insert.exec()) throw std::runtime_error(insert.lastError().text().toStdString());
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

// Resident memory now and at its highest since the last reset, in kB (Linux).
qint64 statusKb(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ')[0].toLongLong();
    return -1;
}
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

class Quiet final : public ProgressSink {
public:
    void begin(const QString &, int) override {}
    void step(const QString &) override {}
};

}  // namespace

int main(int argc, char *argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    loadTimeZoneOnce();
    QApplication app(argc, argv);
    const QString host = qEnvironmentVariable("QUILLET_TEST_SERVER");
    if (host.isEmpty()) {
        std::printf("QUILLET_TEST_SERVER names no Firebird server (scripts/bench starts one)\n");
        std::printf("target: refresh at least 10x faster than row by row: NOT met\n");
        return 1;
    }
    QTemporaryDir folder;
    setProgramFolder(folder.path());
    const QString centralPath = folder.filePath(QStringLiteral("central.fdb"));
    const QString workingPath = folder.filePath(QStringLiteral("train.fdb"));
    std::printf("Making a central TRAINING table of %d rows...\n", kRows);
    std::fflush(stdout);
    dbtools::createDatabase(centralPath, dbtools::Kind::Central);
    fillCentral(centralPath);
    QFile::setPermissions(centralPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::WriteGroup | QFile::ReadOther |
                                           QFile::WriteOther);
    dbtools::createDatabase(workingPath, dbtools::Kind::Working);
    gsIniFile = folder.filePath(QStringLiteral("config.ini"));
    IniFile config(gsIniFile);
    config.writeString(QStringLiteral("database_local"), QStringLiteral("Employee"), workingPath);
    config.writeString(QStringLiteral("database_global"), QStringLiteral("Employee"),
                       host + QLatin1Char(':') + centralPath);
    config.save();
    TdmMain dataModule;
    dataModule.DataModuleCreate();
    offline::connectCentral(QStringLiteral("Employee"));

    // Baseline: each central row appended and committed on its own, as table components post.
    QElapsedTimer timer;
    timer.start();
    {
        SqlQuery rows(QString::fromLatin1(kConnGlobal));
        rows.query().setForwardOnly(true);
        rows.exec(QStringLiteral("select first %1 * from TRAINING").arg(kBaselineRows));
        const QSqlRecord shape = rows.query().record();
        QStringList names, marks;
        for (int i = 0; i < shape.count(); ++i) {
            names.append(shape.fieldName(i));
            marks.append(QStringLiteral("?"));
        }
        SqlQuery clear(gsConnection);
        clear.exec(QStringLiteral("delete from TRAINING"));
        // Prepared once, as a table component keeps its statement; without a transaction of
        // its own, every insert is committed as it runs.
        SqlQuery insert(gsConnection);
        insert.prepare(
            QStringLiteral("insert into TRAINING (%1) values (%2)")
                .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        while (rows.next()) {
            for (int i = 0; i < shape.count(); ++i) insert.query().bindValue(i, rows.value(i));
            insert.exec();
        }
    }
    const double baselineMs = timer.nsecsElapsed() / 1e6 * (double(kRows) / kBaselineRows);

    // The refresh as the program makes it.
    const qint64 before = statusKb("VmRSS:");
    resetPeakMemory();
    Quiet quiet;
    timer.restart();
    offline::replaceTables({QStringLiteral("training")}, quiet);
    const double refreshMs = timer.nsecsElapsed() / 1e6;
    const qint64 growthKb = statusKb("VmHWM:") - before;
    offline::closeCentral();

    SqlQuery count(gsConnection);
    count.exec(QStringLiteral("select count(*) from TRAINING"));
    const int copied = count.next() ? count.value(0).toInt() : -1;

    const double speedup = baselineMs / refreshMs;
    std::printf("refresh of %d rows (one transaction, streamed): %9.1f ms\n", copied, refreshMs);
    std::printf("row by row with a commit each, first %d rows timed and scaled to %d: %9.1f ms\n",
                kBaselineRows, kRows, baselineMs);
    std::printf("memory growth during the refresh: %.1f MB\n", growthKb / 1024.0);
    std::printf("target: all %d rows copied: %s\n", kRows, copied == kRows ? "met" : "NOT met");
    std::printf("target: at least 10x faster than row by row: %.1fx %s\n", speedup,
                speedup >= 10 ? "met" : "NOT met");
    std::printf("target: memory grows by less than 64 MB: %s\n",
                growthKb >= 0 && growthKb < 64 * 1024 ? "met" : "NOT met");
    return copied == kRows && speedup >= 10 && growthKb >= 0 && growthKb < 64 * 1024 ? 0 : 1;
}
