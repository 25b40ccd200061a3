/*
 * Shows a table in which callers address cells as (column, row), row 0 being the header, so data
 * row r is row r - 1 of the model. The model answers the view either from its own rows or from a
 * shared GridSource; setting a source clears the rows, and sizing or adding rows drops the source.
 * Changes made between beginUpdate and endUpdate send no signals of their own and reach the views
 * as one reset. Fixed columns are a second view laid over the left edge, sharing model, selection
 * and delegate, which updateFrozenView keeps in step with the grid.
 */
#include "widgets/columngrid.h"

#include "widgets/gridsource.h"

#include <QApplication>
#include <QDate>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <vector>

// The lowest byte is red and the third is blue: 0xFF8000 gives red 0, green 128, blue 255. Bits
// above the third byte are ignored.
QColor colorFromBgr(int value) {
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

namespace {

// Painting, hit testing and buttonRect all take the rectangle from here, so the area that reacts
// is the area drawn. The button shrinks to a smaller cell, and an odd spare pixel falls to the
// right or below.
QRect centredButton(const QRect &cell) {
    const int w = qMin(ColumnGrid::kButtonWidth, cell.width());
    const int h = qMin(ColumnGrid::kButtonHeight, cell.height());
    return QRect(cell.x() + (cell.width() - w) / 2, cell.y() + (cell.height() - h) / 2, w, h);
}

// What a column holds, judged from all its filled cells: numbers, dd/mm/yyyy dates, or text.
enum class Kind { Number, Date, Text };

// Only the first ten characters are parsed, so "31/12/2024 08:15" gives 31 December 2024. The
// length test must come first, because it keeps text[2] in range; a day that does not exist gives
// an invalid date.
QDate cellDate(const QString &text) {
    if (text.size() < 10 || text[2] != QLatin1Char('/')) return {};
    return QDate::fromString(text.left(10), QStringLiteral("dd/MM/yyyy"));
}

// One sort key per cell, so that every pair compares the same way: an order that mixed
// number, date and text comparisons within one column would not be an order at all.
struct SortKey {
    bool empty = true;  // empty cells come first
    double number = 0;
    QDate date;
    QString text;
};

// A strict order, as std::stable_sort requires: two equal keys give false both ways round. Two
// empty cells count as equal, so they keep the order they had.
bool keyLess(Kind kind, const SortKey &a, const SortKey &b) {
    if (a.empty || b.empty) return a.empty && !b.empty;
    switch (kind) {
        case Kind::Number:
            return a.number < b.number;
        case Kind::Date:
            // Of a date and a word, the word is less; two words are compared as text in the next
            // line, and only two valid dates go on to the date comparison.
            if (a.date.isValid() != b.date.isValid()) return !a.date.isValid();  // words first
            if (!a.date.isValid()) return QString::localeAwareCompare(a.text, b.text) < 0;
            if (a.date != b.date) return a.date < b.date;
            return a.text < b.text;  // the time after the date, if any
        case Kind::Text:
            break;
    }
    return QString::localeAwareCompare(a.text, b.text) < 0;
}

// Paints cell buttons and turns clicks on them into the grid's buttonClicked.
class ButtonDelegate : public QStyledItemDelegate {
public:
    explicit ButtonDelegate(ColumnGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        // The model counts rows from 0, the grid's own methods from 1.
        const int row = index.row() + 1;
        if (!m_grid->hasButton(index.column(), row)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The item is drawn first without its text, so the cell's colour and selection still show
        // around the button.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter);
        QStyleOptionButton button;
        button.rect = centredButton(option.rect);
        button.text = m_grid->buttonCaption(index.column(), row);
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        if (m_pressed == index) button.state |= QStyle::State_Sunken;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter,
                                           m_grid->viewport());
    }

    // A click takes two events: the press stores the cell in m_pressed, and the release counts
    // only if it falls on the button of that same cell. Returning true marks the event as handled;
    // cells without a button get the standard treatment.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override {
        const int row = index.row() + 1;
        if (!m_grid->hasButton(index.column(), row))
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        if (event->type() != QEvent::MouseButtonPress &&
            event->type() != QEvent::MouseButtonRelease &&
            event->type() != QEvent::MouseButtonDblClick)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Both the cell rectangle and the mouse position are in viewport coordinates, so they
        // compare directly.
        const bool inside = centredButton(option.rect).contains(mouse->position().toPoint());
        if (event->type() == QEvent::MouseButtonPress && inside &&
            mouse->button() == Qt::LeftButton) {
            m_pressed = index;
            m_grid->viewport()->update(option.rect);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && m_pressed.isValid()) {
            const bool click = inside && m_pressed == index;
            // Cleared before clickButton runs, because the slots it reaches may change the grid
            // and must not find a press still pending.
            m_pressed = QPersistentModelIndex();
            m_grid->viewport()->update(option.rect);
            if (click) m_grid->clickButton(index.column(), row);
            return true;
        }
        // Reached by double-clicks and by presses of other mouse buttons. A double-click arrives
        // as press, release, double-click, release, and as the third event stores no press, the
        // pair gives one buttonClicked.
        return inside;
    }

private:
    ColumnGrid *m_grid;
    // Persistent, so it follows its cell when rows are inserted or removed between press and
    // release.
    QPersistentModelIndex m_pressed;
};

}  // namespace

