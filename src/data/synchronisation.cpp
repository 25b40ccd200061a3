#include "data/synchronisation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>
#include <QTemporaryFile>
#include <QThread>

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <cerrno>
#endif

#include "app/errors.h"
#include "app/inifile.h"
#include "app/progresssink.h"
#include "app/uglobal.h"
#include "app/uiseam.h"
#include "data/dMain.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/trainingwriter.h"

namespace offline {
namespace {

const QString kAdded = QStringLiteral("Added");
constexpr int kCentralAttempts = 12;

QString central() {
    return QString::fromLatin1(kConnGlobal);
}

QString recordPath(const QString &saveFolder, const QString &staffNo, qint64 number) {
    return QDir(QDir(saveFolder).filePath(staffNo))
        .filePath(QString::number(number) + QStringLiteral(".pdf"));
}

bool sameBytes(const QString &a, const QString &b) {
    QFile left(a), right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly)) return false;
    if (left.size() != right.size()) return false;
    while (!left.atEnd())
        if (left.read(1 << 20) != right.read(1 << 20)) return false;
    return true;
}

enum class Filing { Filed, Taken, Failed };

// Copies source to target under a temporary name in the target's folder and gives it the
// target's name only when complete, never over an existing file: a reader sees the whole file
// or none, and two workstations filing the same number cannot both win.
Filing fileWithoutReplacing(const QString &source, const QString &target) {
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) return Filing::Failed;
    QTemporaryFile part(target + QStringLiteral(".XXXXXX.part"));
    if (!part.open()) return Filing::Failed;
    while (!input.atEnd()) {
        const QByteArray chunk = input.read(1 << 20);
        if (chunk.isEmpty() && input.error() != QFileDevice::NoError) return Filing::Failed;
        if (part.write(chunk) != chunk.size()) return Filing::Failed;
    }
    if (!part.flush() || part.size() != input.size()) return Filing::Failed;
    if (QFileInfo::exists(target)) return Filing::Taken;
#ifdef Q_OS_UNIX
    // A hard link fails when the name is taken, in one step; shares without links fall back.
    const QByteArray from = QFile::encodeName(part.fileName()), to = QFile::encodeName(target);
    if (::link(from.constData(), to.constData()) == 0) return Filing::Filed;
    if (errno == EEXIST) return Filing::Taken;
#endif
    part.setAutoRemove(false);
    part.close();
    if (QFile::rename(part.fileName(), target)) return Filing::Filed;
    QFile::remove(part.fileName());
    return QFileInfo::exists(target) ? Filing::Taken : Filing::Failed;
}

// ---- the upload ledger ----

void ensureUploadTable() {
    SqlQuery exists(gsConnection);
    exists.prepare(QStringLiteral("select 1 from rdb$relations where rdb$relation_name = :name"));
    exists.bind(QStringLiteral(":name"), QString::fromLatin1(kUploadTable));
    exists.exec();
    if (exists.next()) return;
    SqlQuery create(gsConnection);
    create.exec(QStringLiteral("create table %1 (STAFFNO varchar(15) not null, "
                               "LOCALKEY integer not null, SAVEFILE integer, CENTRALKEY integer, "
                               "primary key (STAFFNO, LOCALKEY))")
                    .arg(QLatin1String(kUploadTable)));
}

struct LedgerEntry {
    bool known = false;
    QVariant saveFile;
    QVariant centralKey;
};

LedgerEntry readLedger(const QString &staffNo, const QVariant &localKey) {
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral("select SAVEFILE, CENTRALKEY from %1 where STAFFNO = :staff and "
                                 "LOCALKEY = :key")
                      .arg(QLatin1String(kUploadTable)));
    query.bind(QStringLiteral(":staff"), staffNo);
    query.bind(QStringLiteral(":key"), localKey);
    query.exec();
    LedgerEntry entry;
    if (!query.next()) return entry;
    entry.known = true;
    entry.saveFile = query.value(0);
    entry.centralKey = query.value(1);
    return entry;
}

// Committed at once: the ledger must hold what was done before the next step is taken.
void writeLedger(const QString &staffNo, const QVariant &localKey, const QVariant &saveFile,
                 const QVariant &centralKey) {
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral("update or insert into %1 (STAFFNO, LOCALKEY, SAVEFILE, "
                                 "CENTRALKEY) values (:staff, :key, :file, :central) "
                                 "matching (STAFFNO, LOCALKEY)")
                      .arg(QLatin1String(kUploadTable)));
    query.bind(QStringLiteral(":staff"), staffNo);
    query.bind(QStringLiteral(":key"), localKey);
    query.bind(QStringLiteral(":file"), saveFile);
    query.bind(QStringLiteral(":central"), centralKey);
    query.exec();
}

