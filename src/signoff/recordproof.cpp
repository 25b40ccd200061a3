/*
 * Builds the document information a signed training record carries, and later judges whether a
 * file still is a record as it was filed. signingInfo takes the people and the course from the
 * globals, so these must hold the current signing when it is called. checkRecord hashes the whole
 * file and looks that hash up first; only when no source knows it does it read the file's own
 * information, to learn which signing it claims to be. Both lookups share one list of sources that
 * failed, and that list is added to the reason when no stored hash settles the matter.
 */
#include "signoff/recordproof.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>

#include "core/errors.h"
#include "core/uglobal.h"
#include "data/recordhashes.h"

namespace {

// Qt::ISODate prints no offset for a plain local time, so the time is first recast to the fixed
// offset it has at that moment: 14:05 in a zone two hours ahead ends in T14:05:00+02:00.
QString isoTime(const QDateTime &when) {
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

// Trimming drops the joining space when either part is empty, so a signer without a number appears
// as the name alone.
QString person(const QString &staffNo, const QString &name) {
    return (staffNo + QLatin1Char(' ') + name).trimmed();
}

// The bytes that open the record are the procedure's as signed.
bool procedurePartAsSigned(const QByteArray &record, const offline::RecordHash &stored) {
    // The size is compared first because left() on a shorter file would simply return all of it.
    // sha256Hex gives lower-case hex, so the stored hash has to be lower case to match.
    return record.size() >= stored.procedureSize &&
           sha256Hex(record.left(stored.procedureSize)) == stored.procedureSha256.toLatin1();
}

// Looks in each source in turn; a source that cannot answer is noted in unreachable.
template <typename Lookup>
std::optional<offline::RecordHash> lookUp(const QList<HashSource> &sources, Lookup lookup,
                                          QStringList *unreachable) {
    // The first source with a match wins, so the order of the list decides when several hold one.
    for (const HashSource &source : sources) {
        try {
            if (auto found = lookup(source.connection)) return found;
        } catch (const std::exception &error) {
            // Only the first line of the error is kept, since it becomes part of a one-line
            // reason.
            const QString why = source.name + QStringLiteral(" could not be read: ") +
                                errorText(error).section(QLatin1Char('\n'), 0, 0);
            // checkRecord may ask the same source twice; an identical failure is told once.
            if (!unreachable->contains(why)) unreachable->append(why);
        }
    }
    return std::nullopt;
}

}  // namespace

DocumentInfo signingInfo(const QString &procedure, const QString &stage,
                         const QDateTime &employeeSigned, const QDateTime &trainerSigned,
                         const QDateTime &translatorSigned) {
    // These entries are written even when their text is empty; the ones appended below depend on a
    // valid signing time.
    DocumentInfo info = {
        {kInfoProcedureFile, QFileInfo(procedure).fileName()},
        {kInfoProcedureTitle, gsCourse},
        {kInfoStaffNo, gsEmpNo},
        {kInfoEmployee, gsEmpName},
        {kInfoTrainer, person(gsManagerNo, gsManagerName)},
    };
    if (translatorSigned.isValid())
        info.append({kInfoTranslator, person(gsTranslatorNo, gsTranslatorName)});
    if (employeeSigned.isValid()) info.append({kInfoEmployeeSigned, isoTime(employeeSigned)});
    if (trainerSigned.isValid()) info.append({kInfoTrainerSigned, isoTime(trainerSigned)});
    if (translatorSigned.isValid()) info.append({kInfoTranslatorSigned, isoTime(translatorSigned)});
    // stageText returns some texts with a space at one end, which is taken off here.
    info.append({kInfoStage, stage.trimmed()});
    return info;
}

QString verdictText(RecordVerdict verdict) {
    switch (verdict) {
        case RecordVerdict::Ok:
            return QStringLiteral("ok");
        case RecordVerdict::Changed:
            return QStringLiteral("changed");
        // Unknown leaves the switch for the final return. Without a default, a compiler can warn
        // when a new verdict is not handled.
        case RecordVerdict::Unknown:
            break;
    }
    return QStringLiteral("unknown");
}

RecordCheck checkRecord(const QString &path, const QList<HashSource> &sources) {
    RecordCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The verdict stays at its initial Unknown: a file that cannot be read shows nothing about
        // being changed.
        check.reason = QStringLiteral("the file cannot be read (%1)").arg(file.errorString());
        return check;
    }
    const QByteArray bytes = file.readAll();
    const QByteArray hash = sha256Hex(bytes);
    QStringList unreachable;
    const auto asFiled = lookUp(
        sources,
        [&](const QString &connection) {
            return offline::recordByHash(connection, QString::fromLatin1(hash));
        },
        &unreachable);
    if (asFiled) {
        // A record is filed as <staff number>/<n>.pdf: one lying in another employee's folder
        // is not the record that folder had.
        const QFileInfo where(path);
        // absoluteDir resolves a relative path too, so the folder is known even for a bare file
        // name.
        const QString folder = where.absoluteDir().dirName();
        static const QRegularExpression numbered(QStringLiteral("^[0-9]+\\.pdf$"),
                                                 QRegularExpression::CaseInsensitiveOption);
        // Only names like 12.pdf or 12.PDF are held to their folder. A copy named 12-copy.pdf does
        // not match the pattern and is judged by its bytes alone.
        if (numbered.match(where.fileName()).hasMatch() &&
            folder.trimmed() != asFiled->staffNo.trimmed()) {
            check.verdict = RecordVerdict::Changed;
            check.reason = QStringLiteral(
                               "it is the record of staff number %1 (training key %2), but it "
                               "lies in the folder %3")
                               .arg(asFiled->staffNo.trimmed())
                               .arg(asFiled->signKey)
                               .arg(folder);
            return check;
        }
        // The opening bytes have a stored hash of their own, checked besides that of the whole
        // file. A size of zero means there is no such part to check.
        if (asFiled->procedureSize > 0 && !procedurePartAsSigned(bytes, *asFiled)) {
            check.verdict = RecordVerdict::Changed;
            check.reason = QStringLiteral("its procedure part is not the procedure %1 as signed")
                               .arg(asFiled->procedureFile);
            return check;
        }
        check.verdict = RecordVerdict::Ok;
        check.reason = QStringLiteral("as filed: staff number %1, training key %2")
                           .arg(asFiled->staffNo)
                           .arg(asFiled->signKey);
        if (asFiled->procedureSize > 0)
            check.reason += QStringLiteral(", procedure part as signed");
        return check;
    }