// ---- model ----

ColumnGridModel::ColumnGridModel(QObject *parent) : QAbstractTableModel(parent) {}

// Data rows only, without the header. A valid parent gives 0 because the cells of a table have no
// children.
int ColumnGridModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    return m_source ? m_source->rows() : int(m_rows.size());
}

int ColumnGridModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_header.size());
}

// Takes a grid row and gives nullptr for the header row and for rows past the end. With a source
// m_rows is empty, so the result is nullptr throughout, which is what makes the cell setters leave
// a source's data alone. The pointer holds only until m_rows changes.
ColumnGridModel::Row *ColumnGridModel::row(int gridRow) {
    return gridRow >= 1 && gridRow <= m_rows.size() ? &m_rows[gridRow - 1] : nullptr;
}

const ColumnGridModel::Row *ColumnGridModel::row(int gridRow) const {
    return gridRow >= 1 && gridRow <= m_rows.size() ? &m_rows[gridRow - 1] : nullptr;
}

// Silent during a batch, since the reset that closes it makes the views read everything again. Row
// 0 is reported as a header section because it has no model index.
void ColumnGridModel::changed(int column, int gridRow) {
    if (m_batch > 0) return;
    if (gridRow == 0) {
        emit headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    const QModelIndex at = index(gridRow - 1, column);
    emit dataChanged(at, at);
}

QVariant ColumnGridModel::data(const QModelIndex &index, int role) const {
    if (m_source) {
        const int column = index.column();
        // A source may have fewer rows than the index asks for, so its count is read again on each
        // call.
        if (index.row() >= m_source->rows() || column >= m_header.size()) return {};
        switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
                return m_source->text(column, index.row());
            case Qt::BackgroundRole: {
                // A colour from the source wins over the fixed column's colour; an invalid one
                // means the source has none for this cell.
                const QColor color = m_source->color(column, index.row());
                if (color.isValid()) return color;
                if (column < m_fixedCols) return m_fixedColor;
                return {};
            }
            default:
                return {};
        }
    }
    const Row *r = row(index.row() + 1);
    if (!r || index.column() >= m_header.size()) return {};
    const int column = index.column();
    // value() returns a temporary, which the const reference keeps alive, and gives an empty
    // string for a column beyond the row's cells.
    const QString &text = r->cells.value(column);
    const bool check = m_checkColumns.contains(column);
    switch (role) {
        case Qt::DisplayRole:
            // The delegate draws the button and the check mark stands for "Y" or "N", so the text
            // is held back here; EditRole still returns it.
            if (check || r->buttons.contains(column)) return {};
            return text;
        case Qt::EditRole:
            return text;
        case Qt::CheckStateRole:
            if (!check) return {};
            return text == QLatin1String("Y") ? Qt::Checked : Qt::Unchecked;
        case Qt::BackgroundRole:
            if (r->colors.contains(column)) return r->colors.value(column);
            if (column < m_fixedCols) return m_fixedColor;
            return {};
        default:
            return {};
    }
}

