/*
 * Shows a grid of employees in which each row can be signed for or removed. Button clicks in the
 * grid arrive in grdStaffButtonClick, which passes signing on to the TfrmPDFView given to the
 * constructor and records success in the row.
 */
#include "signoff/fgroup.h"

#include <QToolButton>

#include "core/errors.h"
#include "signoff/fpdfView.h"
#include "widgets/columngrid.h"

// The signoff pointer is only stored, not owned, so that form must outlive any use of this
// dialog's buttons.
TfrmGroup::TfrmGroup(TfrmPDFView *signoff, QWidget *parent)
    : TfrmBasDialog(parent), m_signoff(signoff) {
    setWindowTitle(QStringLiteral("Group Employee"));
    resize(828, 643);
    cmdOK->hide();
    cmdCancel->hide();
    grdStaff = new ColumnGrid(this);
    grdStaff->setGeometry(20, 50, 788, 548);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    grdStaff->setFont(font);
    grdStaff->setDefaultRowHeight(45);
    grdStaff->setEditable(false);
    grdStaff->setColCount(5);
    const QStringList headers = {QStringLiteral("Emp. Num."), QStringLiteral("Name"),
                                 QStringLiteral("Signed"), QStringLiteral("Sign"),
                                 QStringLiteral("Remove")};
    // One width per header, in the same order; the button handler relies on these column positions
    // too.
    const int widths[] = {100, 200, 123, 155, 155};
    for (int c = 0; c < 5; ++c) {
        grdStaff->setCell(c, 0, headers[c]);
        grdStaff->setColumnWidth(c, widths[c]);
    }
    connect(grdStaff, &ColumnGrid::buttonClicked, this, &TfrmGroup::grdStaffButtonClick);
    FormCreate();
}

void TfrmGroup::grdStaffButtonClick(int ACol, int ARow) {
    runGuarded([this, ACol, ARow] {
        // Column 3 is "Sign": the number and name from columns 0 and 1 go to wfaddSign, and
        // "Signed" becomes "Yes" only if it reports success.
        if (ACol == 3) {
            if (m_signoff->wfaddSign(QStringLiteral("queue"), grdStaff->cell(0, ARow),
                                     grdStaff->cell(1, ARow)))
                grdStaff->setCell(2, ARow, QStringLiteral("Yes"));
        } else if (ACol == 4) {
            grdStaff->removeRow(ARow);
        }
    });
}
