#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "signoff/pdfjoin.h"

// A signed record that proves itself: its document information says what was signed, by whom
// and when; its SHA-256 as filed is kept beside its training row (data/recordhashes.h), so a
// record changed after filing is told from one that was not.

// Document information keys of a record (besides kInfoProcedureSha256, which the join writes).
inline constexpr char kInfoProcedureFile[] = "/QuilletProcedureFile";
inline constexpr char kInfoProcedureTitle[] = "/QuilletProcedureTitle";
inline constexpr char kInfoStaffNo[] = "/QuilletStaffNo";
inline constexpr char kInfoEmployee[] = "/QuilletEmployee";
inline constexpr char kInfoTrainer[] = "/QuilletTrainer";
inline constexpr char kInfoTranslator[] = "/QuilletTranslator";
inline constexpr char kInfoEmployeeSigned[] = "/QuilletEmployeeSigned";
inline constexpr char kInfoTrainerSigned[] = "/QuilletTrainerSigned";
inline constexpr char kInfoTranslatorSigned[] = "/QuilletTranslatorSigned";
inline constexpr char kInfoStage[] = "/QuilletStage";
inline constexpr char kInfoTrainingKey[] = "/QuilletTrainingKey";

// The information of the signing of the current employee (the globals) on procedure. Times in
// ISO 8601 with their offset from UTC; a signer who did not sign (no translator) is left out.
DocumentInfo signingInfo(const QString &procedure, const QString &stage,
                         const QDateTime &employeeSigned, const QDateTime &trainerSigned,
                         const QDateTime &translatorSigned);

// Where stored hashes are looked up: a connection and its name for the person.
struct HashSource {
    QString connection;
    QString name;
};

enum class RecordVerdict { Ok, Changed, Unknown };

struct RecordCheck {
    RecordVerdict verdict = RecordVerdict::Unknown;
    QString reason;
};

// The record at path against the hashes the sources hold, in order: Ok when its bytes are
// those filed (and, for a record that opens with its procedure's bytes, those are the
// procedure's as signed); Changed when its information names a signing whose record was filed
// with other bytes; Unknown when no source holds a hash for it. A source that fails to answer
// is passed over and named in an Unknown's reason.
RecordCheck checkRecord(const QString &path, const QList<HashSource> &sources);

QString verdictText(RecordVerdict verdict);