// Handles check marks and edited text; other roles are refused. With a source row() finds nothing,
// so the result is false and the data stay unchanged.
bool ColumnGridModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    Row *r = row(index.row() + 1);
    if (!r) return false;
    if (role == Qt::CheckStateRole && m_checkColumns.contains(index.column())) {
        r->cells[index.column()] =
            value.toInt() == Qt::Checked ? QStringLiteral("Y") : QStringLiteral("N");
        // Sent before checkToggled, so the views know the new state by the time a listener reacts
        // to it. Text edits do not raise checkToggled.
        emit dataChanged(index, index);
        emit checkToggled(index.column(), index.row() + 1);
        return true;
    } else if (role == Qt::EditRole) {
        r->cells[index.column()] = value.toString();
    } else {
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

// The tidying is for display only: cell(column, 0) still returns the header text as it was set,
// line breaks included.
QVariant ColumnGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_header.size()) return {};
    if (role != Qt::DisplayRole) return {};
    // Header texts may end in a line break ("Revise\r\n"); it is not shown.
    QString text = m_header[section];
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text.trimmed();
}

// Decides what the user may change. Source rows are read-only, and check columns return early, so
// they can be ticked but do not open a text editor. Fixed columns and button cells stay closed
// even when the grid is editable.
Qt::ItemFlags ColumnGridModel::flags(const QModelIndex &index) const {
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (m_source) return flags;
    const Row *r = row(index.row() + 1);
    if (m_checkColumns.contains(index.column())) return flags | Qt::ItemIsUserCheckable;
    if (m_editable && index.column() >= m_fixedCols && r && !r->buttons.contains(index.column()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Works in three passes: build one key per row, choose a single kind for the whole column, then
// sort row positions and apply them to the source or to the rows. Parsing each cell once is far
// cheaper than doing it in each comparison.
void ColumnGridModel::sort(int column, Qt::SortOrder order) {
    // A column of dates may hold words too ("No Expiry"): they come before the dates, like
    // empty cells, and do not make it a text column.
    bool numbers = true, dates = true, anyDate = false;
    const qsizetype rows = m_source ? m_source->rows() : m_rows.size();
    std::vector<SortKey> keys(rows);
    for (qsizetype i = 0; i < rows; ++i) {
        SortKey &key = keys[i];
        key.text = m_source ? m_source->text(column, int(i)) : m_rows[i].cells.value(column);
        key.empty = key.text.trimmed().isEmpty();
        if (key.empty) continue;
        bool ok = false;
        key.number = key.text.toDouble(&ok);
        // One filled cell that is not a number rules out numeric order for the whole column.
        numbers &= ok;
        key.date = cellDate(key.text);
        anyDate |= key.date.isValid();
        // A cell that is no date but is a number or starts with a digit rules out dates: "No
        // Expiry" is tolerated, "12 months" turns the column to text. front() is safe to call
        // because empty cells were skipped above.
        if (!key.date.isValid() && (ok || key.text.front().isDigit())) dates = false;
    }
    // The cells "01/02/2024", "No Expiry" and "" give a date column, sorted as "", "No Expiry",
    // "01/02/2024". A column with no filled cell counts as numbers, but its keys are all equal and
    // nothing moves.
    const Kind kind = numbers ? Kind::Number : dates && anyDate ? Kind::Date : Kind::Text;
    // positions[i] will be the old position of the row that ends up at i. Rows A, B, C with the
    // keys 3, 1, 2 give 1, 2, 0 in ascending order.
    std::vector<int> positions(rows);
    for (int i = 0; i < int(positions.size()); ++i) positions[i] = i;
    // Descending order swaps the arguments instead of reversing the result, so rows with equal
    // keys keep their earlier order both ways. Empty cells come last then.
    std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) {
        return order == Qt::AscendingOrder ? keyLess(kind, keys[a], keys[b])
                                           : keyLess(kind, keys[b], keys[a]);
    });
    keys = {};
    emit layoutAboutToBeChanged();
    if (m_source) {
        m_source->reorder(positions);
        emit layoutChanged();
        return;
    }
    QVector<Row> sorted;
    sorted.reserve(m_rows.size());
    // Each position occurs once, so no row is read after it has been moved from. Buttons and
    // colours are part of the row and travel with it.
    for (int at : positions) sorted.append(std::move(m_rows[at]));
    m_rows = std::move(sorted);
    emit layoutChanged();
}

// ---- grid ----

ColumnGrid::ColumnGrid(QWidget *parent) : QTableView(parent), m_model(new ColumnGridModel(this)) {
    setModel(m_model);
    connect(m_model, &ColumnGridModel::checkToggled, this, &ColumnGrid::checkBoxChanged);
    setItemDelegate(new ButtonDelegate(this));
    m_model->m_fixedColor = palette().color(QPalette::Button);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing starts from the edit key or by typing. A double-click opens no editor, as it is
    // reported through cellDoubleClicked.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setWordWrap(true);
    // Tab leaves the grid for the next control, as in every other field of a form.
    setTabKeyNavigation(false);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && !m_stale) emit cellDoubleClicked(index.column(), index.row() + 1);
    });
    // A new grid has one column and no data rows.
    setColCount(1);
}

