#pragma once

#include "widgets/fBasDialog.h"

class DatePicker;
class QComboBox;

// "External Training": a training held outside the plant: its course and the dates it was
// taken and expires. The expiry follows the course's expiry period from the start date.
class TfrmExternal : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmExternal(QWidget *parent = nullptr);

    int pilength = 365;  // the expiry period in force, in days

    QComboBox *cboCombo = nullptr;
    DatePicker *dtpStart = nullptr;
    DatePicker *dtpend = nullptr;

    void cboComboChange();
    void dtpStartChange();

public slots:
    // Accepts only a course and real dates.
    void cmdOKClick() override;

protected:
    void FormCreate() override;

private:
    // The HR database answered when the dialog opened: the course's period can be looked up.
    bool m_periodsKnown = false;
};
