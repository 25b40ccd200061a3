// The record join over any procedure file: a one-page PDF appended behind it either makes a
// record with all of the procedure's pages and that page last, or fails with a reason and leaves
// nothing behind. Every other input is joined with document information, which must then read
// back, with the record's hash that of its bytes.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "signoff/pdfjoin.h"

namespace {

[[noreturn]] void fault(const char *what) {
    fprintf(stderr, "fuzz_pdfjoin: %s\n", what);
    abort();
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
    JoinOutcome outcome;
    const bool joined =
        withInfo ? joinPdfs(procedure, appended, record,
                            {{"/QuilletStaffNo", QStringLiteral("1001")}}, &outcome, &reason)
                 : joinPdfs(procedure, appended, record, &reason);
    if (joined) {
        const int procedurePages = pdfPageCount(procedure);
        const int recordPages = pdfPageCount(record);
        if (procedurePages < 0 || recordPages != procedurePages + 1)
            fault("a record that does not hold the procedure's pages and one more");
        if (withInfo) {
            QFile file(record);
            if (!file.open(QIODevice::ReadOnly)) fault("a record that cannot be read");
            if (sha256Hex(file.readAll()) != outcome.recordSha256)
                fault("a record hash that is not of the record's bytes");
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
