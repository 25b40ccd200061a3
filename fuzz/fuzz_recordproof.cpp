// What reads a record or a procedure from a folder others can write, over any bytes: the
// digests kept of a record and the checks of a procedure's structure and active content end,
// without a fault, and give the same answer each time.
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include <qpdf/QPDF.hh>

#include "signoff/pdfsafety.h"
#include "signoff/recordproof.h"

namespace {

[[noreturn]] void fault(const char *what) {
    fprintf(stderr, "fuzz_recordproof: %s\n", what);
    abort();
}

// The structure check and, where it passes, the search for active content.
QString structureOf(const QByteArray &bytes) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("input", bytes.constData(), size_t(bytes.size()));
        QString why;
        if (!structureWithinLimits(pdf, &why)) return QStringLiteral("refused: ") + why;
        return hasActiveContent(pdf) ? QStringLiteral("active") : QStringLiteral("plain");
    } catch (const std::exception &) {
        return QStringLiteral("unreadable");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int procedurePages = size > 0 ? int(data[0] % 5) - 1 : -1;
    const RecordDigests first = recordDigests(bytes, procedurePages);
    const RecordDigests again = recordDigests(bytes, procedurePages);
    if (first.pages != again.pages || first.info != again.info) fault("digests differ");
    if (!first.pages.isEmpty() && !first.pages.startsWith(QLatin1String("v1:")))
        fault("a digest of no known form");
    if (structureOf(bytes) != structureOf(bytes)) fault("the structure check differs");
    return 0;
}
