#include "signoff/fpdfSign.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/errors.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/dMain.h"
#include "data/recordfiles.h"
#include "data/recordhashes.h"
#include "signoff/pdfjoin.h"
#include "signoff/recordinfo.h"
#include "signoff/seal.h"

namespace {
constexpr int kLooks = 21;
constexpr int kLookIntervalMs = 500;
}  // namespace

QString courseNameOf(const QString &procedurePath) {
    return QFileInfo(procedurePath).fileName().section(QLatin1Char('.'), 0, 0);
}

TfrmPDFSign::TfrmPDFSign(QObject *parent) : QObject(parent) {}

QByteArray writeSignPage(const AckPage &page, const QString &sign) {
    // The page joined is the one made here; sign.pdf is its scratch copy, read by nothing of
    // ours, so it is written without waiting for the disk.
    const QByteArray pageBytes = page.pdf();
    QFile scratch(sign);
    if (!scratch.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        scratch.write(pageBytes) != pageBytes.size() || !scratch.flush())
        throw QuilletError(
            QStringLiteral("Cannot write \"%1\": %2").arg(sign, scratch.errorString()));
    return pageBytes;
}

bool joinRecord(const QByteArray &pageBytes, const QString &sign, const SignedTraining &training,
                const DocumentInfo &info, const QString &record, JoinOutcome *joined,
                centralsync::RecordHash *kept, QString *failure, const RecordSeal *seal) {
    // The bytes joined are those shown since Start, not the file as it may be by now.
    const QString shownAs =
        training.procedurePath.isEmpty() ? training.document.file : training.procedurePath;
    const SealText said{
        sealReason(training.document.course, training.employee.staffNo, training.employee.name),
        uiseam::now()};
    if (!joinPdfs(training.procedureBytes, shownAs, pageBytes, sign, record, info,
                  RecordSealing{seal, &said}, joined, failure))
        return false;
    // What is kept of the record is what the join wrote: its hash and the digests of its pages
    // and information. The file must hold exactly those bytes, or it is not filed.
    QFile filed(record);
    const bool same = filed.open(QIODevice::ReadOnly) && filed.readAll() == joined->recordBytes;
    filed.close();
    joined->recordBytes.clear();
    if (!same) {
        QFile::remove(record);
        *failure = QStringLiteral("The record \"%1\" does not hold what was written.").arg(record);
        return false;
    }
    *kept = centralsync::RecordHash();
    kept->recordSha256 = QString::fromLatin1(joined->recordSha256);
    kept->pagesDigest = joined->digests.pages;
    kept->infoDigest = joined->digests.info;
    kept->procedureSha256 = QString::fromLatin1(joined->procedureSha256);
    kept->procedureSize = joined->incremental ? joined->procedureSize : 0;
    kept->procedureFile = training.document.file;
    return true;
}

void TfrmPDFSign::cmdCreatePDFClick() {
    plfilecreate = false;
    failure.clear();
    const QString staffNo = training.employee.staffNo;
    const QString sign = programFile(QStringLiteral("sign.pdf"));
    const QByteArray pageBytes = writeSignPage(page, sign);

    const NextRecord next = nextRecordFile(gsSaveDir, staffNo);
    const int n = next.number;
    const QString record = next.path;

    // Made outside the row's transaction, before anything is filed.
    centralsync::ensureRecordHashTable(gsConnection);
    const int key = dmMain->wsfGetUniqueNo(QStringLiteral("iUnique"));
    // The record names its training's key: without one there is nothing to file.
    if (key == 0)
        throw QuilletError(
            QStringLiteral("The next training number could not be taken from the working "
                           "database, so the training of %1 was not recorded. Please try again.")
                .arg(training.employee.name));
    DocumentInfo named = info;
    named.append({QByteArray(kInfoTrainingKey), QString::number(key)});
    // A sealed record names its number too, for a check with no database; records without a
    // seal stay as they always were.
    if (seal) named.append({QByteArray(kInfoRecordNo), QString::number(n)});

    // A procedure that cannot be joined ends the record at once: there is nothing to wait for.
    centralsync::RecordHash hash;
    if (!joinRecord(pageBytes, sign, training, named, record, &joined, &hash, &failure, seal.get()))
        return;
    for (int look = 1; look <= kLooks; ++look) {
        plfilecreate = QFileInfo::exists(record);
        if (plfilecreate || look == kLooks) break;
        uiseam::sleepMs(kLookIntervalMs);
    }
    if (!plfilecreate) return;
    recordNumber = n;
    // A record stands only with its row: a row that cannot be written takes the file back out.
    try {
        hash.staffNo = staffNo;
        hash.key = key;
        hash.signKey = key;
        hash.recordNo = n;
        dmMain->wpAddTrain(training, n, uiseam::now(), key,
                           [&] { centralsync::storeRecordHash(gsConnection, hash); });
    } catch (...) {
        QFile::remove(record);
        plfilecreate = false;
        recordNumber = 0;
        throw;
    }
}
