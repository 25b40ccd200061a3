#include "signoff/procedurebytes.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include "core/uglobal.h"
#include "data/recordhashes.h"
#include "signoff/ackpage.h"
#include "signoff/pdfjoin.h"

namespace {

// The acknowledgement page as designed: what every record's last page is made like.
const QByteArray &standInPage() {
    static const QByteArray page = [] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        AckPage().write(buffer);
        return buffer.data();
    }();
    return page;
}

}  // namespace

bool loadProcedure(const QString &path, SignedTraining *training, QString *why) {
    const QFileInfo info(path);
    // The documents folder is written by a whole group: a link there may point anywhere.
    if (info.isSymLink()) {
        *why = QStringLiteral("it is a link to another file, not a document of its own");
        return false;
    }
    if (!info.exists()) {
        *why = QStringLiteral("the file does not exist");
        return false;
    }
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        *why = info.isFile() ? QStringLiteral("it cannot be read (%1)").arg(file.errorString())
                             : QStringLiteral("it is not a file");
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *why = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
        return false;
    }
    if (!takeProcedure(bytes, info.fileName(), training, why)) return false;
    training->procedurePath = path;
    return true;
}

namespace {

// takeProcedure with the hash state after bytes known.
bool takeHashed(const QByteArray &bytes, const Sha256 &hashed, const QString &fileName,
                SignedTraining *training, QString *why) {
    int pages = 0;
    if (!opensAsPdf(bytes, why, &pages)) return false;
    // What Finish will do, tried now: no training fails after its signatures for a reason that
    // was there before them.
    QByteArray base;
    if (!joinsIntoARecord(bytes, standInPage(), why, &base)) {
        *why = QStringLiteral("it cannot be joined with an acknowledgement page: %1").arg(*why);
        return false;
    }
    training->procedureBytes = bytes;
    training->procedureSha256 = hashed.hex();
    training->procedurePages = pages;
    training->document.file = fileName;
    // Each record joined from these bytes goes on from here: neither checked nor hashed again,
    // nor rewritten, nor their pages digested.
    rememberProcedure(training->procedureBytes, hashed, base);
    return true;
}

}  // namespace

bool takeProcedure(const QByteArray &bytes, const QString &fileName, SignedTraining *training,
                   QString *why) {
    Sha256 hashed;
    hashed.add(bytes);
    return takeHashed(bytes, hashed, fileName, training, why);
}

std::optional<SignedTraining> procedureOfRecord(const SignedTraining &record) {
    // A record signed onto an earlier record opens with that record: the procedure lies under
    // every record in turn. Each part is hashed once; the whole was at Start.
    QByteArray part = record.procedureBytes;
    QByteArray partHash =
        record.procedureSha256.isEmpty() ? sha256Hex(part) : record.procedureSha256;
    Sha256 hashed;
    QString file;
    const auto filedAs = [&partHash] {
        return centralsync::recordByHash(gsConnection, QString::fromLatin1(partHash));
    };
    for (std::optional<centralsync::RecordHash> filed = filedAs(); filed; filed = filedAs()) {
        if (filed->procedureSize <= 0 || filed->procedureSize >= part.size()) return std::nullopt;
        part = part.left(filed->procedureSize);
        hashed = Sha256();
        hashed.add(part);
        partHash = hashed.hex();
        if (partHash != filed->procedureSha256.toLatin1()) return std::nullopt;
        file = filed->procedureFile;
    }
    if (file.isEmpty()) return std::nullopt;  // no filed record at all
    SignedTraining others = record;
    QString why;
    if (!takeHashed(part, hashed, file, &others, &why)) return std::nullopt;
    others.procedurePath = record.procedurePath;
    others.earlierRecordOf.clear();
    return others;
}