// The column count must be set first, because setCell ignores columns beyond it. Data rows stay,
// with their cells cut or extended to the new width.
void ColumnGrid::setHeaders(const QStringList &headers) {
    setColCount(int(headers.size()));
    for (int c = 0; c < headers.size(); ++c) setCell(c, 0, headers[c]);
}

int ColumnGrid::colCount() const {
    return int(m_model->m_header.size());
}

// The header's size is the column count, and each row's cells are resized with it; setCell and
// autoSizeColumns index the cells without a check of their own and rely on the two being equal.
void ColumnGrid::setColCount(int columns) {
    columns = qMax(columns, 0);
    // Inside a batch beginUpdate has already begun the reset, and Qt's model resets must not be
    // started a second time before they end.
    if (m_model->m_batch == 0) m_model->beginResetModel();
    m_model->m_header.resize(columns);
    for (auto &r : m_model->m_rows) r.cells.resize(columns);
    if (m_model->m_batch == 0) m_model->endResetModel();
}

// Counts the header too, so an empty grid reports 1 and the last data row is rowCount() - 1.
int ColumnGrid::rowCount() const {
    return m_model->rowCount() + 1;
}

// Replaces the grid's own rows but keeps headers and columns. The grid shares ownership of the
// source; a null one leaves it without data rows.
void ColumnGrid::setSource(std::shared_ptr<GridSource> source) {
    if (m_model->m_batch == 0) m_model->beginResetModel();
    m_model->m_rows.clear();
    m_model->m_source = std::move(source);
    if (m_model->m_batch == 0) m_model->endResetModel();
}

const GridSource *ColumnGrid::source() const {
    return m_model->m_source.get();
}

