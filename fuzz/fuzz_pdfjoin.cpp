// The record join over any procedure file: a one-page PDF appended behind it either makes a
// record with all of the procedure's pages and that page last, or fails with a reason and leaves
// nothing behind.
#include <QDir>
#include <QFile>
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
    if (joinPdfs(procedure, appended, record, &reason)) {
        const int procedurePages = pdfPageCount(procedure);
        const int recordPages = pdfPageCount(record);
        if (procedurePages < 0 || recordPages != procedurePages + 1)
            fault("a record that does not hold the procedure's pages and one more");
    } else {
        if (reason.isEmpty()) fault("a failed join without a reason");
        if (QFile::exists(record)) fault("a failed join left a record");
    }
    const QStringList left = QDir(dir.path()).entryList(QDir::Files);
    for (const QString &name : left)
        if (name.endsWith(QLatin1String(".part"))) fault("a part file left behind");
    return 0;
}
