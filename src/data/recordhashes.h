#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// The SHA-256 of each signed record as filed, kept beside its training row in a table of the
// program's own (QUILLET_RECORDHASH): in the working database from the signing on, and carried
// to the central database with the upload of the training. TRAINING itself is not changed, so
// other programs reading it see nothing new.
namespace centralsync {

inline constexpr char kRecordHashTable[] = "QUILLET_RECORDHASH";

// What is kept of one record.
struct RecordHash {
    QString recordSha256;      // hex, of the whole file as filed
    QString staffNo;           // the training row's employee
    QVariant key;              // the training row's key where the table is (follows uploads)
    qint64 signKey = 0;        // the row's key when signed, as the record's information says
    QString procedureSha256;   // hex, of the procedure as signed
    qint64 procedureSize = 0;  // bytes of the procedure opening the record; 0: not kept so
    QString procedureFile;     // its file name (an entered training's document: its name)
    qint64 recordNo = 0;       // n of the n.pdf it was filed as where it was made; 0: not kept
    QString pagesDigest;       // of its pages as filed (signoff/recordproof.h); empty: not kept
    QString infoDigest;        // of its own document information as filed; empty: not kept
};

// Makes the table on the connection when missing, and adds the columns a table made by an
// earlier version lacks; outside a transaction.
void ensureRecordHashTable(const QString &connection);

// Stores the hash; runs inside the caller's transaction (the one of the training row). What a
// table without the later columns cannot hold is left out.
void storeRecordHash(const QString &connection, const RecordHash &hash);

// The record filed with that hash, if the connection's table holds it. A connection without
// the table holds none.
std::optional<RecordHash> recordByHash(const QString &connection, const QString &sha256);

// The records kept for the training row of that employee under that key (where the table is).
QList<RecordHash> recordsOfTraining(const QString &connection, const QString &staffNo,
                                    const QVariant &key);

// A kept record with what the same database says of its training row: what a check of a
// record file needs to tell where the record belongs now.
struct KeptRecord {
    RecordHash hash;
    bool trainingFound = false;  // TRAINING has a row of that employee under hash.key
    qint64 level = 0;            // its record number (ILEVEL)
    bool madeHere = false;       // marked as made on this workstation and not uploaded
    QVariant centralKey;         // working side: the central key the upload gave it, or null
    QVariant sharedNumber;       // working side: its number in the shared save folder, or null
};

// Kept records by their hashes (any number), by the signing their information names (several
// trainings may share a key at signing once uploaded), of one employee, of one training, or
// all of them. A connection without the table holds none.
QList<KeptRecord> keptByHashes(const QString &connection, const QStringList &sha256s);
QList<KeptRecord> keptBySigning(const QString &connection, const QString &staffNo, qint64 signKey);
QList<KeptRecord> keptOfEmployee(const QString &connection, const QString &staffNo);
QList<KeptRecord> keptOfTraining(const QString &connection, const QString &staffNo,
                                 const QVariant &key);
QList<KeptRecord> allKept(const QString &connection);

}  // namespace centralsync
