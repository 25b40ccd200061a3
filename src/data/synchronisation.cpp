#include "data/synchronisation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlRecord>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "core/errors.h"
#include "core/inifile.h"
#include "core/progresssink.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/centralkeys.h"
#include "data/dMain.h"
#include "data/exactvalues.h"
#include "data/incrementalrefresh.h"
#include "data/localedits.h"
#include "data/ownobjects.h"
#include "data/recordfiles.h"
#include "data/recordhashes.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/synclock.h"
#include "data/tablecopy.h"
#include "data/trainingwriter.h"

namespace centralsync {
namespace {

const QString kAdded = QString::fromLatin1(kProviderAdded);
constexpr int kCentralAttempts = 12;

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

// ---- the upload ledger ----

struct LedgerEntry {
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

// How the trainings of this upload are read here and written there, each value exactly.
struct UploadShape {
    QList<CarriedColumn> local;  // the working TRAINING's columns, in trainingColumns() order
    QString identity;            // central read of kIdentity
};

struct FiledRow {
    bool any = false;  // a central row of the employee holds the number
    QVariant ourKey;   // its key when it is this training
};

// The central row of this employee filed as record number n, if there is one, and whether it
// is this training (same date, course, type and trainer).
FiledRow centralRowFiledAs(const UploadShape &shape, const QString &staffNo, qint64 number,
                           const QSqlRecord *training = nullptr) {
    SqlQuery query(centralConnection());
    query.prepare(QStringLiteral("select IKEY, %1 from TRAINING where STAFFNO = :staff and "
                                 "ILEVEL = :level")
                      .arg(shape.identity));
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

bool centralTrainingExists(const QString &staffNo, const QVariant &key) {
    SqlQuery query(centralConnection());
    query.prepare(QStringLiteral("select 1 from TRAINING where STAFFNO = :staff and IKEY = :key"));
    query.bind(QStringLiteral(":staff"), staffNo);
    query.bind(QStringLiteral(":key"), key);
    query.exec();
    return query.next();
}

// The employee as the person knows them: name and staff number.
QString employeeNamed(const QString &staffNo) {
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral("select FORENAMES, SURNAME from MASTER where STAFFNO = :staff"));
    query.bind(QStringLiteral(":staff"), staffNo);
    query.exec();
    const QString name = query.next() ? (query.value(0).toString().trimmed() + QLatin1Char(' ') +
                                         query.value(1).toString().trimmed())
                                            .trimmed()
                                      : QString();
    return name.isEmpty() ? QStringLiteral("employee %1").arg(staffNo)
                          : QStringLiteral("%1 (%2)").arg(name, staffNo);
}

QString trainingCourse(const QSqlRecord &row) {
    return row.value(QStringLiteral("ASUBJECT")).toString().trimmed();
}

// The day of a training's date as the person reads it. Read exactly, the date may come as the
// engine's text; a local time that does not exist (a daylight-saving gap) has its day all the
// same.
QString dayOf(const QVariant &value) {
    const QDateTime when = value.toDateTime();
    if (when.isValid()) return when.toString(QStringLiteral("dd/MM/yyyy"));
    const QDate day = QDate::fromString(value.toString().left(10), Qt::ISODate);
    return day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy"))
                         : QStringLiteral("an unknown date");
}

QString trainingDate(const QSqlRecord &row) {
    return dayOf(row.value(QStringLiteral("DDATE")));
}

// A training as the central side has it.
struct CentralTraining {
    qint64 key = 0;
    qint64 number = 0;  // its record number there
};

// The central training that is this one, uploaded before: the same employee with a record of
// the same hash, or, for a training without a hash, the same date and time, course, type and
// trainer with a record file of the same bytes in the shared save folder.
std::optional<CentralTraining> trainingAlreadyCentral(const UploadShape &shape,
                                                      const QSqlRecord &local,
                                                      const QList<RecordHash> &hashes,
                                                      const QString &source) {
    const QString staffNo = local.value(QStringLiteral("STAFFNO")).toString();
    if (!hashes.isEmpty()) {
        QStringList sha256s;
        for (const RecordHash &hash : hashes) sha256s.append(hash.recordSha256);
        for (const KeptRecord &central : keptByHashes(centralConnection(), sha256s))
            if (central.trainingFound && central.hash.staffNo.trimmed() == staffNo.trimmed())
                return CentralTraining{central.hash.key.toLongLong(), central.level};
        return std::nullopt;
    }
    SqlQuery like(centralConnection());
    like.prepare(QStringLiteral("select IKEY, ILEVEL, %1 from TRAINING where STAFFNO = :staff "
                                "and DDATE = :date")
                     .arg(shape.identity));
    like.bind(QStringLiteral(":staff"), staffNo);
    like.bind(QStringLiteral(":date"), local.value(QStringLiteral("DDATE")));
    like.exec();
    while (like.next()) {
        bool same = true;
        for (int i = 0; i < kIdentity.size(); ++i)
            same &= like.value(i + 2).toString().trimmed() ==
                    local.value(kIdentity[i]).toString().trimmed();
        if (!same || like.value(1).isNull()) continue;
        const qint64 number = like.value(1).toLongLong();
        const QString filed = recordFilePath(gsGlobalSaveDir, staffNo, int(number));
        if (QFileInfo::exists(filed) && compareFiles(source, filed) == Comparison::Same)
            return CentralTraining{like.value(0).toLongLong(), number};
    }
    return std::nullopt;
}

// What kept a record from being filed on the share, in words that send the person the right
// way: only a share out of reach speaks of the network.
QString whyNotFiled(const QString &source, const QString &target) {
    const QString folder = QFileInfo(target).absolutePath();
    const QString kept = QStringLiteral(
        " Nothing made here was lost: the trainings not up yet stay marked and go up at the next "
        "synchronisation.");
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isFile() || sourceInfo.isSymLink() || !sourceInfo.isReadable())
        return QStringLiteral(
                   "The synchronisation stopped: the signed record %1 on this "
                   "workstation cannot be read as a file of its own.")
                   .arg(QDir::toNativeSeparators(source)) +
               kept;
    if (!QFileInfo(folder).isDir())
        return QStringLiteral(
                   "Unable to synch, please check your wi-fi connection: the shared "
                   "save folder %1 cannot be reached.")
                   .arg(QDir::toNativeSeparators(folder)) +
               kept;
#ifdef Q_OS_UNIX
    struct statvfs space {};
    const QByteArray name = QFile::encodeName(folder);
    if (::statvfs(name.constData(), &space) == 0) {
        if (space.f_flag & ST_RDONLY)
            return QStringLiteral(
                       "The synchronisation stopped: the shared save folder %1 is on "
                       "a share that is read-only. Please ask IT to make it writable.")
                       .arg(QDir::toNativeSeparators(folder)) +
                   kept;
        const qint64 free = qint64(space.f_bavail) * qint64(space.f_frsize);
        if (free < sourceInfo.size() + 4096)
            return QStringLiteral(
                       "The synchronisation stopped: the share of the shared save "
                       "folder %1 is full (%2 bytes free, the record needs %3). Please "
                       "ask IT to make room on it.")
                       .arg(QDir::toNativeSeparators(folder))
                       .arg(free)
                       .arg(sourceInfo.size()) +
                   kept;
    }
    if (::access(name.constData(), W_OK) != 0)
        return QStringLiteral(
                   "The synchronisation stopped: this account may not write in the "
                   "shared save folder %1. Please ask IT to give the group the right "
                   "to write there.")
                   .arg(QDir::toNativeSeparators(folder)) +
               kept;
#endif
    return QStringLiteral(
               "The synchronisation stopped: the signed record could not be filed in "
               "the shared save folder %1.")
               .arg(QDir::toNativeSeparators(folder)) +
           kept;
}

UploadStats g_lastUpload;

// The insert of one training's central row as record number n, taking its key (centralkeys.h)
// in the statement itself; its time is what taking the key costs, the row's own writing
// included.
qint64 insertTrainingRow(const UploadShape &shape, const QSqlRecord &local, qint64 number) {
    QStringList writes;
    for (const CarriedColumn &column : shape.local)
        writes.append(column.name == QLatin1String("IKEY") ? nextCentralKey() : column.write);
    SqlQuery insert(centralConnection());
    insert.prepare(QStringLiteral("insert into TRAINING (%1) values (%2) returning IKEY")
                       .arg(nameList(shape.local), writes.join(QStringLiteral(", "))));
    int place = 0;
    for (const CarriedColumn &column : shape.local) {
        if (column.name == QLatin1String("IKEY")) continue;
        QVariant value = local.value(column.name);
        if (column.name == QLatin1String("PROVIDER")) value = QStringLiteral("");  // up
        if (column.name == QLatin1String("ILEVEL")) value = number;
        insert.query().bindValue(place++, value);
    }
    QElapsedTimer keyStep;
    keyStep.start();
    insert.exec();
    if (!insert.next())
        throw QuilletError(QStringLiteral("The central database took the training of employee "
                                          "%1 without saying which key it gave it; the "
                                          "synchronisation stopped.")
                               .arg(local.value(QStringLiteral("STAFFNO")).toString()));
    const qint64 key = insert.value(0).toLongLong();
    g_lastUpload.keyStepNs += keyStep.nsecsElapsed();
    ++g_lastUpload.keysTaken;
    return key;
}

// Inserts the central row of one training filed as record number n and returns its key, or
// the key of the row already there. Exactly once: a training is known on the central side by
// its staff number and record number, since the number was taken by filing its record file
// there; so a row that went up before a failure is found instead of sent again.
//
// The key comes from the program's own sequence (centralkeys.h): no row of the central tables
// is locked, so workstations uploading at once do not wait for one another. A clash (a row of
// the same employee under that key from another program) fails the insert and the attempt is
// made again with the next key; a wait past the wait limit or a lost
// connection ends the upload. The hashes of the training's records go with its row, in the
// same central transaction, under its central key.
qint64 insertCentralRow(const UploadShape &shape, const QSqlRecord &local, qint64 number,
                        const QList<RecordHash> &hashes) {
    const auto carryHashes = [&](const QVariant &centralKey) {
        for (RecordHash hash : hashes) {
            hash.key = centralKey;
            storeRecordHash(centralConnection(), hash);
        }
    };
    const QString staffNo = local.value(QStringLiteral("STAFFNO")).toString();
    QSqlDatabase db = openConnection(centralConnection());
    for (int attempt = 1;; ++attempt) {
        beginTransaction(db, centralConnection());
        try {
            const FiledRow existing = centralRowFiledAs(shape, staffNo, number, &local);
            if (existing.ourKey.isValid()) {
                carryHashes(existing.ourKey);
                commitTransaction(db, centralConnection());
                return existing.ourKey.toLongLong();
            }
            if (existing.any)
                throw QuilletError(QStringLiteral("The record number %1 of employee %2 was taken "
                                                  "on the central side by another training; the "
                                                  "synchronisation stopped.")
                                       .arg(number)
                                       .arg(staffNo));
            const qint64 key = insertTrainingRow(shape, local, number);
            carryHashes(key);
            commitTransaction(db, centralConnection());
            ++g_lastUpload.uploaded;
            return key;
        } catch (const DbError &error) {
            rollbackTransaction(db);
            // Only a clash is tried again: the key taken meanwhile by another program's row of
            // the employee (-803), or a row changed by another writer while this one waited
            // (-913). Anything else would only fail again.
            const bool clash = error.kind() == DbErrorKind::UniqueClash ||
                               error.kind() == DbErrorKind::LockConflict;
            if (!clash || attempt >= kCentralAttempts) throw;
            uiseam::sleepMs(20 * attempt);
        } catch (...) {
            rollbackTransaction(db);
            throw;
        }
    }
}

// Told once the synchronisation has let go of its lock: a message left open must not keep a
// scheduled run from synchronising. Returns false, for the upload to return.
bool unableToSynch(const QString &source, const QString &target, const QString &why) {
    const QString details =
        QStringLiteral("\n\nDetails: the signed record %1 could not be filed as %2%3")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                 why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why);
    SyncLock::tellAfterwards(whyNotFiled(source, target) + details, QStringLiteral("Training"));
    return false;
}

// What one upload keeps from one training to the next.
struct UploadRun {
    UploadShape shape;
    QSet<QString> cleaned;  // employees' folders looked at for part files
};

// The training's upload, as far as its ledger line tells: true when it is up already and the
// central side still holds it. A central side that has gone back to before it lets it go up
// again, its filed number tried first.
bool upAlready(const QString &staffNo, const QVariant &localKey, LedgerEntry &ledger) {
    if (!ledger.centralKey.isValid() || ledger.centralKey.isNull()) return false;
    if (centralTrainingExists(staffNo, ledger.centralKey)) return true;
    writeLedger(staffNo, localKey, ledger.saveFile, QVariant(QMetaType::fromType<qint64>()));
    ledger.centralKey = QVariant();
    return false;
}

// What a copy of this workstation stopped midway left in the employee's shared folder is of no
// use to anyone; looked for once per employee's folder and upload.
void removeLeftoversOnce(UploadRun &run, const QString &staffNo) {
    if (run.cleaned.contains(staffNo)) return;
    run.cleaned.insert(staffNo);
    for (const QString &part : removeLeftoverParts(employeeFolder(gsGlobalSaveDir, staffNo)))
        uiseam::note(QStringLiteral("Upload: removed %1, left by a copy that was stopped.")
                         .arg(QDir::toNativeSeparators(part)));
}

// Why the training's record cannot go up (it is gone, or is no file of its own), or nothing
// when it can.
QString unusableRecord(const QString &source) {
    const bool gone = !QFileInfo::exists(source) && !QFileInfo(source).isSymLink();
    if (gone) return QStringLiteral("is missing");
    QFile probe;
    QString unusable;
    if (!openRegularFile(probe, source, &unusable, nullptr))
        return QStringLiteral("cannot be used: ") + unusable;
    return QString();
}

// Where the training's record went on the share: its number there, or why it could not go.
struct Filing {
    qint64 number = -1;
    bool failed = false;
    QString target, why;
};

// The record file on the share under a number of its own. The ledger learns the number before
// the copy, so that a copy cut short is found again and not made twice.
Filing fileRecord(const UploadShape &shape, const QSqlRecord &row, const QString &source,
                  const LedgerEntry &ledger) {
    const QString staffNo = row.value(QStringLiteral("STAFFNO")).toString();
    const QVariant localKey = row.value(QStringLiteral("IKEY"));
    Filing filing;
    if (ledger.saveFile.isValid() && !ledger.saveFile.isNull()) {
        // Noted before an earlier copy: the file there is this training's when it holds the
        // same bytes and no other training's central row names the number. When that cannot
        // be told, nothing is risked: stop.
        const qint64 noted = ledger.saveFile.toLongLong();
        filing.target = recordFilePath(gsGlobalSaveDir, staffNo, int(noted));
        const FiledRow holder = centralRowFiledAs(shape, staffNo, noted, &row);
        const bool ours = !holder.any || holder.ourKey.isValid();
        if (ours && QFileInfo::exists(filing.target)) {
            const Comparison same = compareFiles(source, filing.target);
            if (same == Comparison::Unreadable) {
                filing.failed = true;
                filing.why = QStringLiteral("it cannot be read");
                return filing;
            }
            if (same == Comparison::Same) filing.number = noted;
        } else if (ours) {
            const CopyResult filed = copyWithoutReplacing(source, filing.target, &filing.why);
            filing.failed = filed == CopyResult::Failed;
            if (filed == CopyResult::Filed) filing.number = noted;
        }
        if (filing.failed || filing.number >= 0) return filing;
    }
    // Otherwise the lowest number from the local one up that neither a file nor a central row
    // of the employee holds.
    for (qint64 candidate = row.value(QStringLiteral("ILEVEL")).toLongLong();; ++candidate) {
        filing.target = recordFilePath(gsGlobalSaveDir, staffNo, int(candidate));
        if (QFileInfo::exists(filing.target) || centralRowFiledAs(shape, staffNo, candidate).any)
            continue;
        writeLedger(staffNo, localKey, candidate, QVariant());
        const CopyResult filed = copyWithoutReplacing(source, filing.target, &filing.why);
        if (filed == CopyResult::Taken) continue;  // another workstation was quicker
        filing.failed = filed == CopyResult::Failed;
        if (!filing.failed) filing.number = candidate;
        return filing;
    }
}

// Uploads one marked training: its record filed on the share, its central row inserted, the
// ledger told each step. False when the record could not be filed (the person is told).
bool uploadTraining(UploadRun &run, const QSqlRecord &row) {
    const QString staffNo = row.value(QStringLiteral("STAFFNO")).toString();
    const QVariant localKey = row.value(QStringLiteral("IKEY"));
    LedgerEntry ledger = readLedger(staffNo, localKey);
    // Up already, and the refresh replaces it.
    if (upAlready(staffNo, localKey, ledger)) return true;
    const qint64 level = row.value(QStringLiteral("ILEVEL")).toLongLong();
    const QString source = recordFilePath(gsSaveDir, staffNo, int(level));
    QDir().mkpath(employeeFolder(gsGlobalSaveDir, staffNo));
    removeLeftoversOnce(run, staffNo);
    const QList<RecordHash> hashes = recordsOfTraining(gsConnection, staffNo, localKey);

    // Already central (this working database was put back from before its upload): taken as
    // uploaded, never filed a second time.
    if (!ledger.saveFile.isValid() || ledger.saveFile.isNull()) {
        if (const std::optional<CentralTraining> there =
                trainingAlreadyCentral(run.shape, row, hashes, source)) {
            writeLedger(staffNo, localKey, there->number, there->key);
            uiseam::note(QStringLiteral("Upload: the training of %1 on %2 of %3 is on the "
                                        "central side already (key %4, record %5.pdf); it was "
                                        "taken as uploaded and not sent again.")
                             .arg(staffNo, trainingCourse(row), trainingDate(row))
                             .arg(there->key)
                             .arg(there->number));
            return true;
        }
    }
    // A record that is gone, or is no file of its own, keeps its own training back, not the
    // others'.
    const QString unusable = unusableRecord(source);
    if (!unusable.isEmpty()) {
        g_lastUpload.setAside.append(
            QStringLiteral("the training of %1 on \"%2\" of %3: its signed record \"%4\" %5")
                .arg(employeeNamed(staffNo), trainingCourse(row), trainingDate(row),
                     QDir::toNativeSeparators(source), unusable));
        return true;
    }
    const Filing filing = fileRecord(run.shape, row, source, ledger);
    if (filing.failed) return unableToSynch(source, filing.target, filing.why);
    if (!hashes.isEmpty()) ensureRecordHashTable(centralConnection());
    const qint64 key = insertCentralRow(run.shape, row, filing.number, hashes);
    writeLedger(staffNo, localKey, filing.number, key);
    return true;
}

// The trainings kept back because their record is missing, told to the person once the
// synchronisation has let go of its lock.
void tellSetAside() {
    if (g_lastUpload.setAside.isEmpty()) return;
    SyncLock::tellAfterwards(
        QStringLiteral("%1 training(s) could not be uploaded and stay on this workstation:\n%2"
                       "\n\nThe other trainings went up and the working copy was refreshed. "
                       "Put each missing record file back under its name as a file of its "
                       "own (from a backup, or ask IT); the training then goes up at the next "
                       "synchronisation.")
            .arg(g_lastUpload.setAside.size())
            .arg(g_lastUpload.setAside.join(QLatin1Char('\n'))),
        QStringLiteral("Training"));
}

}  // namespace

