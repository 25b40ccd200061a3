/*
 * Lays a grid out as a table on printer pages. printGrid measures the columns in printer pixels,
 * makes the font smaller while the longest words are too wide together, splits the columns into
 * bands when that is not enough, and spreads each band over the page width. One band is printed
 * from the first row to the last before the next begins. Measuring and drawing must use the same
 * text, font and padding, or wrapped text no longer fits the height worked out for it.
 */
#include "widgets/gridprint.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include <algorithm>

#include "core/errors.h"
#include "widgets/columngrid.h"

namespace {

constexpr double kPrintPoints = 9;
// Below this the printed text is too small to read; columns then go on to further pages.
constexpr double kSmallestPoints = 6;

// Widths are in pixels of the device measured on. full and longest include the padding of both
// sides; width stays 0 until spreadAcross sets it.
struct PrintedColumn {
    int column = 0;
    double full = 0;     // the longest text on one line
    double longest = 0;  // the longest word: the column never gets narrower
    double width = 0;    // as laid out
};

QString printedText(const ColumnGrid &grid, int column, int row) {
    return grid.cell(column, row).simplified();
}

QFont printFont(const ColumnGrid &grid, double points, bool header) {
    QFont font = grid.font();
    font.setPointSizeF(points);
    font.setBold(header);
    return font;
}

double cellPadding(const QFontMetricsF &metrics) {
    return metrics.horizontalAdvance(QLatin1Char(' ')) / 2 + 1;
}

QList<PrintedColumn> measureColumns(const ColumnGrid &grid, double points, QPaintDevice *device) {
    const QFontMetricsF body(printFont(grid, points, false), device);
    const QFontMetricsF header(printFont(grid, points, true), device);
    // Both sides plus one pixel: drawing takes off just the two paddings, so a column at its
    // longest word keeps a pixel to spare.
    const double padding = 2 * cellPadding(header) + 1;
    QList<PrintedColumn> columns;
    for (int column = 0; column < grid.colCount(); ++column) {
        // Skipping makes list positions differ from grid columns, which is why each entry carries
        // its grid column number.
        if (grid.isColumnHidden(column) || grid.columnWidth(column) == 0) continue;
        PrintedColumn printed;
        printed.column = column;
        for (int row = 0; row < grid.rowCount(); ++row) {
            const QFontMetricsF &metrics = row == 0 ? header : body;
            const QString text = printedText(grid, column, row);
            if (text.isEmpty()) continue;
            printed.full = std::max(printed.full, metrics.horizontalAdvance(text));
            for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                printed.longest = std::max(printed.longest, metrics.horizontalAdvance(word));
        }
        // Added to columns without text too, so the sums that spreadAcross divides by are above
        // zero.
        printed.full += padding;
        printed.longest += padding;
        columns.append(printed);
    }
    return columns;
}

double sumOf(const QList<PrintedColumn> &columns, double PrintedColumn::*part) {
    double sum = 0;
    for (const PrintedColumn &column : columns) sum += column.*part;
    return sum;
}

// Widths across the page: each column its full width when all fit, otherwise at least its
// longest word, the room left shared in proportion to what each still needs.
void spreadAcross(QList<PrintedColumn> &columns, double pageWidth) {
    const double full = sumOf(columns, &PrintedColumn::full);
    const double longest = sumOf(columns, &PrintedColumn::longest);
    // On a page of 1000, full widths 300 and 500 are stretched to 375 and 625. With full 900 and
    // 600 and longest 200 and 300, the 500 left over is shared 7 to 3, giving 550 and 450. When
    // the longest words alone overrun the page, all columns shrink by one factor.
    for (PrintedColumn &column : columns) {
        if (full <= pageWidth)
            column.width = column.full * pageWidth / full;
        else if (longest >= pageWidth || full == longest)
            column.width = column.longest * pageWidth / longest;
        else
            column.width = column.longest + (pageWidth - longest) * (column.full - column.longest) /
                                                (full - longest);
    }
}

// The columns in page-wide bands: the first takes as many as fit, every further one repeats the
// grid's fixed columns (when they leave room) and goes on where the last stopped.
QList<QList<PrintedColumn>> bandsAcross(const QList<PrintedColumn> &columns, int fixedColumns,
                                        double pageWidth) {
    if (sumOf(columns, &PrintedColumn::longest) <= pageWidth) return {columns};
    QList<PrintedColumn> leading;
    for (const PrintedColumn &column : columns)
        if (column.column < fixedColumns) leading.append(column);
    // Fixed columns that need more than half the page are not repeated; they then print once, in
    // their turn.
    if (sumOf(leading, &PrintedColumn::longest) > pageWidth / 2) leading.clear();

    // On a page of 1000, a fixed column of 200 followed by 500, 400, 400 and 300 gives the bands
    // 200+500, 200+400+400 and 200+300.
    QList<QList<PrintedColumn>> bands;
    int next = 0;
    while (next < columns.size()) {
        QList<PrintedColumn> band = bands.isEmpty() ? QList<PrintedColumn>{} : leading;
        double used = sumOf(band, &PrintedColumn::longest);
        const int firstOfBand = next;
        while (next < columns.size()) {
            if (!bands.isEmpty() && columns[next].column < fixedColumns && !leading.isEmpty()) {
                ++next;  // already repeated at the band's start
                continue;
            }
            // A band's first new column is taken however wide it is; otherwise next would not move
            // and the outer loop would not end.
            if (next > firstOfBand && used + columns[next].longest > pageWidth) break;
            used += columns[next].longest;
            band.append(columns[next]);
            ++next;
        }
        bands.append(band);
    }
    return bands;
}

}  // namespace

