#pragma once

#include "signoff/signerlist.h"
#include "widgets/fBasDialog.h"

class ColumnGrid;
class QPushButton;
class TfrmPDFView;

// "Group Employee": the signers of one sign-off; each signs or is removed from here.
class TfrmGroup : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmGroup(TfrmPDFView *signoff, QWidget *parent = nullptr);

    // Shows signers, row n of grdStaff holding signers[n - 1] with its "Sign" and "Remove".
    ColumnGrid *grdStaff = nullptr;
    QPushButton *cmdClose = nullptr;

    // The signer list as given, then as signed and removed here.
    const SignerList &signers() const { return m_signers; }
    void setSigners(const SignerList &signers);

    void grdStaffButtonClick(int ACol, int ARow);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Every way out keeps the signer list as it stands, Esc included.
    bool escapeCancels() const override { return true; }

private:
    TfrmPDFView *m_signoff;
    SignerList m_signers;
};