void ensureUploadTable() {
    ensureOwnTable(gsConnection, QString::fromLatin1(kUploadTable),
                   QStringLiteral("create table %1 (STAFFNO varchar(15) not null, "
                                  "LOCALKEY integer not null, SAVEFILE integer, CENTRALKEY "
                                  "double precision, primary key (STAFFNO, LOCALKEY))")
                       .arg(QLatin1String(kUploadTable)));
}

void connectCentral(const QString &settingKey) {
    QSqlDatabase db = QSqlDatabase::database(centralConnection(), false);
    db.close();
    db.setDatabaseName(IniFile::read(gsIniFile, QStringLiteral("database_global"), settingKey));
    openConnection(centralConnection());
}

void closeCentral() {
    closeConnection(centralConnection());
}

UploadStats lastUploadStats() {
    return g_lastUpload;
}

bool uploadTrainings(const std::function<std::unique_ptr<ProgressSink>()> &progress) {
    g_lastUpload = UploadStats();
    ensureUploadTable();
    // Made here, by the first step of every synchronisation, for this step and the refresh.
    ensureMadeHereIndex();
    UploadRun run;
    run.shape.local = carriedColumns(gsConnection, QStringLiteral("TRAINING"), trainingColumns());
    SqlQuery marked(gsConnection);
    marked.exec(QStringLiteral("select %1 from TRAINING where %2 order by STAFFNO, IKEY")
                    .arg(readList(run.shape.local), madeHereCondition()));
    QList<QSqlRecord> rows;
    while (marked.next()) rows.append(marked.query().record());
    if (rows.isEmpty()) return true;

    std::unique_ptr<ProgressSink> dialog = progress();
    dialog->begin(QStringLiteral("uploading records: training"), int(rows.size()));
    run.shape.identity =
        readList(carriedColumns(centralConnection(), QStringLiteral("TRAINING"), kIdentity));
    prepareCentralKeys(int(rows.size()));
    for (const QSqlRecord &row : rows) {
        if (!uploadTraining(run, row)) return false;
        dialog->step();
    }
    tellSetAside();
    return true;
}

