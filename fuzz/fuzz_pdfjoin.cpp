// The record join over any procedure file: a one-page PDF appended behind it either makes a
// record with all of the procedure's pages and that page last, or fails with a reason and leaves
// nothing behind. Every other input is joined with document information, which must then read
// back, with the record's hash that of its bytes and the digests kept those a later check reads
// from them; of those, the ones of an odd length are taken first as a sign-off's Start takes a
// procedure (tried, rewritten where it takes no update, its pages digested), and joined from what
// was taken.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <memory>
#include <string>
#include <vector>

#include "signoff/pdfjoin.h"
#include "signoff/recordproof.h"

namespace {

[[noreturn]] void fault(const char *what) {
    fprintf(stderr, "fuzz_pdfjoin: %s\n", what);
    abort();
}

// A file as libqpdf reads it on its own: its number of pages (-1 when it cannot be read) and
// its last page's content (its streams decoded).
struct ReadBack {
    int pages = -1;
    std::string lastPage;
};

ReadBack readBack(const QString &path) {
    ReadBack read;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        const QByteArray name = QFile::encodeName(path);
        pdf.processFile(name.constData());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        read.pages = int(pages.size());
        if (pages.empty()) return read;
        try {
            Pl_Buffer buffer("page");
            pages.back().pipeContents(&buffer);
            std::unique_ptr<Buffer> bytes(buffer.getBuffer());
            read.lastPage.assign(reinterpret_cast<const char *>(bytes->getBuffer()),
                                 bytes->getSize());
        } catch (const std::exception &) {
            read.lastPage = "\x01unreadable";  // a damaged stream of a procedure's own page
        }
    } catch (const std::exception &) {
        read.pages = -1;
    }
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QTemporaryDir dir;
    static const QString procedure = dir.filePath(QStringLiteral("procedure.pdf"));
    static const QString record = dir.filePath(QStringLiteral("record.pdf"));
    static const QString appended = QStringLiteral(FUZZ_APPENDED_PAGE);
    {
        QFile file(procedure);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fault("scratch file");
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QFile::remove(record);
    QString reason;
    const bool withInfo = size > 0 && (data[0] & 1);
    const bool taken = withInfo && size % 2 == 1;
    const DocumentInfo info = {{"/QuilletStaffNo", QStringLiteral("1001")}};
    JoinOutcome outcome;
    bool joined = false;
    if (taken) {
        static const QByteArray page = [] {
            QFile file(QStringLiteral(FUZZ_APPENDED_PAGE));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
        QString why;
        QByteArray base;
        if (joinsIntoARecord(bytes, page, &why, &base)) {
            Sha256 hashed;
            hashed.add(bytes);
            rememberProcedure(bytes, hashed, base);
        }
        joined = joinPdfs(bytes, procedure, appended, record, info, &outcome, &reason);
    } else if (withInfo) {
        joined = joinPdfs(procedure, appended, record, info, &outcome, &reason);
    } else {
        joined = joinPdfs(procedure, appended, record, &reason);
    }
    if (joined) {
        // Read back by libqpdf itself, not by the join's own page count.
        static const ReadBack page = readBack(appended);
        const ReadBack before = readBack(procedure);
        const ReadBack after = readBack(record);
        if (page.pages != 1) fault("the appended page does not read");
        if (before.pages < 0 || after.pages != before.pages + 1)
            fault("a record that does not hold the procedure's pages and one more");
        if (after.lastPage != page.lastPage) fault("the appended page is not last");
        if (withInfo) {
            QFile file(record);
            if (!file.open(QIODevice::ReadOnly)) fault("a record that cannot be read");
            const QByteArray bytes = file.readAll();
            if (sha256Hex(bytes) != outcome.recordSha256)
                fault("a record hash that is not of the record's bytes");
            const RecordDigests read = recordDigests(bytes, before.pages);
            if (outcome.digests.pages != read.pages || outcome.digests.info != read.info)
                fault("digests kept that are not those of the record's bytes");
            if (readDocumentInfo(record).value(QStringLiteral("QuilletStaffNo")) !=
                QLatin1String("1001"))
                fault("document information that does not read back");
        }
    } else {
        if (reason.isEmpty()) fault("a failed join without a reason");
        if (QFile::exists(record)) fault("a failed join left a record");
    }
    const QStringList left = QDir(dir.path()).entryList(QDir::Files);
    for (const QString &name : left)
        if (name.endsWith(QLatin1String(".part"))) fault("a part file left behind");
    return 0;
}
