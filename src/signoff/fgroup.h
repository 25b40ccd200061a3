#pragma once

#include "widgets/fBasDialog.h"

class ColumnGrid;
class TfrmPDFView;

// "Group Employee": the signers of one sign-off; each signs or is removed from here.
class TfrmGroup : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmGroup(TfrmPDFView *signoff, QWidget *parent = nullptr);

    ColumnGrid *grdStaff = nullptr;

    void grdStaffButtonClick(int ACol, int ARow);

private:
    TfrmPDFView *m_signoff;
};
