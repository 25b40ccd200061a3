/*
 * Keeps a table whose row numbers count the header as row 0, so data row n lives in row n - 1 of
 * the underlying QTableWidget. setCell stores a text twice: unaltered under a role of its own,
 * which cell() and sorting read, and in a form made for the screen. Items are made on the first
 * write of a text or colour, and the fixed look is put on them at that moment. Buttons are cell
 * widgets beside the items and look up their position when clicked.
 */
#include "app/columngrid.h"

#include <QCollator>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>

namespace {

constexpr int kRawTextRole = Qt::UserRole + 1;

// Sorts numbers as numbers and dd/mm/yyyy dates as dates, everything else as text.
class GridItem : public QTableWidgetItem {
public:
    GridItem() = default;
    // Without this override a copy made through clone() would be a plain item, which sorts by the
    // shown text.
    QTableWidgetItem *clone() const override { return new GridItem(*this); }
    bool operator<(const QTableWidgetItem &other) const override {
        const QString a = data(kRawTextRole).toString();
        const QString b = other.data(kRawTextRole).toString();
        bool okA = false, okB = false;
        const double da = a.toDouble(&okA), db = b.toDouble(&okB);
        if (okA && okB) return da < db;
        // Only the first ten characters are read as the date, so a time may follow it. Two texts
        // of the same day fall through to the text comparison. "02/01/2024" comes before
        // "01/02/2024": 2 January against 1 February.
        const QDate dateA = QDate::fromString(a.left(10), QStringLiteral("dd/MM/yyyy"));
        const QDate dateB = QDate::fromString(b.left(10), QStringLiteral("dd/MM/yyyy"));
        if (dateA.isValid() && dateB.isValid() && dateA != dateB) return dateA < dateB;
        return QString::localeAwareCompare(a, b) < 0;
    }
};

}  // namespace