    // Not as any record was filed: whose signing does it claim to be?
    const QMap<QString, QString> info = readDocumentInfo(path);
    // The + 1 steps over the slash of the PDF name, because readDocumentInfo returns its keys
    // without it.
    const QString staffNo = info.value(QString::fromLatin1(kInfoStaffNo + 1));
    bool numbered = false;
    const qint64 signKey =
        info.value(QString::fromLatin1(kInfoTrainingKey + 1)).toLongLong(&numbered);
    const QString where = unreachable.isEmpty()
                              ? QString()
                              : QStringLiteral("; ") + unreachable.join(QStringLiteral("; "));
    // numbered is false when the training key is absent or not a number; both values are needed to
    // find a signing.
    if (staffNo.isEmpty() || !numbered) {
        check.reason = QStringLiteral(
                           "no stored hash matches it and its document information "
                           "names no signed training") +
                       where;
        return check;
    }
    const auto signing = lookUp(
        sources,
        [&](const QString &connection) {
            return offline::recordBySigning(connection, staffNo, signKey);
        },
        &unreachable);
    // The file names a signing, but with no stored hash there is nothing to compare, so the
    // verdict stays Unknown.
    if (!signing) {
        check.reason =
            QStringLiteral(
                "no stored hash for the record of staff number %1, "
                "training key %2")
                .arg(staffNo)
                .arg(signKey) +
            (unreachable.isEmpty() ? QString()
                                   : QStringLiteral("; ") + unreachable.join(QStringLiteral("; ")));
        return check;
    }
    check.verdict = RecordVerdict::Changed;
    const QString whose =
        QStringLiteral(" (staff number %1, training key %2)").arg(staffNo).arg(signKey);
    // The lookup by whole-file hash found nothing, so if the opening bytes still match, the
    // difference must lie after them. With a procedureSize of 50000, bytes 0 to 49999 are tested
    // here.
    if (signing->procedureSize > 0 && !procedurePartAsSigned(bytes, *signing))
        check.reason = QStringLiteral("its procedure part is not the procedure %1 as signed")
                           .arg(signing->procedureFile) +
                       whose;
    else if (signing->procedureSize > 0)
        check.reason = QStringLiteral(
                           "the pages after its procedure part differ from those "
                           "filed") +
                       whose;
    else
        check.reason = QStringLiteral("its bytes differ from those of the record filed") + whose;
    return check;
}
