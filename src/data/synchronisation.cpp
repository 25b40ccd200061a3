#include "data/synchronisation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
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

enum class Comparison { Same, Different, Unreadable };

Comparison compareFiles(const QString &a, const QString &b) {
    QFile left(a), right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly))
        return Comparison::Unreadable;
    if (left.size() != right.size()) return Comparison::Different;
    while (!left.atEnd()) {
        const QByteArray x = left.read(1 << 20), y = right.read(1 << 20);
        if (left.error() != QFileDevice::NoError || right.error() != QFileDevice::NoError)
            return Comparison::Unreadable;
        if (x != y) return Comparison::Different;
    }
    return Comparison::Same;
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
#ifdef Q_OS_UNIX
    ::fsync(part.handle());  // on disk before its name, and the central row, point at it
#endif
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

// What tells one training from another on the central side besides its number.
const QStringList kIdentity = {QStringLiteral("DDATE"), QStringLiteral("ACOURSE"),
                               QStringLiteral("ACOURSETYPE"), QStringLiteral("USERDEF1")};

struct FiledRow {
    bool any = false;  // a central row of the employee holds the number
    QVariant ourKey;   // its key when it is this training
};

// The central row of this employee filed as record number n, if there is one, and whether it
// is this training (same date, course, type and trainer).
FiledRow centralRowFiledAs(const QString &staffNo, qint64 number,
                           const QSqlRecord *training = nullptr) {
    SqlQuery query(central());
    query.prepare(QStringLiteral("select IKEY, %1 from TRAINING where STAFFNO = :staff and "
                                 "ILEVEL = :level")
                      .arg(kIdentity.join(QStringLiteral(", "))));
    query.bind(QStringLiteral(":staff"), staffNo);
    query.bind(QStringLiteral(":level"), number);
    query.exec();
    FiledRow found;
    while (query.next()) {
        found.any = true;
        if (!training) continue;
        bool same = true;
        for (int i = 0; i < kIdentity.size(); ++i)
            same &= query.value(i + 1).toString().trimmed() ==
                    training->value(kIdentity[i]).toString().trimmed();
        if (same) found.ourKey = query.value(0);
    }
    return found;
}

// A failed start or commit of a central transaction: a lost connection takes the program
// offline, as a failed statement does.
[[noreturn]] void centralFailed(const QSqlDatabase &db) {
    if (isConnectionLoss(db.lastError()) && dmMain) dmMain->dbGlobalLost();
    throwDbError(db.lastError(), central());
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
        if (!db.transaction()) centralFailed(db);
        try {
            const FiledRow existing = centralRowFiledAs(staffNo, number, &local);
            if (existing.ourKey.isValid()) {
                if (!db.commit()) centralFailed(db);
                return existing.ourKey.toLongLong();
            }
            if (existing.any)
                throw QuilletError(QStringLiteral("The record number %1 of employee %2 was taken "
                                                  "on the central side by another training; the "
                                                  "synchronisation stopped.")
                                       .arg(number)
                                       .arg(staffNo));
            // A row is locked only when it is fetched.
            SqlQuery lock(central());
            lock.exec(QStringLiteral(
                "select first 1 IKEY from TRAINING order by IKEY, STAFFNO with lock"));
            if (!lock.next()) {
                lock.exec(QStringLiteral(
                    "select first 1 STAFFNO from MASTER order by STAFFNO with lock"));
                lock.next();
            }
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
                if (column == QLatin1String("PROVIDER")) value = QStringLiteral("");  // up: empty
                if (column == QLatin1String("ILEVEL")) value = number;
                insert.bind(QLatin1Char(':') + column, value);
            }
            insert.exec();
            if (!db.commit()) centralFailed(db);
            return key;
        } catch (const DbError &error) {
            db.rollback();
            // A lost connection ends the upload; a conflict with another workstation is tried
            // again.
            if (error.nativeCode() == QLatin1String("-902") || attempt >= kCentralAttempts) throw;
            QThread::msleep(20 * attempt);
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
        const auto unableToSynch = [] {
            uiseam::showMessage(QStringLiteral("Unable to synch, please check your wi-fi "
                                               "connection"),
                                QStringLiteral("Training"));
            return false;
        };
        qint64 number = -1;
        if (ledger.saveFile.isValid() && !ledger.saveFile.isNull()) {
            // Noted before an earlier copy: the file there is this training's when it holds the
            // same bytes. When that cannot be told, nothing is risked: stop.
            const qint64 noted = ledger.saveFile.toLongLong();
            const QString target = recordPath(gsGlobalSaveDir, staffNo, noted);
            if (QFileInfo::exists(target)) {
                const Comparison same = compareFiles(source, target);
                if (same == Comparison::Unreadable) return unableToSynch();
                if (same == Comparison::Same) number = noted;
            } else {
                const Filing filed = fileWithoutReplacing(source, target);
                if (filed == Filing::Failed) return unableToSynch();
                if (filed == Filing::Filed) number = noted;
            }
        }
        // Otherwise the lowest number from the local one up that neither a file nor a central
        // row of the employee holds.
        for (qint64 candidate = level; number < 0; ++candidate) {
            const QString target = recordPath(gsGlobalSaveDir, staffNo, candidate);
            if (QFileInfo::exists(target) || centralRowFiledAs(staffNo, candidate).any) continue;
            writeLedger(staffNo, localKey, candidate, QVariant());
            const Filing filed = fileWithoutReplacing(source, target);
            if (filed == Filing::Taken) continue;  // another workstation was quicker
            if (filed == Filing::Failed) return unableToSynch();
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
                                   "and u.LOCALKEY = t.IKEY and u.CENTRALKEY is not null) "
                                   "order by t.STAFFNO, t.IKEY")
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

            // The ledger keeps only the lines of the rows kept: the uploaded rows are central
            // rows now, and a line whose row is gone is done with too.
            SqlQuery done(gsConnection);
            done.exec(QStringLiteral("delete from %1 where CENTRALKEY is not null")
                          .arg(QLatin1String(kUploadTable)));
            QSet<QString> keptKeys;
            for (const QSqlRecord &row : kept)
                keptKeys.insert(row.value(QStringLiteral("STAFFNO")).toString() +
                                QLatin1Char('\x1f') + row.value(QStringLiteral("IKEY")).toString());
            SqlQuery lines(gsConnection);
            lines.exec(QStringLiteral("select STAFFNO, LOCALKEY from %1")
                           .arg(QLatin1String(kUploadTable)));
            while (lines.next()) {
                if (keptKeys.contains(lines.value(0).toString() + QLatin1Char('\x1f') +
                                      lines.value(1).toString()))
                    continue;
                SqlQuery gone(gsConnection);
                gone.prepare(QStringLiteral("delete from %1 where STAFFNO = :staff and "
                                            "LOCALKEY = :key")
                                 .arg(QLatin1String(kUploadTable)));
                gone.bind(QStringLiteral(":staff"), lines.value(0));
                gone.bind(QStringLiteral(":key"), lines.value(1));
                gone.exec();
            }

            // Pending rows back, under a key of their own where a central row took theirs: a
            // new key lies above every central and every kept key, so it clashes with none.
            SqlQuery highest(gsConnection);
            highest.exec(QStringLiteral("select max(IKEY) from TRAINING"));
            qint64 nextKey = highest.next() ? highest.value(0).toLongLong() + 1 : 1;
            for (const QSqlRecord &row : kept)
                nextKey = qMax(nextKey, row.value(QStringLiteral("IKEY")).toLongLong() + 1);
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
    QDir().mkpath(gsPdfDir);  // the documents folder is made when missing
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
