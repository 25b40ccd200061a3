#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

// The SHA-256 of each signed record as filed, kept beside its training row in a table of the
// program's own (QUILLET_RECORDHASH): in the working database from the signing on, and carried
// to the central database with the upload of the training. TRAINING itself is not changed, so
// other programs reading it see nothing new.
namespace offline {

inline constexpr char kRecordHashTable[] = "QUILLET_RECORDHASH";

// What is kept of one record.
struct RecordHash {
    QString recordSha256;      // hex, of the whole file as filed
    QString staffNo;           // the training row's employee
    QVariant key;              // the training row's key where the table is (follows uploads)
    qint64 signKey = 0;        // the row's key when signed, as the record's information says
    QString procedureSha256;   // hex, of the procedure as signed
    qint64 procedureSize = 0;  // bytes of the procedure opening the record; 0: not kept so
    QString procedureFile;     // its file name
};

// Makes the table on the connection when missing; outside a transaction.
void ensureRecordHashTable(const QString &connection);

// Stores the hash; runs inside the caller's transaction (the one of the training row).
void storeRecordHash(const QString &connection, const RecordHash &hash);

// The record filed with that hash, if the connection's table holds it. A connection without
// the table holds none.
std::optional<RecordHash> recordByHash(const QString &connection, const QString &sha256);

// The record of that employee signed under that key, whatever its hash.
std::optional<RecordHash> recordBySigning(const QString &connection, const QString &staffNo,
                                          qint64 signKey);

// The records kept for the training row of that employee under that key (where the table is).
QList<RecordHash> recordsOfTraining(const QString &connection, const QString &staffNo,
                                    const QVariant &key);

}  // namespace offline
