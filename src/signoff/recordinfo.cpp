/*
 * Builds the document information entries of a record from the training's details, the stage and
 * whichever signing times are valid.
 */
#include "signoff/recordinfo.h"

#include <QDateTime>

namespace {

// Local time in Qt::ISODate prints no offset; fixing the offset first keeps it, as in
// 14:05:00+02:00.
QString isoTime(const QDateTime &when) {
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

// Trimmed, so a missing number or name leaves no stray space.
QString person(const Participant &who) {
    return (who.staffNo + QLatin1Char(' ') + who.name).trimmed();
}

}  // namespace

DocumentInfo signingInfo(const SignedTraining &training, const QString &stage,
                         const QDateTime &employeeSigned, const QDateTime &trainerSigned,
                         const QDateTime &translatorSigned) {
    DocumentInfo info = {
        {kInfoProcedureFile, training.document.file},
        {kInfoProcedureTitle, training.document.course},
        {kInfoStaffNo, training.employee.staffNo},
        {kInfoEmployee, training.employee.name},
        {kInfoTrainer, person(training.trainer)},
    };
    // An invalid time means not signed: the translator is then left out altogether, while the
    // trainer is named above regardless.
    if (translatorSigned.isValid()) info.append({kInfoTranslator, person(training.translator)});
    if (employeeSigned.isValid()) info.append({kInfoEmployeeSigned, isoTime(employeeSigned)});
    if (trainerSigned.isValid()) info.append({kInfoTrainerSigned, isoTime(trainerSigned)});
    if (translatorSigned.isValid()) info.append({kInfoTranslatorSigned, isoTime(translatorSigned)});
    info.append({kInfoStage, stage.trimmed()});
    return info;
}