namespace {

// Trainings made here that are not up yet, read to be put back after the refresh; the
// bookkeeping of those that went up is done with (their keys here in `uploaded` when asked).
// In the working transaction.
QList<QSqlRecord> setAsidePending(const QList<CarriedColumn> &keptColumns,
                                  QList<QVariantList> *uploaded = nullptr) {
    QList<QSqlRecord> kept;
    SqlQuery pending(gsConnection);
    pending.prepare(QStringLiteral("select %2 from TRAINING t where %3 and not exists (select "
                                   "1 from %1 u where u.STAFFNO = t.STAFFNO and u.LOCALKEY = "
                                   "t.IKEY and u.CENTRALKEY is not null) order by t.STAFFNO, "
                                   "t.IKEY + 0")
                        .arg(QLatin1String(kUploadTable), readList(keptColumns),
                             madeHereCondition(QStringLiteral("t."))));
    // Sorted, not read along the primary key: walking that index visits every page again and
    // again.
    pending.exec();
    while (pending.next()) kept.append(pending.query().record());
    // What is kept under an uploaded training's key (its noted changes, the hashes of its
    // records) follows it to its central key, which is its key here from now on.
    moveUploadedKeys();
    if (uploaded) {
        SqlQuery up(gsConnection);
        up.exec(QStringLiteral("select STAFFNO, LOCALKEY from %1 where CENTRALKEY is not null")
                    .arg(QLatin1String(kUploadTable)));
        while (up.next()) uploaded->append({up.value(0), up.value(1)});
    }
    // The ledger keeps only the lines of the rows kept: the uploaded rows become central rows
    // now, and a line whose row is gone is done with too.
    SqlQuery done(gsConnection);
    done.prepare(QStringLiteral("delete from %1 u where u.CENTRALKEY is not null or "
                                "not exists (select 1 from TRAINING t where "
                                "t.STAFFNO = u.STAFFNO and t.IKEY = u.LOCALKEY and "
                                "t.PROVIDER = :added)")
                     .arg(QLatin1String(kUploadTable)));
    done.bind(QStringLiteral(":added"), kAdded);
    done.exec();
    return kept;
}

// How a whole copy went: the central rows read, and, when only the rows that differ were
// written, what it learnt of the table on the way.
struct WholeCopy {
    qint64 carried = 0;
    std::optional<CopiedByDifference> difference;
    bool bulk = false;  // every working row was deleted: dead versions are left to clear
};

// Every working row replaced by the central table's rows. Where the table was not touched in
// this transaction yet, only the rows that differ are written (tablecopy.h); otherwise, or
// when that cannot be done, every row is deleted and every central row inserted.
WholeCopy copyWhole(const QString &table, const QString &name, ProgressSink &progress,
                    bool touched = false, bool withCells = false) {
    const QList<CarriedColumn> both = commonColumns(table);
    WholeCopy done;
    if (!touched) {
        // The trainings made here are put back by the caller, under a key of their own where
        // needed.
        if (table == QLatin1String("TRAINING")) {
            SqlQuery made(gsConnection);
            made.exec(QStringLiteral("delete from TRAINING where %1").arg(madeHereCondition()));
        }
        done.difference = copyByDifference(table, name, both, progress, withCells);
        if (done.difference) {
            done.carried = done.difference->centralRows;
            return done;
        }
    }
    done.bulk = true;
    SqlQuery count(centralConnection());
    count.exec(QStringLiteral("select count(staffno) from %1").arg(table));
    progress.begin(QStringLiteral("Getting records:") + name,
                   count.next() ? count.value(0).toInt() : 0);

    SqlQuery clear(gsConnection);
    clear.exec(QStringLiteral("delete from %1").arg(table));

    // The columns both sides have, matched by name, each value carried exactly
    // (exactvalues.h); the central rows streamed through one prepared statement.
    SqlQuery rows(centralConnection());
    rows.query().setForwardOnly(true);
    rows.exec(QStringLiteral("select %1 from %2").arg(readList(both), table));
    SqlQuery insert(gsConnection);
    insert.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                       .arg(table, nameList(both), writeList(both)));
    while (rows.next()) {
        for (int i = 0; i < both.size(); ++i) insert.query().bindValue(i, rows.value(i));
        insert.exec();
        ++done.carried;
        progress.step();
    }
    return done;
}