// The count includes the header: 5 gives four data rows, while 1 or less gives none. Rows that
// remain keep their contents, new ones start with empty cells, and a source is dropped in any
// case.
void ColumnGrid::setRowCount(int rows) {
    const int data = qMax(rows, 1) - 1;
    const int columns = colCount();
    if (m_model->m_batch == 0) m_model->beginResetModel();
    m_model->m_source.reset();
    if (data < m_model->m_rows.size()) {
        m_model->m_rows.resize(data);
    } else {
        m_model->m_rows.reserve(data);
        while (m_model->m_rows.size() < data) {
            ColumnGridModel::Row r;
            r.cells.resize(columns);
            m_model->m_rows.append(std::move(r));
        }
    }
    if (m_model->m_batch == 0) m_model->endResetModel();
}

// Returns the grid row of the new line. The count before the append is that number: with three
// data rows rowCount() is 4, so the new line is grid row 4 and model row 3.
int ColumnGrid::addRow() {
    // Rows cannot be appended to a source, so it is dropped and the grid starts again with no data
    // rows.
    if (m_model->m_source) setRowCount(1);
    const int row = rowCount();
    if (m_model->m_batch > 0) {
        ColumnGridModel::Row r;
        r.cells.resize(colCount());
        m_model->m_rows.append(std::move(r));
        return row;
    }
    m_model->beginInsertRows(QModelIndex(), row - 1, row - 1);
    ColumnGridModel::Row r;
    r.cells.resize(colCount());
    m_model->m_rows.append(std::move(r));
    m_model->endInsertRows();
    return row;
}

// Ignored for the header, for rows outside the grid and while a source is set. The rows below move
// up by one, so a caller removing several should work from the bottom.
void ColumnGrid::removeRow(int row) {
    if (m_model->m_source || row < 1 || row >= rowCount()) return;
    if (m_model->m_batch == 0) m_model->beginRemoveRows(QModelIndex(), row - 1, row - 1);
    m_model->m_rows.remove(row - 1);
    if (m_model->m_batch == 0) m_model->endRemoveRows();
}

QString ColumnGrid::cell(int column, int row) const {
    if (column < 0 || column >= colCount()) return {};
    if (row == 0) return m_model->m_header[column];
    if (m_model->m_source)
        return row <= m_model->m_source->rows() ? m_model->m_source->text(column, row - 1)
                                                : QString();
    const auto *r = m_model->row(row);
    return r ? r->cells.value(column) : QString();
}

// Positions outside the grid are ignored. The header can be set with a source in place too; its
// data cells cannot.
void ColumnGrid::setCell(int column, int row, const QString &text) {
    if (column < 0 || column >= colCount()) return;
    if (row == 0) {
        m_model->m_header[column] = text;
    } else if (auto *r = m_model->row(row)) {
        r->cells[column] = text;
    } else {
        return;
    }
    m_model->changed(column, row);
}

void ColumnGrid::setCheckColumn(int column, bool on) {
    if (on)
        m_model->m_checkColumns.insert(column);
    else
        m_model->m_checkColumns.remove(column);
    // The whole column must be redrawn, as its cells change between text and check marks.
    // rowCount() - 2 is the last model row: three data rows give a count of 4 and model rows 0 to
    // 2. With no data rows there is no index to report.
    if (m_model->m_batch == 0 && rowCount() > 1)
        emit m_model->dataChanged(m_model->index(0, column),
                                  m_model->index(rowCount() - 2, column));
}

bool ColumnGrid::isCheckColumn(int column) const {
    return m_model->m_checkColumns.contains(column);
}

// A cell holds one button, so a second call replaces the caption. The cell's text is kept and
// cell() still returns it, though it is no longer displayed.
void ColumnGrid::addButton(int column, int row, const QString &caption) {
    auto *r = m_model->row(row);
    if (!r || column < 0 || column >= colCount()) return;
    r->buttons.insert(column, caption);
    m_model->changed(column, row);
}

bool ColumnGrid::hasButton(int column, int row) const {
    const auto *r = m_model->row(row);
    return r && r->buttons.contains(column);
}

QString ColumnGrid::buttonCaption(int column, int row) const {
    const auto *r = m_model->row(row);
    return r ? r->buttons.value(column) : QString();
}

