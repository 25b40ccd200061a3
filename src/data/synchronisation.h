#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class ProgressSink;

// The offline copy and its synchronisation with the central side: trainings made on this
// workstation go up with their signed records, then the working copies of Master, training and
// users are replaced by the central tables, then new documents come down from the shared
// documents folder.
namespace centralsync {

// The name of the working database's own table that remembers how far each training's upload
// went (record file number, central key), so that no failure or retry uploads one twice.
inline constexpr char kUploadTable[] = "QUILLET_UPLOAD";

// Makes the upload table when missing (working connection, outside a transaction).
void ensureUploadTable();

// Points the central connection at the setting database_global/<key> and opens it; throws
// DbError when it cannot.
void connectCentral(const QString &settingKey);
void closeCentral();

// Uploads every training marked "Added" in the working database that is not up yet. False
// when a record file could not be filed (the person is told); throws DbError on database
// errors. progress is created only when there is something to upload.
bool uploadTrainings(const std::function<std::unique_ptr<ProgressSink>()> &progress);

// What the last upload of this process measured: central keys taken, and the time of the
// statements that took them (each the insert of its row, which takes the key itself).
struct UploadStats {
    int uploaded = 0;  // trainings now on the central side under a key of their own
    int keysTaken = 0;
    qint64 keyStepNs = 0;
    // Trainings kept back because their record file is missing, each named for the person.
    QStringList setAside;
};
UploadStats lastUploadStats();

// Replaces the working tables by the central ones of the database the central connection is
// open on, all in one working transaction: either every table is replaced or none is.
// Trainings still marked "Added" that are not up yet are kept, under a new key where a
// central row of the same employee holds theirs. Every central row is read.
void replaceTables(const QStringList &tables, ProgressSink &progress);

// How one table of a refresh went.
struct TableRefresh {
    QString table;
    bool incremental = false;
    qint64 rowsFetched = 0;  // central rows of the table read and written here
    qint64 otherRows = 0;    // rows of counts and digests read from the central side
    QString why;             // why every row was read, when it was
    // The trainings' count, key sum and highest key as the refresh left them, when it knows.
    std::optional<qint64> rows;
    double keySum = 0;
    qint64 highest = 0;
    // The trainings' keys by cells (tablecopy.h), packed, as the refresh left them; empty when
    // not known. keepCells: nothing changed, the last refresh's stand holds.
    QByteArray keyCells;
    bool keepCells = false;
};

// Brings the working tables to exactly what replaceTables gives, in one working transaction,
// reading only the central rows changed since this working copy's last refresh where that can
// be relied on (incrementalrefresh.h), and every row otherwise.
QList<TableRefresh> refreshTables(const QStringList &tables, ProgressSink &progress);

// The trainings filed here that the last refresh found gone from a central database that went
// back (restored from an older copy) and marked to go up again, each named for the person;
// cleared by taking them.
QStringList takeTrainingsMarkedAgain();

}  // namespace centralsync