// After a copy that deleted every row has been committed: one scan of the table clears the
// dead versions it left, in the copy's own time, so that the next reader does not pay for it.
void clearDeadVersions(const QStringList &tables, ProgressSink &progress) {
    for (const QString &table : tables) {
        progress.begin(QStringLiteral("Tidying up:") + table, 0);
        progress.step();
        try {
            SqlQuery scan(gsConnection);
            scan.exec(QStringLiteral("select count(*) from %1").arg(table));
            scan.next();
        } catch (const DbError &error) {
            // The copy is committed; the next reader clears what is left.
            uiseam::note(QStringLiteral("Refresh of %1: the table could not be tidied up after "
                                        "the copy (%2).")
                             .arg(table, error.message()));
        }
    }
}

// Pending rows back, under a key of their own where a central row took theirs: a new key lies
// above every central and every kept key, so it clashes with none. `highest` is the highest key
// of the table when the caller knows it already.
void restorePending(const QList<QSqlRecord> &kept, const QList<CarriedColumn> &keptColumns,
                    const std::optional<qint64> &highest = std::nullopt) {
    qint64 nextKey = 1;
    if (highest) {
        nextKey = *highest + 1;
    } else {
        SqlQuery top(gsConnection);
        top.exec(QStringLiteral("select max(IKEY) from TRAINING"));
        nextKey = top.next() ? top.value(0).toLongLong() + 1 : 1;
    }
    for (const QSqlRecord &row : kept)
        nextKey = qMax(nextKey, row.value(QStringLiteral("IKEY")).toLongLong() + 1);
    SqlQuery taken(gsConnection), back(gsConnection);
    taken.prepare(QStringLiteral("select 1 from TRAINING where STAFFNO = :staff and IKEY = :key"));
    back.prepare(QStringLiteral("insert into TRAINING (%1) values (%2)")
                     .arg(nameList(keptColumns), writeList(keptColumns)));
    // What is kept under a kept training's key (its line in the ledger, its noted changes, the
    // hashes of its records) follows it to its new key.
    TrainingKeyMove moveKey;
    for (const QSqlRecord &row : kept) {
        const QString staffNo = row.value(QStringLiteral("STAFFNO")).toString();
        const QVariant oldKey = row.value(QStringLiteral("IKEY"));
        taken.bind(QStringLiteral(":staff"), staffNo);
        taken.bind(QStringLiteral(":key"), oldKey);
        taken.exec();
        const QVariant key = taken.next() ? QVariant(nextKey++) : oldKey;
        taken.query().finish();
        for (int i = 0; i < keptColumns.size(); ++i)
            back.query().bindValue(i, keptColumns[i].name == QLatin1String("IKEY")
                                          ? key
                                          : row.value(keptColumns[i].name));
        back.exec();
        if (key != oldKey) moveKey.move(staffNo, oldKey, key);
    }
    // New trainings must not take a key that a central row of the same employee holds.
    SqlQuery counter(gsConnection);
    counter.prepare(QStringLiteral("update SYSNO set IUNIQUE = :next where IUNIQUE < :next"));
    counter.bind(QStringLiteral(":next"), nextKey);
    counter.exec();
}

