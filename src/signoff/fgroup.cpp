/*
 * Lists the signers of a sign-off in a grid and lets each one sign or be removed. Grid and
 * m_signers are kept in step: row 0 holds the headings and row n the signer at index n - 1. A
 * button click arrives in grdStaffButtonClick, which leaves the signing to the TfrmPDFView it was
 * given and marks the signer only when that reports success.
 */
#include "signoff/fgroup.h"

#include <QPushButton>
#include <QToolButton>

#include "core/errors.h"
#include "signoff/fpdfView.h"
#include "widgets/columngrid.h"

// The view is not owned here, but each "Sign" click uses it, so it must outlive this dialog.
TfrmGroup::TfrmGroup(TfrmPDFView *signoff, QWidget *parent)
    : TfrmBasDialog(parent), m_signoff(signoff) {
    setWindowTitle(QStringLiteral("Group Employee"));
    resize(828, 643);
    cmdOK->hide();
    cmdCancel->hide();
    grdStaff = new ColumnGrid(this);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    grdStaff->setFont(font);
    grdStaff->setDefaultRowHeight(45);
    grdStaff->setEditable(false);
    grdStaff->setColCount(5);
    const QStringList headers = {QStringLiteral("Emp. Num."), QStringLiteral("Name"),
                                 QStringLiteral("Signed"), QStringLiteral("Sign"),
                                 QStringLiteral("Remove")};
    const int widths[] = {100, 200, 123, 155, 155};
    for (int c = 0; c < 5; ++c) {
        grdStaff->setCell(c, 0, headers[c]);
        grdStaff->setColumnWidth(c, widths[c]);
    }
    // A button to leave by besides the frame's small cross; Esc does the same.
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setAutoDefault(false);
    connect(cmdClose, &QPushButton::clicked, this, &TfrmGroup::cmdExitClick);
    connect(grdStaff, &ColumnGrid::buttonClicked, this, &TfrmGroup::grdStaffButtonClick);
    resize(828, 643);
    FormCreate();
}

void TfrmGroup::resizeEvent(QResizeEvent *event) {
    TfrmBasDialog::resizeEvent(event);
    // cmdClose is created after grdStaff, so once it is set both can be placed.
    if (!cmdClose) return;  // still being built
    // 788 x 548 at the designed size; on a smaller screen the list gives way.
    grdStaff->setGeometry(20, 50, width() - 40, height() - 95);
    // For any height this leaves 7 pixels between list and button and 8 below it.
    cmdClose->setGeometry(width() - 20 - 110, height() - 38, 110, 30);
}

void TfrmGroup::setSigners(const SignerList &signers) {
    m_signers = signers;
    // One row more than there are signers, for the headings.
    grdStaff->setRowCount(int(m_signers.size()) + 1);
    for (int row = 1; row <= m_signers.size(); ++row) {
        const Signer &signer = m_signers[row - 1];
        grdStaff->setCell(0, row, signer.staffNo);
        grdStaff->setCell(1, row, signer.name);
        grdStaff->setCell(2, row, signer.hasSigned ? QStringLiteral("Yes") : QString());
        // Columns 3 and 4 are what grdStaffButtonClick tells the two buttons apart by.
        grdStaff->addButton(4, row, QStringLiteral("Remove"));
        grdStaff->addButton(3, row, QStringLiteral("Sign"));
    }
}

void TfrmGroup::grdStaffButtonClick(int ACol, int ARow) {
    runGuarded([this, ACol, ARow] {
        if (ARow < 1 || ARow > m_signers.size()) return;
        if (ACol == 3) {
            // A copy, so the values passed on do not depend on the list staying unchanged during
            // the call.
            const Signer signer = m_signers[ARow - 1];
            if (m_signoff->wfaddSign(QStringLiteral("queue"), signer.staffNo, signer.name)) {
                m_signers[ARow - 1].hasSigned = true;
                grdStaff->setCell(2, ARow, QStringLiteral("Yes"));
            }
        } else if (ACol == 4) {
            // List and grid drop the same signer together, or later clicks would reach the wrong
            // person.
            m_signers.removeAt(ARow - 1);
            grdStaff->removeRow(ARow);
        }
    });
}