// 33023 is 0x80FF: red 255, green 128, blue 0. Bits above the lowest 24 are ignored.
QColor colorFromBgr(int value) {
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

ColumnGrid::ColumnGrid(QWidget *parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setColCount(1);
}

void ColumnGrid::setColCount(int columns) {
    setColumnCount(qMax(columns, 0));
}

// The base class counts data rows only: 5 here makes 4 of them, and 0 or less is taken as 1, the
// header alone. The base method is not virtual, so a call through a QTableWidget pointer counts
// without the header.
void ColumnGrid::setRowCount(int rows) {
    QTableWidget::setRowCount(qMax(rows, 1) - 1);
}

int ColumnGrid::addRow() {
    // The count including the header is also the number of the next row: with 3 data rows it is 4,
    // and the new row is row 4.
    const int row = rowCount();
    setRowCount(row + 1);
    return row;
}

QTableWidgetItem *ColumnGrid::itemAt(int column, int row, bool create) {
    if (column < 0 || column >= columnCount() || row < 0 || row >= rowCount()) return nullptr;
    if (row == 0) {
        QTableWidgetItem *header = horizontalHeaderItem(column);
        if (!header && create) {
            header = new QTableWidgetItem;
            setHorizontalHeaderItem(column, header);
        }
        return header;
    }
    QTableWidgetItem *it = item(row - 1, column);
    if (!it && create) {
        // Data cells need this type, as it sorts by the raw text; a check-box cell shows no text
        // to sort by.
        it = new GridItem;
        setItem(row - 1, column, it);
        // Must follow setItem, because applyFixedLook fetches the item from the table and does
        // nothing where there is none.
        applyFixedLook(column, row);
    }
    return it;
}

QString ColumnGrid::cell(int column, int row) const {
    if (column < 0 || column >= columnCount() || row < 0 || row >= rowCount()) return {};
    if (row == 0) {
        const QTableWidgetItem *header = horizontalHeaderItem(column);
        return header ? header->data(kRawTextRole).toString() : QString();
    }
    const QTableWidgetItem *it = item(row - 1, column);
    return it ? it->data(kRawTextRole).toString() : QString();
}

void ColumnGrid::setCell(int column, int row, const QString &text) {
    QTableWidgetItem *it = itemAt(column, row, true);
    if (!it) return;
    // The raw text goes in before any change for display, so cell() gives back "Revise\r\n" where
    // the header shows "Revise", and "Y" where only a ticked box is seen.
    it->setData(kRawTextRole, text);
    if (row > 0 && m_checkColumns.contains(column)) {
        it->setText(QString());
        it->setCheckState(text == QLatin1String("Y") ? Qt::Checked : Qt::Unchecked);
    } else {
        // Line ends in headers ("Revise\r\n") show as one line break.
        QString shown = text;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        it->setText(row == 0 ? shown.trimmed() : shown);
    }
}

void ColumnGrid::setCheckColumn(int column, bool on) {
    if (on)
        m_checkColumns.insert(column);
    else
        m_checkColumns.remove(column);
    // Cells already filled are written again from their raw text, so the column may be switched
    // after filling. Cells without an item are passed over and stay without one.
    for (int row = 1; row < rowCount(); ++row)
        if (item(row - 1, column)) setCell(column, row, cell(column, row));
}

void ColumnGrid::addButton(int column, int row, const QString &caption) {
    if (row < 1 || row >= rowCount() || column < 0 || column >= columnCount()) return;
    // A cell widget is stretched over its whole cell; the holder takes that stretch so that the
    // button keeps its fixed size in the middle. The table owns the holder once it is set, and the
    // holder's address identifies the cell at a click.
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *button = new QPushButton(caption, holder);
    button->setFixedSize(kButtonWidth, kButtonHeight);
    layout->addWidget(button, 0, Qt::AlignCenter);
    setCellWidget(row - 1, column, holder);
    connect(button, &QPushButton::clicked, this, [this, holder] {
        // The row is looked up at the click: sorting may have moved it.
        for (int r = 0; r < QTableWidget::rowCount(); ++r)
            for (int c = 0; c < columnCount(); ++c)
                if (cellWidget(r, c) == holder) {
                    emit buttonClicked(c, r + 1);
                    return;
                }
    });
}

bool ColumnGrid::hasButton(int column, int row) const {
    // Any cell widget counts as a button here, since the grid places no other kind itself.
    return row >= 1 && cellWidget(row - 1, column) != nullptr;
}

void ColumnGrid::removeButton(int column, int row) {
    if (row >= 1) removeCellWidget(row - 1, column);
}

void ColumnGrid::setCellColor(int column, int row, const QColor &color) {
    // A cell without an item gets one, so an empty cell can be coloured. In a fixed column the
    // grey is set first and this colour then replaces it.
    if (QTableWidgetItem *it = itemAt(column, row, true)) it->setBackground(color);
}

QColor ColumnGrid::cellColor(int column, int row) const {
    if (row < 1 || column < 0 || column >= columnCount() || row >= rowCount()) return {};
    const QTableWidgetItem *it = item(row - 1, column);
    // The grey of a fixed column is a background like any other and is returned as the cell's
    // colour.
    if (!it || it->background().style() == Qt::NoBrush) return {};
    return it->background().color();
}

void ColumnGrid::applyFixedLook(int column, int row) {
    if (column >= m_fixedCols || row < 1) return;
    if (QTableWidgetItem *it = item(row - 1, column)) {
        it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        // A colour given to the cell earlier is kept; only a cell with no background turns grey.
        if (it->background().style() == Qt::NoBrush) it->setBackground(palette().button());
    }
}

void ColumnGrid::setFixedCols(int columns) {
    m_fixedCols = columns;
    // Reaches only cells that already have an item; the others get the look from itemAt when they
    // are created.
    for (int row = 1; row < rowCount(); ++row)
        for (int column = 0; column < qMin(columns, columnCount()); ++column)
            applyFixedLook(column, row);
}

void ColumnGrid::autoSizeColumns(int margin) {
    for (int column = 0; column < columnCount(); ++column) {
        if (columnWidth(column) == 0 || isColumnHidden(column)) continue;
        resizeColumnToContents(column);
        int width = columnWidth(column) + margin;
        // One button anywhere in the column is enough to hold it at 80 pixels plus the margin, 84
        // by default.
        for (int row = 1; row < rowCount(); ++row)
            if (hasButton(column, row)) width = qMax(width, kButtonWidth + margin);
        setColumnWidth(column, width);
    }
}

// Earlier click connections are dropped before a new one is made, so calling this twice still
// sorts once per click.
void ColumnGrid::setHeaderSorting(bool on) {
    // Sorted on demand only: automatic sorting would move rows while a form fills them.
    disconnect(horizontalHeader(), &QHeaderView::sectionClicked, this, nullptr);
    horizontalHeader()->setSortIndicatorShown(on);
    if (!on) return;
    // The header flips its own indicator on a click before it reports the click.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { sortItems(column, horizontalHeader()->sortIndicatorOrder()); });
}

void ColumnGrid::sortByColumn(int column, Qt::SortOrder order) {
    sortItems(column, order);
}
