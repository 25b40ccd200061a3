#pragma once

#include "widgets/fBasDialog.h"

class ColumnGrid;
class QPushButton;
class TfrmPDFView;

// "Group Employee": the signers of one sign-off; each signs or is removed from here.
class TfrmGroup : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmGroup(TfrmPDFView *signoff, QWidget *parent = nullptr);

    ColumnGrid *grdStaff = nullptr;
    QPushButton *cmdClose = nullptr;

    void grdStaffButtonClick(int ACol, int ARow);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Every way out keeps the signer list as it stands, Esc included.
    bool escapeCancels() const override { return true; }

private:
    TfrmPDFView *m_signoff;
};
