#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QSet>
#include <QTableView>
#include <QVector>
#include <algorithm>
#include <memory>

class ColumnGridModel;
class GridSource;

// The column grid every form uses. Row 0 is the header row and cells are addressed (column, row),
// as the forms' logic expects; rowCount() counts the header row. Data rows can hold check boxes
// (text "Y" ticked, "N" or empty not), buttons 80 x 35 centred in their cell, and cell colours.
// Cells live in a light model and buttons are painted, so lists of thousands of rows fill fast.
class ColumnGrid : public QTableView {
    Q_OBJECT
public:
    explicit ColumnGrid(QWidget *parent = nullptr);

    int colCount() const;
    void setColCount(int columns);
    // Rows including the header row; at least 1.
    int rowCount() const;
    void setRowCount(int rows);
    // As many columns as headers, row 0 holding them.
    void setHeaders(const QStringList &headers);
    // The data rows are cleared, the header kept.
    void clearRows() { setRowCount(1); }
    // Appends a data row and returns its row number.
    int addRow();
    // Removes one data row; the rows below move up.
    void removeRow(int row);

    QString cell(int column, int row) const;
    void setCell(int column, int row, const QString &text);

    // Data rows shown from a source that formats them when asked (gridsource.h) instead of
    // rows held here; their cells cannot be set or edited. The header row stays the grid's.
    // Setting the row count, adding a row or clearing the rows lets the source go.
    void setSource(std::shared_ptr<GridSource> source);
    const GridSource *source() const;

    // Check-box columns: a click ticks ("Y") or clears ("N") the box.
    void setCheckColumn(int column, bool on = true);
    bool isCheckColumn(int column) const;

    // A button in the cell; clicking it emits buttonClicked with its current (column, row).
    void addButton(int column, int row, const QString &caption);
    bool hasButton(int column, int row) const;
    QString buttonCaption(int column, int row) const;
    // The on-screen rectangle of a cell's button (empty when it has none).
    QRect buttonRect(int column, int row) const;
    // What a click on the button does (tests and keyboard use it too).
    void clickButton(int column, int row);

    void setCellColor(int column, int row, const QColor &color);
    QColor cellColor(int column, int row) const;  // invalid when the cell has no own colour

    // Leading columns drawn as fixed (button face colour, not editable) that stay in place
    // while the grid scrolls sideways.
    void setFixedCols(int columns);
    int fixedCols() const;
    // Whether cells can be edited in place (only the grid changes).
    void setEditable(bool editable);

    // Sizes every column to its contents plus margin pixels; zero-width columns stay hidden.
    void autoSizeColumns(int margin = 4);
    void setDefaultRowHeight(int pixels);

    // Sorting of data rows by a click on a header cell; it only reorders rows on screen.
    void setHeaderSorting(bool on);
    void sortByColumn(int column, Qt::SortOrder order);

    // Many changes at once: the view is told once, at the end. Nest freely.
    void beginUpdate();
    void endUpdate();

    // A stale grid shows rows that are about to be replaced (a filter change is pending): it is
    // greyed out and none of its rows can be picked, by mouse, keyboard or clickButton.
    void setStale(bool stale);
    bool isStale() const { return m_stale; }
    void setEnterActivates(bool on) { m_enterActivates = on; }

    // The grid brings its own context menu; the dialog frame then leaves it alone.
    void setOwnMenu(bool own) { m_ownMenu = own; }
    bool hasOwnMenu() const { return m_ownMenu; }

    ColumnGridModel *gridModel() const { return m_model; }

    static constexpr int kButtonWidth = 80;
    static constexpr int kButtonHeight = 35;

signals:
    void buttonClicked(int column, int row);
    void cellDoubleClicked(int column, int row);
    // Enter or Return on the highlighted row (not while a cell is being edited), once
    // setEnterActivates(true) asked for it; otherwise Enter goes on to the form as before.
    void rowActivated(int row);
    // A person ticked or cleared the check box of a cell.
    void checkBoxChanged(int column, int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

private:
    // The fixed columns again, in a view laid over the grid's left edge that never scrolls
    // sideways; it shares the model and the selection, and scrolls up and down with the grid.
    void updateFrozenView();
    int frozenWidth() const;

    ColumnGridModel *m_model;
    QTableView *m_frozen = nullptr;
    bool m_ownMenu = false;
    bool m_stale = false;
    bool m_enterActivates = false;
};

// A few values keyed by column, kept in column order: most rows hold none or one or two
// (buttons, colours), a matrix row one per subject column, found by binary search.
template <typename T>
class ColumnMap {
public:
    bool contains(int column) const { return find(column) >= 0; }
    T value(int column) const {
        const int at = find(column);
        return at < 0 ? T() : m_items[at].second;
    }
    void insert(int column, const T &value) {
        const qsizetype at = lowerBound(column);
        if (at < m_items.size() && m_items[at].first == column) {
            m_items[at].second = value;
            return;
        }
        if (m_items.isEmpty()) m_items.reserve(2);
        m_items.insert(at, {column, value});
    }
    void remove(int column) {
        const int at = find(column);
        if (at >= 0) m_items.remove(at);
    }

private:
    using Items = QVector<QPair<int, T>>;
    // The position of the first item at or after column.
    qsizetype lowerBound(int column) const {
        return std::lower_bound(m_items.cbegin(), m_items.cend(), column,
                                [](const QPair<int, T> &item, int c) { return item.first < c; }) -
               m_items.cbegin();
    }
    int find(int column) const {
        const qsizetype at = lowerBound(column);
        return at < m_items.size() && m_items[at].first == column ? int(at) : -1;
    }
    Items m_items;
};

// The grid's cells. Row numbers here are grid rows (header = 0).
class ColumnGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ColumnGridModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Data rows by one column; the column's kind (numbers, dd/mm/yyyy dates, text) is judged
    // from all its filled cells; empty cells come first.
    void sort(int column, Qt::SortOrder order) override;

signals:
    // A person ticked or cleared a check box (not a change made through setCell).
    void checkToggled(int column, int gridRow);

private:
    friend class ColumnGrid;
    struct Row {
        QVector<QString> cells;
        ColumnMap<QColor> colors;
        ColumnMap<QString> buttons;
    };
    Row *row(int gridRow);
    const Row *row(int gridRow) const;
    void changed(int column, int gridRow);

    QVector<QString> m_header;
    QVector<Row> m_rows;
    std::shared_ptr<GridSource> m_source;  // when set, the data rows are its
    QSet<int> m_checkColumns;
    int m_fixedCols = 0;
    bool m_editable = true;
    int m_batch = 0;
    QColor m_fixedColor;
};

// Colours are stored as 24-bit numbers: low byte red, then green, then blue (33023 is orange).
QColor colorFromBgr(int value);
