/*
 * Turns a grid's cells into CSV or xlsx bytes and puts them in a file. The save functions at the
 * end hand a writer to saveThroughTemporary, which opens the target, lets the writer fill it and
 * commits last. Both writers read the grid cell by cell, header row first, and give the device the
 * whole result in one write. The xlsx library writes to a path, so that workbook is built in a
 * temporary folder and read back. Failures come out as a QuilletError.
 */
#include "widgets/gridexport.h"

#include <xlsxwriter.h>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include "core/errors.h"
#include "widgets/columngrid.h"

// The order of the steps matters: the apostrophe goes in first and so ends up inside the enclosing
// quotes. "=1+2" becomes '=1+2, while "-5,3" counts as a plain number and is merely enclosed for
// its comma, and a"b becomes "a""b".
QString csvCell(const QString &text) {
    if (text.isEmpty()) return QStringLiteral("\"\"");
    QString cell = text;
    // Spreadsheet programs run a cell that begins like this as a formula: a name or subject
    // such as "=HYPERLINK(...)" must stay text. A plain number ("-5", "+3.5") stays a number.
    static const QRegularExpression plainNumber(
        QStringLiteral("^[+-]?(\\d+([.,]\\d*)?|[.,]\\d+)$"));
    const QChar first = cell.front();
    if ((first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-') ||
         first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r')) &&
        !plainNumber.match(cell).hasMatch())
        cell.prepend(QLatin1Char('\''));
    const bool hasQuote = cell.contains(QLatin1Char('"'));
    const bool needsEnclosing = hasQuote || cell.contains(QLatin1Char(',')) ||
                                cell.contains(QLatin1Char('\r')) ||
                                cell.contains(QLatin1Char('\n'));
    // Whether to enclose was decided above, so a cell whose one break was a CR LF is still
    // enclosed after losing it. A lone CR or LF stays as it is.
    cell.replace(QLatin1String("\r\n"), QString(QChar(11)));
    if (hasQuote) cell.replace(QLatin1String("\""), QLatin1String("\"\""));
    return needsEnclosing ? QLatin1Char('"') + cell + QLatin1Char('"') : cell;
}

void writeGridCsv(const ColumnGrid &grid, QIODevice &device) {
    QByteArray bytes("\xEF\xBB\xBF");
    for (int row = 0; row < grid.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < grid.colCount(); ++column)
            cells.append(csvCell(grid.cell(column, row)));
        bytes += cells.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    // write returns -1 on an error and may return a smaller count; both differ from the size.
    if (device.write(bytes) != bytes.size())
        throw QuilletError(
            QStringLiteral("The CSV file could not be written: %1").arg(device.errorString()));
}

namespace {

[[noreturn]] void xlsxFailed(lxw_error error) {
    throw QuilletError(QStringLiteral("The Excel file could not be written: %1")
                           .arg(QString::fromUtf8(lxw_strerror(error))));
}

// Packs the colour as 0xRRGGBB and drops transparency: red 255, green 128, blue 0 gives 0xFF8000.
uint32_t rgbOf(const QColor &color) {
    return (uint32_t(color.red()) << 16) | (uint32_t(color.green()) << 8) | uint32_t(color.blue());
}

}  // namespace

namespace {

// What a cell holds, as a spreadsheet should see it.
enum class CellKind { Text, Wrapped, Number, Date };

// Plain decimals become numbers, when the number shows exactly as the text did. A leading zero
// ("0042"), a trailing zero ("4.10", a section, not 4.1), a plus sign, an exponent or more
// digits than a double keeps stay text: they are codes, not quantities.
bool asNumber(const QString &text, double *value) {
    static const QRegularExpression number(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?$"));
    if (!number.match(text).hasMatch()) return false;
    bool ok = false;
    *value = text.toDouble(&ok);
    // The way back through 15 digits decides: "4.10" returns as "4.1" and "0.00001" as "1e-05", so
    // both stay text, while "12.5" returns unchanged and is a number.
    return ok && QString::number(*value, 'g', 15) == text;
}

// Dates as the grids show them, dd/mm/yyyy.
bool asDate(const QString &text, QDate *date) {
    // The length is tested first so that positions 2 and 5 exist. A text of the right shape that
    // is no calendar day, such as 31/02/2024, fails isValid below and stays text.
    if (text.size() != 10 || text[2] != QLatin1Char('/') || text[5] != QLatin1Char('/'))
        return false;
    *date = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    return date->isValid();
}

}  // namespace

void writeGridXlsx(const ColumnGrid &grid, QIODevice &device) {
    // Said before anything is written, in the person's terms rather than the library's.
    if (grid.rowCount() > int(LXW_ROW_MAX) || grid.colCount() > int(LXW_COL_MAX))
        throw QuilletError(
            QStringLiteral("This list has %L1 rows and %L2 columns, more than an Excel sheet "
                           "holds (%L3 rows, %L4 columns). Save it as CSV instead.")
                .arg(grid.rowCount())
                .arg(grid.colCount())
                .arg(LXW_ROW_MAX)
                .arg(LXW_COL_MAX));
    // The library writes files only; build the workbook in a private folder, then copy it.
    QTemporaryDir scratch;
    // The folder and its contents go when scratch is destroyed, on a throw as well. The file read
    // back below is declared later, so it is closed before that.
    if (!scratch.isValid()) throw QuilletError(QStringLiteral("No temporary folder for Excel."));
    const QByteArray path = scratch.filePath(QStringLiteral("grid.xlsx")).toLocal8Bit();

    lxw_workbook *workbook = workbook_new(path.constData());
    if (!workbook) throw QuilletError(QStringLiteral("The Excel workbook could not be created."));
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
    // One format per (kind, fill) met; a plain text cell without fill needs none.
    QHash<QPair<int, qint64>, lxw_format *> formats;
    auto formatFor = [&](CellKind kind, const QColor &fill) -> lxw_format * {
        // A fill is 0 to 0xFFFFFF, which leaves -1 free to mean none; black is 0 and still counts
        // as a fill.
        const qint64 fillKey = fill.isValid() ? qint64(rgbOf(fill)) : -1;
        if (kind == CellKind::Text && fillKey < 0) return nullptr;
        const QPair<int, qint64> key(int(kind), fillKey);
        if (lxw_format *known = formats.value(key)) return known;
        // The workbook owns its formats, so the hash holds bare pointers that are valid until
        // workbook_close.
        lxw_format *format = workbook_add_format(workbook);
        if (kind == CellKind::Wrapped) format_set_text_wrap(format);
        if (kind == CellKind::Date) format_set_num_format(format, "dd/mm/yyyy");
        if (fillKey >= 0) {
            format_set_pattern(format, LXW_PATTERN_SOLID);
            format_set_bg_color(format, uint32_t(fillKey));
        }
        formats.insert(key, format);
        return format;
    };
    for (int row = 0; row < grid.rowCount(); ++row) {
        for (int column = 0; column < grid.colCount(); ++column) {
            QString text = grid.cell(column, row);
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            const QColor color = grid.cellColor(column, row);
            // An empty cell with a colour goes on to the text branch, where its format carries the
            // fill.
            if (text.isEmpty() && !color.isValid()) continue;
            double number = 0;
            QDate date;
            lxw_error error = LXW_NO_ERROR;
            // The header row names the columns: always text.
            if (row > 0 && asNumber(text, &number)) {
                error = worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(column), number,
                                               formatFor(CellKind::Number, color));
            } else if (row > 0 && asDate(text, &date)) {
                lxw_datetime when = {date.year(), date.month(), date.day(), 0, 0, 0.0};
                error = worksheet_write_datetime(sheet, lxw_row_t(row), lxw_col_t(column), &when,
                                                 formatFor(CellKind::Date, color));
            } else {
                const CellKind kind =
                    text.contains(QLatin1Char('\n')) ? CellKind::Wrapped : CellKind::Text;
                const QByteArray utf8 = text.toUtf8();
                error = worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column),
                                               utf8.constData(), formatFor(kind, color));
            }
            if (error != LXW_NO_ERROR) {
                // Closing is also what frees the workbook, so it has to come before the throw. Its
                // result is ignored in favour of the first error.
                workbook_close(workbook);
                xlsxFailed(error);
            }
        }
    }
    // Writes the file and frees the workbook, also when writing fails: sheet and formats must not
    // be used after this line.
    const lxw_error closed = workbook_close(workbook);
    if (closed != LXW_NO_ERROR) xlsxFailed(closed);

    QFile made(QString::fromLocal8Bit(path));
    if (!made.open(QIODevice::ReadOnly))
        throw QuilletError(QStringLiteral("The Excel workbook could not be read back."));
    const QByteArray bytes = made.readAll();
    if (device.write(bytes) != bytes.size())
        throw QuilletError(
            QStringLiteral("The Excel file could not be written: %1").arg(device.errorString()));
}

namespace {

// An exception from the writer leaves before commit, and QSaveFile then discards its temporary, so
// an existing file keeps its contents. Unbuffered lets a failing disk show in the writer's own
// check of the count written.
template <typename Writer>
void saveThroughTemporary(const ColumnGrid &grid, const QString &fileName, Writer write) {
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw QuilletError(
            QStringLiteral("Cannot write \"%1\": %2").arg(fileName, file.errorString()));
    write(grid, file);
    if (!file.commit())
        throw QuilletError(
            QStringLiteral("Cannot write \"%1\": %2").arg(fileName, file.errorString()));
}

}  // namespace

void saveGridCsv(const ColumnGrid &grid, const QString &fileName) {
    saveThroughTemporary(grid, fileName, writeGridCsv);
}

void saveGridXlsx(const ColumnGrid &grid, const QString &fileName) {
    saveThroughTemporary(grid, fileName, writeGridXlsx);
}
