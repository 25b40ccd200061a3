/*
 * Builds one popup menu for the grids attached to it and carries out its items. A right click goes
 * through popupFor to prepareFor, which stores the grid in m_grid, and the item chosen later acts
 * on that grid. Code that calls a handler directly therefore needs prepareFor first; with no grid
 * set, or one destroyed meanwhile, the handlers do nothing.
 */
#include "widgets/gridtools.h"

#include <QFileInfo>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "core/errors.h"
#include "core/uiseam.h"
#include "widgets/columngrid.h"
#include "widgets/gridexport.h"
#include "widgets/gridprint.h"

namespace {
// Must not be 0, because an action without data also reads as 0 through toInt.
constexpr int kTagCheckColumn = 1;
}

GridTools::GridTools(QWidget *owner) : QObject(owner), m_owner(owner), m_menu(new QMenu(owner)) {
    m_menu->setObjectName(QStringLiteral("popBasSaveGrid"));
    SavetoExcel1 = m_menu->addAction(QStringLiteral("Save to Excel"));
    Savetocsv1 = m_menu->addAction(QStringLiteral("Save to CSV"));
    mnuBasPrint = m_menu->addMenu(QStringLiteral("Print"));
    mnubasPrintPreview = mnuBasPrint->addAction(QStringLiteral("Print Preview"));
    MnuBasPGrid = mnuBasPrint->addAction(QStringLiteral("Print Grid"));
    SelectAll1 = m_menu->addAction(QStringLiteral("Select All"));
    DeselectAll1 = m_menu->addAction(QStringLiteral("Deselect All"));
    SelectAll1->setData(kTagCheckColumn);
    DeselectAll1->setData(kTagCheckColumn);

    connect(SavetoExcel1, &QAction::triggered, this, &GridTools::SavetoExcel1Click);
    connect(Savetocsv1, &QAction::triggered, this, &GridTools::Savetocsv1Click);
    connect(mnubasPrintPreview, &QAction::triggered, this, &GridTools::mnubasPrintPreviewClick);
    connect(MnuBasPGrid, &QAction::triggered, this, &GridTools::MnuBasPGridClick);
    connect(SelectAll1, &QAction::triggered, this, &GridTools::SelectAll1Click);
    connect(DeselectAll1, &QAction::triggered, this, &GridTools::DeselectAll1Click);
}

void GridTools::attach(ColumnGrid *grid) {
    // The mark sits on the grid itself, so a second attach, even from another GridTools, adds no
    // second connection and a right click opens one menu.
    if (!grid || grid->hasOwnMenu() || grid->property("gridTools").toBool()) return;
    grid->setProperty("gridTools", true);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, this, [this, grid](const QPoint &pos) {
        popupFor(grid, grid->viewport()->mapToGlobal(pos));
    });
}

// A null grid is accepted: the two check-box items are hidden and the others find no grid to act
// on.
void GridTools::prepareFor(ColumnGrid *grid) {
    m_grid = grid;
    const bool checkColumn = grid && grid->colCount() > 0 && grid->isCheckColumn(0);
    for (QAction *action : m_menu->actions())
        if (action->data().toInt() == kTagCheckColumn) action->setVisible(checkColumn);
}

void GridTools::popupFor(ColumnGrid *grid, const QPoint &globalPos) {
    prepareFor(grid);
    m_menu->popup(globalPos);
}

// Starts at row 1 to leave the header alone. There is no test for a check-box column here:
// prepareFor hiding the two items is what keeps an ordinary first column from being overwritten
// through the menu.
void GridTools::setFirstColumn(const QString &text) {
    if (!m_grid) return;
    for (int row = 1; row < m_grid->rowCount(); ++row) m_grid->setCell(0, row, text);
}

void GridTools::SelectAll1Click() {
    setFirstColumn(QStringLiteral("Y"));
}
void GridTools::DeselectAll1Click() {
    setFirstColumn(QString());
}

void GridTools::Savetocsv1Click() {
    runGuarded([this] {
        if (!m_grid) return;
        const QString file = uiseam::saveFileName(
            m_owner, {QStringLiteral("Save to CSV"), QString(),
                      QStringLiteral("CSV File (*.csv);;All files (*.*)"), QStringLiteral("CSV")});
        if (file.isEmpty()) return;
        saveGridCsv(*m_grid, file);
    });
}

void GridTools::SavetoExcel1Click() {
    runGuarded([this] {
        if (!m_grid) return;
        const QString file = uiseam::saveFileName(
            m_owner, {QStringLiteral("Save to Excel"), QString(),
                      QStringLiteral("Excel files(XLSX) (*.xlsx);;All files (*.*)"),
                      QStringLiteral("xlsx")});
        if (file.isEmpty()) return;
        // The save dialog's own overwrite question is turned off, so it is asked here; No leaves
        // the file as it was.
        if (QFileInfo::exists(file) &&
            !uiseam::askYesNo(QStringLiteral("File %1 already exists\nOk to overwrite ?").arg(file),
                              QStringLiteral("Brannow")))
            return;
        saveGridXlsx(*m_grid, file);
    });
}

void GridTools::mnubasPrintPreviewClick() {
    runGuarded([this] {
        if (!m_grid) return;
        QPrintPreviewDialog preview(m_owner);
        preview.setWindowTitle(QStringLiteral("Print Preview"));
        ColumnGrid *grid = m_grid;
        // Done once, before the preview opens, and not in the slot below: paintRequested comes
        // again when the preview is laid out anew, and would undo the person's own choice of
        // orientation.
        choosePrintOrientation(*grid, *preview.printer());
        connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                [grid](QPrinter *printer) { printGrid(*grid, *printer); });
        // The preview prints when its print button is pressed.
        uiseam::runModal(&preview);
    });
}

void GridTools::MnuBasPGridClick() {
    runGuarded([this] {
        if (!m_grid) return;
        // No dialog follows to choose a printer, so a missing default is reported before a
        // QPrinter is made for it.
        if (QPrinterInfo::defaultPrinter().isNull())
            throw QuilletError(QStringLiteral("No printer is set up on this computer."));
        QPrinter printer(QPrinterInfo::defaultPrinter());
        choosePrintOrientation(*m_grid, printer);
        printGrid(*m_grid, printer);
    });
}
