#pragma once

#include <memory>

#include "widgets/fBasDialog.h"
#include "widgets/rebuildhold.h"

class ColumnGrid;
class FilterEdit;
class FilterPause;
class QTimer;

// The columns of the employee list (row 0 holds their headers).
namespace selectgrid {
enum Column { kStaffNo, kForenames, kSurname, kSector, kSelect, kColumns };
}

// "Select Emp": lists the current employees (within the view restriction), filters them, and
// returns the chosen one in gsEmp and gsName. An unrestricted user can move an employee to
// another training sector by a double click.
class TfrmSelect : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmSelect(QWidget *parent = nullptr);
    ~TfrmSelect() override;

    QString gsEmp;   // staff number of the chosen employee
    QString gsName;  // forenames, blank, surname
    QString gsdept;  // master column of the training sector (setting "master"/"dept")

    FilterEdit *edtfilter = nullptr;
    QTimer *Timer1 = nullptr;
    ColumnGrid *grdStaff = nullptr;

    // Fills the grid from the database, applying the filter.
    void wprunsql();

    void edtfilterChange();
    void Timer1Timer();
    void grdStaffButtonClick(int ACol, int ARow);
    void grdStaffDblClickCell(int ARow, int ACol);

protected:
    void FormCreate() override;

private:
    RebuildHold m_rebuildHold;
    std::unique_ptr<FilterPause> m_filterPause;
};

// The filter of the employee list: the staff number contains it (letter case respected), or
// forenames, surname or sector contain it ignoring case.
bool employeeFilterAdmits(const QString &filter, const QString &staffNo, const QString &forenames,
                          const QString &surname, const QString &sector);
