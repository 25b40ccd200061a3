#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include "data/recordhashes.h"
#include "signoff/pdfjoin.h"
#include "signoff/recorddigests.h"
#include "signoff/recordinfo.h"
#include "signoff/seal.h"

// A signed record that proves itself: its document information says what was signed, by whom
// and when; its SHA-256 as filed is kept beside its training row (data/recordhashes.h), so a
// record changed after filing is told from one that was not.

// Where stored hashes are looked up: a connection and its name for the person. The central
// database, once it answers, is trusted over the working one, which any workstation's user can
// write to.
struct HashSource {
    QString connection;
    QString name;
    bool central = false;
};

// Where records are filed: <folder>/<staff number>/<n>.pdf. In this workstation's save folder
// n is the number the record was filed as here; in the shared one it is the training's central
// record number (TRAINING.ILEVEL there). Either may be empty (not known).
struct SaveFolders {
    QString local;
    QString shared;
};

enum class RecordVerdict { Ok, Changed, Unknown };

struct RecordCheck {
    RecordVerdict verdict = RecordVerdict::Unknown;
    QString reason;
    // The training the file was found to be, or to stand in for: its employee and its key now
    // (the central key once uploaded). Empty when none was found.
    QString staffNo;
    qint64 key = 0;
    // Ok on the strength of its seal alone, by a certificate trusted here: no stored hash
    // stands for it (seal.h).
    bool sealOnly = false;
};

// The record at path against the hashes the sources hold: Ok when its bytes are those filed
// (and, for a record that opens with its procedure's bytes, those are the procedure's as
// signed) and it lies where it was filed or under a name that claims no place; Changed when it
// is a filed record in another's place, a filed record with bytes appended, or other bytes
// standing for a filed record (its reason says what differs); Unknown when no source holds a
// hash for it. A source that fails to answer is passed over and named in the reason. A record
// sealed by the plant (seal.h) says so when its seal is intact over the whole file, and is Ok
// by its seal alone (sealOnly) where no hash is found, but only when trust holds the seal's
// certificate or one that issued it: a signature by any other certificate is named as not
// trusted and leaves the verdict to the hashes. A broken seal, or bytes appended after the
// furthest one, make it Changed where the hashes do not find it as filed.
RecordCheck checkRecord(const QString &path, const QList<HashSource> &sources,
                        const SaveFolders &folders = {}, const SealTrust &trust = SealTrust());

QString verdictText(RecordVerdict verdict);
// "ok (seal only)" for a record Ok by its seal alone, else as above.
QString verdictText(const RecordCheck &check);

// A record that a folder should hold and no file there is: for a save folder, or an employee's
// folder in one, the trainings with a record number and a kept hash, as the central database
// has them when it is among the sources (this workstation's own numbers from the working
// database). checked holds the files of the folder and what their check found. A source that
// fails is named in unreachable.
struct MissingRecord {
    QString path;
    QString reason;
    QString staffNo;
    qint64 key = 0;
};
QList<MissingRecord> missingRecords(const QString &folder,
                                    const QList<QPair<QString, RecordCheck>> &checked,
                                    const QList<HashSource> &sources, const SaveFolders &folders,
                                    QStringList *unreachable);

// The digests kept of a record (recorddigests.h), from its bytes.
RecordDigests recordDigests(const QByteArray &record, int procedurePages);

// What is kept of a record as filed, from its bytes: its hash and digests (recordDigests); the
// caller adds whose it is and how it was filed.
centralsync::RecordHash keptOfFiled(const QByteArray &record, int procedurePages);