// ---- the central side ----

// The key of the central row of this employee filed as record number n, if there is one.
QVariant centralRowFiledAs(const QString &staffNo, qint64 number) {
    SqlQuery query(central());
    query.prepare(
        QStringLiteral("select IKEY from TRAINING where STAFFNO = :staff and "
                       "ILEVEL = :level"));
    query.bind(QStringLiteral(":staff"), staffNo);
    query.bind(QStringLiteral(":level"), number);
    query.exec();
    return query.next() ? query.value(0) : QVariant();
}

// Inserts the central row of one training filed as record number n and returns its key, or
// the key of the row already there. Exactly once: a training is known on the central side by
// its staff number and record number, since the number was taken by filing its record file
// there; so a row that went up before a failure is found instead of sent again.
//
// The key is taken inside the row's own transaction, after locking one row that every
// workstation locks first (the central training row with the lowest key, or, while there is
// none, the first employee): two synchronisations at once take their keys one after the other.
// A conflict with another workstation ends the attempt; the next attempt starts afresh.
qint64 insertCentralRow(const QSqlRecord &local, qint64 number) {
    const QString staffNo = local.value(QStringLiteral("STAFFNO")).toString();
    QSqlDatabase db = openConnection(central());
    for (int attempt = 1;; ++attempt) {
        if (!db.transaction()) throwDbError(db.lastError(), central());
        try {
            const QVariant existing = centralRowFiledAs(staffNo, number);
            if (existing.isValid()) {
                db.commit();
                return existing.toLongLong();
            }
            SqlQuery lock(central());
            lock.exec(QStringLiteral("select first 1 IKEY from TRAINING order by IKEY with lock"));
            if (!lock.next())
                lock.exec(QStringLiteral(
                    "select first 1 STAFFNO from MASTER order by STAFFNO with lock"));
            SqlQuery highest(central());
            highest.exec(QStringLiteral("select max(IKEY) from TRAINING"));
            const qint64 key = highest.next() ? highest.value(0).toLongLong() + 1 : 1;

            const QStringList &columns = trainingColumns();
            QStringList places;
            for (const QString &column : columns) places.append(QLatin1Char(':') + column);
            SqlQuery insert(central());
            insert.prepare(
                QStringLiteral("insert into TRAINING (%1) values (%2)")
                    .arg(columns.join(QStringLiteral(", ")), places.join(QStringLiteral(", "))));
            for (const QString &column : columns) {
                QVariant value = local.value(column);
                if (column == QLatin1String("IKEY")) value = key;
                if (column == QLatin1String("PROVIDER")) value = QString();
                if (column == QLatin1String("ILEVEL")) value = number;
                insert.bind(QLatin1Char(':') + column, value);
            }
            insert.exec();
            if (!db.commit()) throwDbError(db.lastError(), central());
            return key;
        } catch (const DbError &) {
            db.rollback();
            if (!glOnline || attempt >= kCentralAttempts) throw;
            QThread::msleep(20 * attempt);  // another workstation holds the key; try again
        }
    }
}

QStringList columnsOf(const QString &connection, const QString &table) {
    SqlQuery query(connection);
    query.exec(QStringLiteral("select * from %1 where 1 = 0").arg(table));
    const QSqlRecord record = query.query().record();
    QStringList names;
    for (int i = 0; i < record.count(); ++i) names.append(record.fieldName(i).toUpper());
    return names;
}

}  // namespace

void readFolderSettings() {
    const IniFile ini(gsIniFile);
    const QString folder = programFolder();
    gsPdfDir = ini.readString(QStringLiteral("pdf"), QStringLiteral("dir"),
                              folder + QStringLiteral("/pdf/"));
    gsGlobalPath = ini.readString(QStringLiteral("path"), QStringLiteral("global"), folder);
    gsSaveDir = ini.readString(QStringLiteral("pdf"), QStringLiteral("savedir"),
                               folder + QStringLiteral("/pdfsave"));
    gsGlobalSaveDir = ini.readString(QStringLiteral("pdf"), QStringLiteral("globalsavedir"),
                                     folder + QStringLiteral("/pdfsave"));
    QDir().mkpath(gsPdfDir);
}