QStringList g_lostAndMarked;
QStringList g_bulkCopied;  // tables of the running refresh whose every row was replaced

// A record file of this training: the bytes kept as its hash, at path.
bool holdsRecord(const QString &path, const QString &sha256) {
    QFile file(path);
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex()) == sha256.trimmed().toLower();
}

// After the central database went back: the trainings filed here (their records' hashes are
// kept here) that it no longer holds are marked to go up again, each with a record file of its
// own in this workstation's save folder; the share's copy is named in the ledger, so that the
// upload takes that number again when it still holds the same bytes. In the working
// transaction, before the refresh sets the pending trainings aside.
QStringList markLostTrainings() {
    QStringList marked;
    // Filed here and up already: marked no more, with a training row of their own here.
    QList<KeptRecord> ours;
    QStringList hashes;
    for (const KeptRecord &kept : allKept(gsConnection)) {
        if (!kept.trainingFound || kept.madeHere) continue;
        ours.append(kept);
        hashes.append(kept.hash.recordSha256);
    }
    if (ours.isEmpty()) return marked;
    // The central side asked for all of them at once, in slices.
    QSet<QString> there;
    for (const KeptRecord &central : keptByHashes(centralConnection(), hashes))
        there.insert(central.hash.recordSha256.trimmed().toLower() + QLatin1Char('|') +
                     central.hash.staffNo.trimmed());
    SqlQuery named(gsConnection), mark(gsConnection);
    named.prepare(QStringLiteral(
        "select ASUBJECT, DDATE from TRAINING where STAFFNO = :staff and IKEY = :key"));
    mark.prepare(
        QStringLiteral("update TRAINING set PROVIDER = :added, ILEVEL = :level where "
                       "STAFFNO = :staff and IKEY = :key"));
    for (const KeptRecord &training : std::as_const(ours)) {
        const RecordHash &hash = training.hash;
        const QString staffNo = hash.staffNo;
        if (there.contains(hash.recordSha256.trimmed().toLower() + QLatin1Char('|') +
                           staffNo.trimmed()))
            continue;
        const qint64 shared = training.level;
        // The record as filed here, or its copy on the share brought back here.
        int level = 0;
        for (const qint64 n : {hash.recordNo, shared})
            if (n > 0 && level == 0 &&
                holdsRecord(recordFilePath(gsSaveDir, staffNo, int(n)), hash.recordSha256))
                level = int(n);
        const QString onShare = recordFilePath(gsGlobalSaveDir, staffNo, int(shared));
        if (level == 0 && shared > 0 && holdsRecord(onShare, hash.recordSha256)) {
            const NextRecord next = nextRecordFile(gsSaveDir, staffNo);
            QString why;
            if (copyWithoutReplacing(onShare, next.path, &why) == CopyResult::Filed)
                level = next.number;
        }
        mark.bind(QStringLiteral(":added"), kAdded);
        // No record file at all: the upload sets the training aside and says so.
        mark.bind(QStringLiteral(":level"), level > 0 ? QVariant(level) : QVariant(shared));
        mark.bind(QStringLiteral(":staff"), staffNo);
        mark.bind(QStringLiteral(":key"), hash.key);
        mark.exec();
        writeLedger(staffNo, hash.key,
                    shared > 0 ? QVariant(shared) : QVariant(QMetaType::fromType<qint64>()),
                    QVariant(QMetaType::fromType<qint64>()));
        named.bind(QStringLiteral(":staff"), staffNo);
        named.bind(QStringLiteral(":key"), hash.key);
        named.exec();
        const bool found = named.next();
        marked.append(QStringLiteral("employee %1, \"%2\" of %3")
                          .arg(staffNo, found ? named.value(0).toString().trimmed() : QString(),
                               found ? dayOf(named.value(1)) : QStringLiteral("an unknown date")));
        named.query().finish();
    }
    return marked;
}