// In viewport coordinates, so it changes as the grid scrolls; an empty rectangle when the cell has
// no button.
QRect ColumnGrid::buttonRect(int column, int row) const {
    if (!hasButton(column, row)) return {};
    return centredButton(visualRect(m_model->index(row - 1, column)));
}

// Mouse clicks from the delegate and calls from code both end here, so the tests for a stale grid
// and for an existing button cover both.
void ColumnGrid::clickButton(int column, int row) {
    if (!m_stale && hasButton(column, row)) emit buttonClicked(column, row);
}

void ColumnGrid::setStale(bool stale) {
    // The flag is needed besides disabling the view, which would not stop a clickButton call made
    // from code.
    m_stale = stale;
    // Disabled, the view takes no mouse or key input and looks greyed out.
    setEnabled(!stale);
}

// With m_enterActivates set, either Enter key reports the current row, unless an editor is open.
// The key is accepted even when there is no current row, so it does not travel on to the parent
// window.
void ColumnGrid::keyPressEvent(QKeyEvent *event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_enterActivates && state() != QAbstractItemView::EditingState) {
        if (!m_stale && currentIndex().isValid()) emit rowActivated(currentIndex().row() + 1);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ColumnGrid::setCellColor(int column, int row, const QColor &color) {
    if (auto *r = m_model->row(row)) {
        r->colors.insert(column, color);
        m_model->changed(column, row);
    }
}

// Gives only a colour set for the cell itself or supplied by the source. The background that fixed
// columns get by default is not included.
QColor ColumnGrid::cellColor(int column, int row) const {
    if (m_model->m_source)
        return row >= 1 && row <= m_model->m_source->rows()
                   ? m_model->m_source->color(column, row - 1)
                   : QColor();
    const auto *r = m_model->row(row);
    return r ? r->colors.value(column) : QColor();
}

// The overlay is created at the first count above 0 and kept from then on; later calls only show,
// hide and refit it, so the connections below are made once.
void ColumnGrid::setFixedCols(int columns) {
    m_model->m_fixedCols = qMax(columns, 0);
    if (m_model->m_fixedCols > 0 && !m_frozen) {
        m_frozen = new QTableView(this);
        m_frozen->setModel(m_model);
        // Must follow setModel, which gives the view a selection model of its own. Sharing the
        // grid's makes both views show the same current cell.
        m_frozen->setSelectionModel(selectionModel());
        m_frozen->setItemDelegate(itemDelegate());
        m_frozen->setFocusPolicy(Qt::NoFocus);
        m_frozen->verticalHeader()->hide();
        m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        m_frozen->horizontalHeader()->setDefaultAlignment(horizontalHeader()->defaultAlignment());
        m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozen->setVerticalScrollMode(verticalScrollMode());
        m_frozen->setWordWrap(wordWrap());
        m_frozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_frozen->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
        viewport()->stackUnder(m_frozen);
        // moveCursor adds pixel distances to the scroll bar's value, which is right only when the
        // bar counts pixels.
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
            if (column < fixedCols()) updateFrozenView();
        });
        connect(verticalHeader(), &QHeaderView::sectionResized, this,
                [this](int row, int, int size) { m_frozen->setRowHeight(row, size); });
        // The two scroll bars drive each other. This does not loop, because setting a bar to the
        // value it already has emits nothing.
        connect(m_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
                &QAbstractSlider::setValue);
        connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozen->verticalScrollBar(),
                &QAbstractSlider::setValue);
        connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                [this](int column, Qt::SortOrder order) {
                    m_frozen->horizontalHeader()->setSortIndicatorShown(
                        horizontalHeader()->isSortIndicatorShown());
                    m_frozen->horizontalHeader()->setSortIndicator(column, order);
                });
        connect(m_model, &QAbstractItemModel::modelReset, this, &ColumnGrid::updateFrozenView);
        connect(m_model, &QAbstractItemModel::layoutChanged, this, &ColumnGrid::updateFrozenView);
        connect(m_frozen, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) {
            if (i.isValid() && !m_stale) emit cellDoubleClicked(i.column(), i.row() + 1);
        });
        // A click on a frozen header sorts as a click on the grid's own would.
        connect(m_frozen->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) {
            QHeaderView *header = horizontalHeader();
            if (!header->isSortIndicatorShown()) return;
            const bool ascending = header->sortIndicatorSection() == c &&
                                   header->sortIndicatorOrder() == Qt::AscendingOrder;
            // The indicator has to be set before sectionClicked is emitted, because the slot
            // behind that signal reads the order from it. A new column starts ascending, and a
            // click on the same one flips it.
            header->setSortIndicator(c, ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
            emit header->sectionClicked(c);
        });
        m_frozen->show();
    }
    if (m_frozen) m_frozen->setVisible(m_model->m_fixedCols > 0);
    updateFrozenView();
    viewport()->update();
}