void choosePrintOrientation(const ColumnGrid &grid, QPrinter &printer) {
    QPageLayout layout = printer.pageLayout();
    // This is a copy, turned to portrait so that the answer does not depend on how the printer is
    // set now. Widths are measured at the starting size, so a grid that would fit portrait in
    // smaller type still gets landscape.
    layout.setOrientation(QPageLayout::Portrait);
    const double portraitWidth = layout.paintRectPixels(printer.resolution()).width();
    const double full = sumOf(measureColumns(grid, kPrintPoints, &printer), &PrintedColumn::full);
    printer.setPageOrientation(full > portraitWidth ? QPageLayout::Landscape
                                                    : QPageLayout::Portrait);
}

void printGrid(const ColumnGrid &grid, QPrinter &printer) {
    QPainter painter;
    if (!painter.begin(&printer))
        throw QuilletError(QStringLiteral("The printer could not be started."));
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QRectF area(0, 0, page.width(), page.height());

    double points = kPrintPoints;
    QList<PrintedColumn> columns = measureColumns(grid, points, &printer);
    if (columns.isEmpty()) return;
    // Text width does not follow the font size exactly, so each new size is measured again, and
    // 0.98 leaves a margin. Words of 1200 on a page of 1000 take 9 points to 7.35; words of 2000
    // would give 4.41, which is raised to 6, and bandsAcross then splits the columns.
    for (int tries = 0; tries < 4; ++tries) {
        const double longest = sumOf(columns, &PrintedColumn::longest);
        if (longest <= area.width() || points <= kSmallestPoints) break;
        points = std::max(kSmallestPoints, points * area.width() / longest * 0.98);
        columns = measureColumns(grid, points, &printer);
    }

    const QFont bodyFont = printFont(grid, points, false);
    const QFont headerFont = printFont(grid, points, true);
    const QFontMetricsF body(bodyFont, &printer);
    const QFontMetricsF header(headerFont, &printer);
    const double padding = cellPadding(header);
    const double lineHeight = body.height() * 1.5;
    const double footer = body.height() * 2;

    // The half pixel keeps a column laid out at its longest word in word wrap despite rounding.
    auto wrapFlags = [](const PrintedColumn &column) {
        // Only a single word wider than the whole page is ever broken.
        return Qt::AlignVCenter | Qt::AlignLeft |
               (column.width + 0.5 < column.longest ? Qt::TextWrapAnywhere : Qt::TextWordWrap);
    };
    // The tallest cell of this band sets the height, so one row can differ in height between
    // bands. The 1e9 leaves the room open downwards, so that boundingRect counts all wrapped
    // lines.
    auto rowHeight = [&](const QList<PrintedColumn> &band, int row) {
        const QFontMetricsF &metrics = row == 0 ? header : body;
        double height = lineHeight;
        for (const PrintedColumn &column : band) {
            const QString text = printedText(grid, column.column, row);
            if (text.isEmpty()) continue;
            const QRectF room(0, 0, column.width - 2 * padding, 1e9);
            height = std::max(height, metrics.boundingRect(room, wrapFlags(column), text).height() +
                                          body.height() * 0.5);
        }
        return height;
    };
    auto drawRow = [&](const QList<PrintedColumn> &band, int row, double y, double height) {
        painter.setFont(row == 0 ? headerFont : bodyFont);
        double x = area.left();
        for (const PrintedColumn &column : band) {
            const QRectF cellRect(x, y, column.width, height);
            const QColor color = grid.cellColor(column.column, row);
            if (color.isValid()) painter.fillRect(cellRect, color);
            painter.drawRect(cellRect);
            painter.drawText(cellRect.adjusted(padding, 0, -padding, 0), wrapFlags(column),
                             printedText(grid, column.column, row));
            x += column.width;
        }
    };

    int pageNumber = 1;
    // Writes the number of the page being left, so it must run before newPage and the increment.
    auto endPage = [&] {
        painter.setFont(bodyFont);
        painter.drawText(QRectF(area.left(), area.bottom() - footer, area.width(), footer),
                         Qt::AlignCenter, QStringLiteral("Page %1").arg(pageNumber));
    };
    bool firstBand = true;
    for (QList<PrintedColumn> band : bandsAcross(columns, grid.fixedCols(), area.width())) {
        spreadAcross(band, area.width());
        if (!firstBand) {
            endPage();
            printer.newPage();
            ++pageNumber;
        }
        firstBand = false;
        const double headerHeight = rowHeight(band, 0);
        double y = area.top();
        drawRow(band, 0, y, headerHeight);
        y += headerHeight;
        for (int row = 1; row < grid.rowCount(); ++row) {
            const double height = rowHeight(band, row);
            // The first test keeps the footer free: in an area 1000 high with a footer of 40, a
            // row of 45 at 930 would reach 975, past 960, and moves on. The second keeps a row
            // that stands right under the header where it is, since a new page would give it no
            // more room.
            if (y + height > area.bottom() - footer && y > area.top() + headerHeight) {
                endPage();
                printer.newPage();
                ++pageNumber;
                y = area.top();
                drawRow(band, 0, y, headerHeight);
                y += headerHeight;
            }
            drawRow(band, row, y, height);
            y += height;
        }
    }
    endPage();
    painter.end();
}