// One table of a refresh, in the working transaction: either every central row copied, or,
// when the plan allows it, only what changed since the last refresh. Trainings made here and
// not up yet are kept either way.
TableRefresh refreshOne(const QString &name, const RefreshPlan *plan, ProgressSink &progress) {
    const QString table = requireIdentifier(name, QStringLiteral("The table to copy")).toUpper();
    const bool trainings = table == QLatin1String("TRAINING");
    const bool incremental = plan && plan->incremental;
    const QList<CarriedColumn> keptColumns =
        trainings ? carriedColumns(gsConnection, table, trainingColumns()) : QList<CarriedColumn>();
    if (trainings && plan && plan->wentBack) g_lostAndMarked += markLostTrainings();
    // Every training marked "Added" here: those not up yet, and those up already.
    QList<QVariantList> madeHere;
    const QList<QSqlRecord> kept =
        trainings ? setAsidePending(keptColumns, incremental ? &madeHere : nullptr)
                  : QList<QSqlRecord>();
    for (const QSqlRecord &row : kept)
        madeHere.append({row.value(QStringLiteral("STAFFNO")), row.value(QStringLiteral("IKEY"))});
    TableRefresh done;
    done.table = name;
    std::optional<qint64> highest;
    const auto copied = [&](const WholeCopy &copy) {
        if (copy.bulk) g_bulkCopied.append(table);
        if (!copy.difference) return;
        // The table holds exactly the central rows now: their totals are the next refresh's.
        highest = copy.difference->highest;
        if (trainings && copy.difference->markedThere == 0) {
            done.rows = copy.difference->centralRows;
            done.keySum = copy.difference->keySum;
            done.highest = copy.difference->highest;
            if (copy.difference->cells) done.keyCells = copy.difference->cells->packed();
        }
    };
    if (incremental) {
        done = refreshChanged(name, *plan, madeHere, progress, &highest);
        done.table = name;
        if (!done.incremental) {
            // The rows changed so far are in this transaction, which a direct read would not see.
            const WholeCopy copy = copyWhole(table, name, progress, true);
            done.rowsFetched += copy.carried;
            highest.reset();
            done.rows.reset();
            copied(copy);
        }
    } else {
        // A refresh that keeps marks keeps the trainings' keys by cells for the next one.
        const WholeCopy copy = copyWhole(table, name, progress, false, plan && trainings);
        done.rowsFetched = copy.carried;
        if (plan) done.why = plan->why;
        copied(copy);
    }
    if (trainings) restorePending(kept, keptColumns, highest);
    return done;
}

}  // namespace