// Hidden columns add nothing, and qMin covers a fixed count larger than the number of columns.
int ColumnGrid::frozenWidth() const {
    int width = 0;
    for (int c = 0; c < qMin(fixedCols(), colCount()); ++c)
        if (!isColumnHidden(c)) width += columnWidth(c);
    return width;
}

void ColumnGrid::updateFrozenView() {
    // isVisibleTo ignores whether the grid itself is on screen yet, so the overlay is laid out
    // before the form is shown.
    if (!m_frozen || !m_frozen->isVisibleTo(this)) return;
    for (int c = 0; c < colCount(); ++c) {
        // The overlay shows only fixed columns that are also visible in the grid; the others are
        // hidden in it, since both views have the full model.
        m_frozen->setColumnHidden(c, c >= fixedCols() || isColumnHidden(c));
        if (c < fixedCols()) m_frozen->setColumnWidth(c, columnWidth(c));
    }
    m_frozen->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
    m_frozen->horizontalHeader()->setSortIndicatorShown(horizontalHeader()->isSortIndicatorShown());
    m_frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    m_frozen->verticalHeader()->setMinimumSectionSize(verticalHeader()->minimumSectionSize());
    // Placed inside the frame at the top left, high enough for header and rows, so its lines meet
    // those of the grid underneath.
    m_frozen->setGeometry(verticalHeader()->width() + frameWidth(), frameWidth(), frozenWidth(),
                          viewport()->height() + horizontalHeader()->height());
    m_frozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
}

void ColumnGrid::resizeEvent(QResizeEvent *event) {
    QTableView::resizeEvent(event);
    updateFrozenView();
}

QModelIndex ColumnGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = QTableView::moveCursor(cursorAction, modifiers);
    // Moving left onto a cell hidden under the fixed columns scrolls it into sight.
    if (m_frozen && cursorAction == MoveLeft && current.column() >= fixedCols() &&
        visualRect(current).topLeft().x() < frozenWidth()) {
        // Scrolls back by the covered part: with fixed columns 200 pixels wide, a cell starting at
        // 150 and the bar at 500, the new value is 450 and the cell starts at 200.
        const int newValue =
            horizontalScrollBar()->value() + visualRect(current).topLeft().x() - frozenWidth();
        horizontalScrollBar()->setValue(newValue);
    }
    return current;
}

void ColumnGrid::scrollTo(const QModelIndex &index, ScrollHint hint) {
    // A fixed column is always in sight: only scroll up or down for it.
    if (!m_frozen || index.column() >= fixedCols()) QTableView::scrollTo(index, hint);
}

int ColumnGrid::fixedCols() const {
    return m_model->m_fixedCols;
}

// No signal is sent: flags() reads the setting the next time the view asks whether a cell can be
// edited.
void ColumnGrid::setEditable(bool editable) {
    m_model->m_editable = editable;
}

