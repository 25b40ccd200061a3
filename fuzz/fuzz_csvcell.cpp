// The CSV writer's quoting, read back by a real CSV reader (libcsv): every cell comes back as
// written, apart from the two changes the writer makes on purpose (an apostrophe before a cell a
// spreadsheet would run as a formula, a line break inside a cell as a vertical tab).
#include <csv.h>

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "widgets/gridexport.h"

namespace {

[[noreturn]] void fault(const char *what) {
    fprintf(stderr, "fuzz_csvcell: %s\n", what);
    abort();
}

struct Parsed {
    QList<QStringList> rows{QStringList()};
};

void onField(void *field, size_t size, void *state) {
    auto *parsed = static_cast<Parsed *>(state);
    parsed->rows.last().append(
        QString::fromUtf8(static_cast<const char *>(field), qsizetype(size)));
}

void onRowEnd(int, void *state) {
    static_cast<Parsed *>(state)->rows.append(QStringList());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Cells one after another, each a byte giving its length (up to 48 bytes, which follow).
    QStringList cells;
    size_t at = 0;
    while (at < size && cells.size() < 16) {
        const size_t length = std::min<size_t>(data[at] % 49, size - at - 1);
        // Texts as they come out of a database: valid Unicode, no NUL.
        QString cell =
            QString::fromUtf8(reinterpret_cast<const char *>(data + at + 1), qsizetype(length));
        at += 1 + length;
        cell.remove(QChar(0));
        cells.append(cell);
    }
    if (cells.isEmpty()) return 0;

    QStringList written;
    for (const QString &cell : cells) written.append(csvCell(cell));
    const QByteArray line = written.join(QLatin1Char(',')).toUtf8() + "\r\n";

    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) fault("csv_init");
    // Blanks at a cell's ends are part of it, as spreadsheets read them.
    csv_set_space_func(&parser, [](unsigned char) { return 0; });
    Parsed parsed;
    if (csv_parse(&parser, line.constData(), size_t(line.size()), onField, onRowEnd, &parsed) !=
            size_t(line.size()) ||
        csv_fini(&parser, onField, onRowEnd, &parsed) != 0)
        fault("the line written is not valid CSV");
    csv_free(&parser);
    parsed.rows.removeLast();  // the empty list after the last row's end
    if (parsed.rows.size() != 1) fault("one row written, another number read");
    const QStringList &read = parsed.rows.first();
    if (read.size() != cells.size()) fault("the row reads with another number of cells");
    for (int i = 0; i < cells.size(); ++i) {
        QString expected = cells[i];
        expected.replace(QLatin1String("\r\n"), QString(QChar(11)));
        QString got = read[i];
        if (got != expected && !(got.startsWith(QLatin1Char('\'')) && got.mid(1) == expected))
            fault("a cell read back differs from the cell written");
        if (got != expected) {
            // Judged by the cell as given, before its line breaks were turned into tabs.
            const QChar first = cells[i].front();
            if (first != QLatin1Char('=') && first != QLatin1Char('+') &&
                first != QLatin1Char('-') && first != QLatin1Char('@') &&
                first != QLatin1Char('\t') && first != QLatin1Char('\r'))
                fault("an apostrophe before a cell no spreadsheet would run");
        } else if (!expected.isEmpty() && expected.front() == QLatin1Char('=')) {
            fault("a formula cell written as a formula");
        }
    }
    return 0;
}
