#pragma once

#include <QColor>
#include <QSet>
#include <QTableWidget>

// The column grid every form uses. Row 0 is the header row and cells are addressed (column, row),
// as the forms' logic expects; rowCount() counts the header row. Data rows can hold check boxes
// (text "Y"/"N"), buttons 80 x 35 centred in their cell, and cell colours.
class ColumnGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit ColumnGrid(QWidget *parent = nullptr);

    int colCount() const { return columnCount(); }
    void setColCount(int columns);
    // Rows including the header row; at least 1.
    int rowCount() const { return QTableWidget::rowCount() + 1; }
    void setRowCount(int rows);

    QString cell(int column, int row) const;
    void setCell(int column, int row, const QString &text);
    // The data rows are cleared, the header kept.
    void clearRows() { setRowCount(1); }
    // Appends a data row and returns its row number.
    int addRow();

    // Check-box columns hold "Y" when ticked; any other text shows an empty box.
    void setCheckColumn(int column, bool on = true);
    bool isCheckColumn(int column) const { return m_checkColumns.contains(column); }

    // A button centred in the cell; clicking it emits buttonClicked with its current position.
    void addButton(int column, int row, const QString &caption);
    bool hasButton(int column, int row) const;
    void removeButton(int column, int row);

    void setCellColor(int column, int row, const QColor &color);
    QColor cellColor(int column, int row) const;  // invalid when the cell has no own colour

    // Leading columns drawn as fixed (grey, not editable).
    void setFixedCols(int columns);
    int fixedCols() const { return m_fixedCols; }

    // Sizes every column to its contents plus margin pixels; zero-width columns stay hidden.
    void autoSizeColumns(int margin = 4);
    void setColumnHidden(int column, bool hidden) { QTableWidget::setColumnHidden(column, hidden); }

    // Sorting of data rows by a click on a header cell.
    void setHeaderSorting(bool on);
    void sortByColumn(int column, Qt::SortOrder order);

    // The grid brings its own context menu; the dialog frame then leaves it alone.
    void setOwnMenu(bool own) { m_ownMenu = own; }
    bool hasOwnMenu() const { return m_ownMenu; }

    static constexpr int kButtonWidth = 80;
    static constexpr int kButtonHeight = 35;

signals:
    void buttonClicked(int column, int row);

private:
    QTableWidgetItem *itemAt(int column, int row, bool create);
    void applyFixedLook(int column, int row);

    QSet<int> m_checkColumns;
    int m_fixedCols = 0;
    bool m_ownMenu = false;
};

// Colours are stored as 24-bit numbers: low byte red, then green, then blue (33023 is orange).
QColor colorFromBgr(int value);