void connectCentral(const QString &settingKey) {
    QSqlDatabase db = QSqlDatabase::database(central(), false);
    db.close();
    db.setDatabaseName(IniFile::read(gsIniFile, QStringLiteral("database_global"), settingKey));
    openConnection(central());
}

void closeCentral() {
    QSqlDatabase db = QSqlDatabase::database(central(), false);
    if (!db.isOpen()) return;
    db.rollback();
    db.close();
}

bool uploadTrainings(const std::function<std::unique_ptr<ProgressSink>()> &progress) {
    ensureUploadTable();
    const QStringList &columns = trainingColumns();
    SqlQuery marked(gsConnection);
    marked.prepare(QStringLiteral("select %1 from TRAINING where PROVIDER = :added "
                                  "order by STAFFNO, IKEY")
                       .arg(columns.join(QStringLiteral(", "))));
    marked.bind(QStringLiteral(":added"), kAdded);
    marked.exec();
    QList<QSqlRecord> rows;
    while (marked.next()) rows.append(marked.query().record());
    if (rows.isEmpty()) return true;

    std::unique_ptr<ProgressSink> dialog = progress();
    dialog->begin(QStringLiteral("uploading records: training"), int(rows.size()));
    for (const QSqlRecord &row : rows) {
        const QString staffNo = row.value(QStringLiteral("STAFFNO")).toString();
        const QVariant localKey = row.value(QStringLiteral("IKEY"));
        const LedgerEntry ledger = readLedger(staffNo, localKey);
        if (ledger.centralKey.isValid() && !ledger.centralKey.isNull()) {
            dialog->step();
            continue;  // up already; the refresh replaces it
        }
        const qint64 level = row.value(QStringLiteral("ILEVEL")).toLongLong();
        const QString source = recordPath(gsSaveDir, staffNo, level);
        QDir().mkpath(QDir(gsGlobalSaveDir).filePath(staffNo));

        // The record file first, under a number of its own; the ledger learns the number
        // before the copy, so that a copy cut short is found again and not made twice.
        qint64 number = -1;
        if (ledger.saveFile.isValid() && !ledger.saveFile.isNull()) {
            const qint64 noted = ledger.saveFile.toLongLong();
            const QString target = recordPath(gsGlobalSaveDir, staffNo, noted);
            if (QFileInfo::exists(target) ? sameBytes(source, target)
                                          : fileWithoutReplacing(source, target) == Filing::Filed)
                number = noted;
        }
        for (qint64 candidate = level; number < 0; ++candidate) {
            const QString target = recordPath(gsGlobalSaveDir, staffNo, candidate);
            if (QFileInfo::exists(target) || centralRowFiledAs(staffNo, candidate).isValid())
                continue;
            writeLedger(staffNo, localKey, candidate, QVariant());
            const Filing filed = fileWithoutReplacing(source, target);
            if (filed == Filing::Taken) continue;  // another workstation was quicker
            if (filed == Filing::Failed) {
                uiseam::showMessage(QStringLiteral("Unable to synch, please check your wi-fi "
                                                   "connection"),
                                    QStringLiteral("Training"));
                return false;
            }
            number = candidate;
        }
        const qint64 key = insertCentralRow(row, number);
        writeLedger(staffNo, localKey, number, key);
        dialog->step();
    }
    return true;
}

