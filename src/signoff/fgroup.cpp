#include "signoff/fgroup.h"

#include <QPushButton>
#include <QToolButton>

#include "core/errors.h"
#include "signoff/fpdfView.h"
#include "widgets/columngrid.h"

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
    if (!cmdClose) return;  // still being built
    // 788 x 548 at the designed size; on a smaller screen the list gives way.
    grdStaff->setGeometry(20, 50, width() - 40, height() - 95);
    cmdClose->setGeometry(width() - 20 - 110, height() - 38, 110, 30);
}

void TfrmGroup::grdStaffButtonClick(int ACol, int ARow) {
    runGuarded([this, ACol, ARow] {
        if (ACol == 3) {
            if (m_signoff->wfaddSign(QStringLiteral("queue"), grdStaff->cell(0, ARow),
                                     grdStaff->cell(1, ARow)))
                grdStaff->setCell(2, ARow, QStringLiteral("Yes"));
        } else if (ACol == 4) {
            grdStaff->removeRow(ARow);
        }
    });
}
