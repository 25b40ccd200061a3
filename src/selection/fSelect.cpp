/*
 * Lets the user find a current employee by a filter text and returns the choice, or moves an
 * employee to another sector by a double click. Typing leads, after a pause, to wprunsql, which
 * rebuilds the grid from the database; Enter in the filter reaches the same slot as the timer. A
 * row's button fills gsEmp and gsName and accepts. The filter pause and the sector change share
 * one rebuild hold, because the latter relies on its row number staying put.
 */
#include "selection/fSelect.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/employeequeries.h"
#include "selection/fselDrop.h"
#include "widgets/busycursor.h"
#include "widgets/columngrid.h"
#include "widgets/filteredit.h"
#include "widgets/filterpause.h"

using namespace selectgrid;

bool employeeFilterAdmits(const QString &filter, const QString &staffNo, const QString &forenames,
                          const QString &surname, const QString &sector) {
    if (filter.isEmpty()) return true;
    // The filter is used as typed: "ab" misses staff number "AB12" but finds forenames "Abigail".
    if (staffNo.contains(filter, Qt::CaseSensitive)) return true;
    const QString upper = filter.toUpper();
    return forenames.toUpper().contains(upper) || surname.toUpper().contains(upper) ||
           sector.toUpper().contains(upper);
}

TfrmSelect::TfrmSelect(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("Select Emp"));
    resize(760, 560);
    cmdOK->hide();
    cmdCancel->hide();
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(8, 8, 8, 8);
    edtfilter = new FilterEdit(body());
    layout->addWidget(edtfilter);
    grdStaff = new ColumnGrid(body());
    grdStaff->setColCount(kColumns);
    const QStringList headers = {QStringLiteral("Emp. Num."), QStringLiteral("Forenames"),
                                 QStringLiteral("Surname"), QStringLiteral("Training Sector"),
                                 QStringLiteral("Select")};
    for (int c = 0; c < headers.size(); ++c) grdStaff->setCell(c, 0, headers[c]);
    grdStaff->setEditable(false);
    grdStaff->setDefaultRowHeight(45);
    grdStaff->setHeaderSorting(true);
    grdStaff->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdStaff->setEnterActivates(true);
    layout->addWidget(grdStaff);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    Timer1->setSingleShot(true);
    m_filterPause =
        std::make_unique<FilterPause>(grdStaff, Timer1, m_rebuildHold, [this] { wprunsql(); });

    connect(edtfilter, &QLineEdit::textChanged, this, &TfrmSelect::edtfilterChange);
    connect(edtfilter, &QLineEdit::returnPressed, this, &TfrmSelect::Timer1Timer);
    // The arrow keys and Enter pick the highlighted employee, as the row's "Select" would.
    connect(grdStaff, &ColumnGrid::rowActivated, this,
            [this](int row) { grdStaff->clickButton(4, row); });
    connect(edtfilter, &FilterEdit::downPressed, this, [this] {
        // Row 0 is the header, so fewer than two rows means there is no employee to move to.
        if (grdStaff->rowCount() < 2) return;
        grdStaff->setFocus();
        grdStaff->setCurrentIndex(grdStaff->model()->index(0, 0));
    });
    connect(Timer1, &QTimer::timeout, this, &TfrmSelect::Timer1Timer);
    connect(grdStaff, &ColumnGrid::buttonClicked, this, &TfrmSelect::grdStaffButtonClick);
    // The signal gives column then row, the handler takes row then column.
    connect(grdStaff, &ColumnGrid::cellDoubleClicked, this,
            [this](int column, int row) { grdStaffDblClickCell(row, column); });
    // Comes last because it fills the grid and starts the timer made above.
    FormCreate();
}

// Defined here, where FilterPause is a complete type: the header only declares it, and unique_ptr
// needs the whole type to delete it.
TfrmSelect::~TfrmSelect() = default;

void TfrmSelect::FormCreate() {
    TfrmBasDialog::FormCreate();
    gsdept = IniFile::read(gsIniFile, QStringLiteral("master"), QStringLiteral("dept"),
                           QStringLiteral("Department"));
    wprunsql();
    Timer1->start();
    // A typed staff number or a badge scan goes into the filter.
    edtfilter->setFocus();
}

void TfrmSelect::wprunsql() {
    // Queried before the grid is touched, so if this throws the rows shown stay as they were.
    const QList<EmployeeRow> employees = listCurrentEmployees(gsdept);
    const QString filter = edtfilter->text();
    grdStaff->beginUpdate();
    grdStaff->clearRows();
    for (const EmployeeRow &e : employees) {
        if (!employeeFilterAdmits(filter, e.staffNo, e.forenames, e.surname, e.sector)) continue;
        const int row = grdStaff->addRow();
        grdStaff->setCell(kStaffNo, row, e.staffNo);
        grdStaff->setCell(kForenames, row, e.forenames);
        grdStaff->setCell(kSurname, row, e.surname);
        grdStaff->setCell(kSector, row, e.sector);
        grdStaff->addButton(kSelect, row, QStringLiteral("Select"));
    }
    grdStaff->endUpdate();
    grdStaff->autoSizeColumns();
    grdStaff->setStale(false);
}

void TfrmSelect::edtfilterChange() {
    m_filterPause->changed();  // the list is rebuilt a second after the last keystroke
}

void TfrmSelect::Timer1Timer() {
    m_filterPause->fire();
}

void TfrmSelect::grdStaffButtonClick(int ACol, int ARow) {
    Q_UNUSED(ACol);
    // Both are set before accept, so they are in place when the dialog's caller resumes.
    gsEmp = grdStaff->cell(kStaffNo, ARow);
    gsName = grdStaff->cell(kForenames, ARow) + QLatin1Char(' ') + grdStaff->cell(kSurname, ARow);
    accept();
}

void TfrmSelect::grdStaffDblClickCell(int ARow, int ACol) {
    Q_UNUSED(ACol);
    if (isViewRestricted() || ARow < 1) return;
    runGuarded([this, ARow] {
        // The dialog runs its own event loop, in which Timer1 can fire. A rebuild then could put
        // another employee at ARow, which is read before the dialog and written after it, so the
        // hold spans both.
        const RebuildHold::Scope hold(m_rebuildHold);
        std::unique_ptr<TfrmSelDrop> drop;
        {
            BusyCursor busy;
            drop = std::make_unique<TfrmSelDrop>(this);
        }
        // Set before the dialog is shown, as its FormShow loads the sectors by gsDept and
        // preselects currentSector.
        drop->gsDept = gsdept;
        drop->gsemp = grdStaff->cell(kStaffNo, ARow);
        drop->empName =
            grdStaff->cell(kForenames, ARow) + QLatin1Char(' ') + grdStaff->cell(kSurname, ARow);
        drop->currentSector = grdStaff->cell(kSector, ARow);
        // The dialog's OK accepts after the database update has returned. Just this cell is
        // changed, so the row stays listed until the next rebuild even if it no longer fits the
        // filter.
        if (uiseam::runModal(drop.get()) == QDialog::Accepted)
            grdStaff->setCell(kSector, ARow, drop->sectorText());
    });
}