void replaceTables(const QStringList &tables, ProgressSink &progress) {
    QSqlDatabase working = openConnection(gsConnection);
    ensureUploadTable();
    if (!working.transaction()) throwDbError(working.lastError(), gsConnection);
    try {
        for (const QString &name : tables) {
            const QString table =
                requireIdentifier(name, QStringLiteral("The table to copy")).toUpper();
            const bool trainings = table == QLatin1String("TRAINING");

            // Trainings made here that are not up yet stay, whatever the central side holds.
            QList<QSqlRecord> kept;
            if (trainings) {
                SqlQuery pending(gsConnection);
                pending.prepare(
                    QStringLiteral("select t.* from TRAINING t where t.PROVIDER = :added and "
                                   "not exists (select 1 from %1 u where u.STAFFNO = t.STAFFNO "
                                   "and u.LOCALKEY = t.IKEY and u.CENTRALKEY is not null)")
                        .arg(QLatin1String(kUploadTable)));
                pending.bind(QStringLiteral(":added"), kAdded);
                pending.exec();
                while (pending.next()) kept.append(pending.query().record());
            }

            SqlQuery count(central());
            count.exec(QStringLiteral("select count(staffno) from %1").arg(table));
            progress.begin(QStringLiteral("Getting records:") + name,
                           count.next() ? count.value(0).toInt() : 0);

            SqlQuery clear(gsConnection);
            clear.exec(QStringLiteral("delete from %1").arg(table));

            // The columns both sides have, matched by name; the central rows streamed through
            // one prepared statement.
            const QStringList localColumns = columnsOf(gsConnection, table);
            SqlQuery rows(central());
            rows.query().setForwardOnly(true);
            rows.exec(QStringLiteral("select * from %1").arg(table));
            const QSqlRecord shape = rows.query().record();
            QStringList names;
            QList<int> from;
            for (int i = 0; i < shape.count(); ++i)
                if (localColumns.contains(shape.fieldName(i).toUpper())) {
                    names.append(shape.fieldName(i));
                    from.append(i);
                }
            QStringList places;
            for (int i = 0; i < names.size(); ++i) places.append(QStringLiteral("?"));
            SqlQuery insert(gsConnection);
            insert.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                               .arg(table, names.join(QStringLiteral(", ")),
                                    places.join(QStringLiteral(", "))));
            while (rows.next()) {
                for (int i = 0; i < from.size(); ++i)
                    insert.query().bindValue(i, rows.value(from[i]));
                insert.exec();
                progress.step();
            }
            if (!trainings) continue;

            // Pending rows back, under a key of their own where the central rows took theirs.
            SqlQuery highest(gsConnection);
            highest.exec(QStringLiteral("select max(IKEY) from TRAINING"));
            qint64 nextKey = highest.next() ? highest.value(0).toLongLong() + 1 : 1;
            for (const QSqlRecord &row : kept) {
                const QString staffNo = row.value(QStringLiteral("STAFFNO")).toString();
                const QVariant oldKey = row.value(QStringLiteral("IKEY"));
                SqlQuery taken(gsConnection);
                taken.prepare(
                    QStringLiteral("select 1 from TRAINING where STAFFNO = :staff and "
                                   "IKEY = :key"));
                taken.bind(QStringLiteral(":staff"), staffNo);
                taken.bind(QStringLiteral(":key"), oldKey);
                taken.exec();
                const QVariant key = taken.next() ? QVariant(nextKey++) : oldKey;
                const QStringList &columns = trainingColumns();
                QStringList marks;
                for (int i = 0; i < columns.size(); ++i) marks.append(QStringLiteral("?"));
                SqlQuery back(gsConnection);
                back.prepare(
                    QStringLiteral("insert into TRAINING (%1) values (%2)")
                        .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
                for (int i = 0; i < columns.size(); ++i)
                    back.query().bindValue(
                        i, columns[i] == QLatin1String("IKEY") ? key : row.value(columns[i]));
                back.exec();
                if (key != oldKey) {
                    SqlQuery moved(gsConnection);
                    moved.prepare(QStringLiteral("update %1 set LOCALKEY = :key where STAFFNO = "
                                                 ":staff and LOCALKEY = :old")
                                      .arg(QLatin1String(kUploadTable)));
                    moved.bind(QStringLiteral(":key"), key);
                    moved.bind(QStringLiteral(":staff"), staffNo);
                    moved.bind(QStringLiteral(":old"), oldKey);
                    moved.exec();
                }
            }
            // The uploaded rows are now central rows; their ledger lines are done.
            SqlQuery done(gsConnection);
            done.exec(QStringLiteral("delete from %1 where CENTRALKEY is not null")
                          .arg(QLatin1String(kUploadTable)));
            // New trainings must not take a key that a central row of the same employee holds.
            SqlQuery counter(gsConnection);
            counter.prepare(
                QStringLiteral("update SYSNO set IUNIQUE = :next where IUNIQUE < :next"));
            counter.bind(QStringLiteral(":next"), nextKey);
            counter.exec();
        }
        if (!working.commit()) throwDbError(working.lastError(), gsConnection);
    } catch (...) {
        working.rollback();
        throw;
    }
}

void copyNewDocuments(ProgressSink &progress) {
    progress.begin(QStringLiteral("Getting Files"), 1000);
    const QDir shared(gsGlobalPath);
    for (const QFileInfo &entry :
         shared.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!entry.isDir()) {
            const QString target = QDir(gsPdfDir).filePath(entry.fileName());
            // A document already here stays as it is; a failed copy is passed over.
            if (!QFileInfo::exists(target)) fileWithoutReplacing(entry.filePath(), target);
        }
        progress.step();
    }
}

}  // namespace offline