void replaceTables(const QStringList &tables, ProgressSink &progress) {
    QSqlDatabase working = openConnection(gsConnection);
    if (tables.contains(QStringLiteral("training"), Qt::CaseInsensitive)) ensureUploadTable();
    const bool marks = tableExists(gsConnection, QString::fromLatin1(kRefreshTable));
    g_bulkCopied.clear();
    beginTransaction(working, gsConnection);
    try {
        for (const QString &name : tables) {
            refreshOne(name, nullptr, progress);
            // The copy may come from any database: no later refresh builds on it.
            if (marks) forgetMark(name);
        }
        commitTransaction(working, gsConnection);
        clearDeadVersions(g_bulkCopied, progress);
    } catch (...) {
        rollbackTransaction(working);
        throw;
    }
}

QStringList takeTrainingsMarkedAgain() {
    QStringList marked;
    marked.swap(g_lostAndMarked);
    return marked;
}

QList<TableRefresh> refreshTables(const QStringList &tables, ProgressSink &progress) {
    g_lostAndMarked.clear();
    QSqlDatabase working = openConnection(gsConnection);
    if (tables.contains(QStringLiteral("training"), Qt::CaseInsensitive)) ensureUploadTable();
    ensureRefreshTable();
    QList<TableRefresh> outcome;
    QList<QPair<QString, RefreshPlan>> counted;
    g_bulkCopied.clear();
    beginTransaction(working, gsConnection);
    try {
        for (const QString &name : tables) {
            // Where the central side stands is read before any of its rows: a change committed
            // after this moment is found by the next refresh.
            RefreshPlan plan = planRefresh(name);
            outcome.append(refreshOne(name, &plan, progress));
            prepareCount(name, plan);
            storeMark(name, plan, outcome.last());
            counted.append({name, plan});
        }
        commitTransaction(working, gsConnection);
        for (const auto &[name, plan] : counted) publishCount(name, plan);
        clearDeadVersions(g_bulkCopied, progress);
    } catch (...) {
        rollbackTransaction(working);
        g_lostAndMarked.clear();  // rolled back with the rest
        throw;
    }
    return outcome;
}

}  // namespace centralsync
