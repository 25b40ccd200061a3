#pragma once

#include <QDateTime>

#include "data/signedtraining.h"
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
// The n of the n.pdf the record was filed as in its employee's folder where it was made.
inline constexpr char kInfoRecordNo[] = "/QuilletRecordNo";

// The information of one signer's record of training. Times in ISO 8601 with their offset from
// UTC; a signer who did not sign (no translator) is left out.
DocumentInfo signingInfo(const SignedTraining &training, const QString &stage,
                         const QDateTime &employeeSigned, const QDateTime &trainerSigned,
                         const QDateTime &translatorSigned);