void ColumnGrid::setDefaultRowHeight(int pixels) {
    // The minimum follows rows lower than 20 pixels and stays at 20 for taller ones: 16 gives 16,
    // 30 gives 20.
    verticalHeader()->setMinimumSectionSize(qMin(pixels, 20));
    verticalHeader()->setDefaultSectionSize(pixels);
    updateFrozenView();
}

// A column becomes as wide as its header or its widest measured text, whichever is larger, plus
// the margin. A header 60 pixels wide needs 88; with a text of 100 pixels, which needs 108, and a
// margin of 4, the column gets 112.
void ColumnGrid::autoSizeColumns(int margin) {
    const QFontMetrics metrics(font());
    const QFontMetrics headerMetrics(horizontalHeader()->font());
    for (int column = 0; column < colCount(); ++column) {
        // Columns hidden or set to width 0 stay that way.
        if (columnWidth(column) == 0 || isColumnHidden(column)) continue;
        int width = headerMetrics.horizontalAdvance(
                        m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
                    28;  // room for the sort indicator
        // Text width grows with its length: measuring the longest texts is enough and keeps
        // sizing cheap on long lists.
        constexpr int kMeasured = 8;
        QVector<const QString *> texts;  // point into the rows, which stay put meanwhile
        bool anyButton = false;
        const bool check = isCheckColumn(column);
        // The source names its own candidates, which spares reading all its rows. The list must
        // outlive texts, which points into it.
        const QStringList candidates =
            m_model->m_source ? m_model->m_source->widestCandidates(column) : QStringList();
        for (const QString &text : candidates)
            if (!text.isEmpty()) texts.append(&text);
        for (const auto &r : m_model->m_rows) {
            anyButton |= r.buttons.contains(column);
            if (!check && !r.cells.at(column).isEmpty()) texts.append(&r.cells.at(column));
        }
        auto longer = [](const QString *a, const QString *b) { return a->size() > b->size(); };
        // With fewer than eight texts the range is simply all of them; partial_sort then orders
        // only this front part.
        const auto longest = texts.begin() + qMin<qsizetype>(kMeasured, texts.size());
        std::partial_sort(texts.begin(), longest, texts.end(), longer);
        texts.erase(longest, texts.end());
        for (const QString *text : texts) {
            int widest = 0;
            // A text of several lines needs only the width of its widest line.
            for (const QString &line : text->split(QLatin1Char('\n')))
                widest = qMax(widest, metrics.horizontalAdvance(line));
            width = qMax(width, widest + 8);
        }
        if (anyButton) width = qMax(width, kButtonWidth + 4);
        if (check) width = qMax(width, 24);
        setColumnWidth(column, width + margin);
    }
}

// Removing the earlier connection first lets this be called repeatedly without one click sorting
// several times.
void ColumnGrid::setHeaderSorting(bool on) {
    // Sorted on demand only: automatic sorting would move rows while a form fills them.
    disconnect(horizontalHeader(), &QHeaderView::sectionClicked, this, nullptr);
    horizontalHeader()->setSortIndicatorShown(on);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);  // no order until a click
    if (!on) return;
    // The header flips its own indicator on a click before it reports the click.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_model->sort(column, horizontalHeader()->sortIndicatorOrder());
    });
}

// Sorts once, as the rows stand now. The header's indicator is not moved, and rows added later are
// not put in order.
void ColumnGrid::sortByColumn(int column, Qt::SortOrder order) {
    m_model->sort(column, order);
}

// Calls may be nested: only the outermost pair begins and ends the reset. Until the matching
// endUpdate, rows and columns change without the views being told.
void ColumnGrid::beginUpdate() {
    if (m_model->m_batch++ == 0) m_model->beginResetModel();
}

void ColumnGrid::endUpdate() {
    // A call without a matching beginUpdate does nothing, so the depth does not fall below 0.
    if (m_model->m_batch > 0 && --m_model->m_batch == 0) m_model->endResetModel();
}
