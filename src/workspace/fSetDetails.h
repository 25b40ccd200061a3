#pragma once

#include "app/fBasDialog.h"

class DatePicker;
class QLabel;
class QLineEdit;

// "Set Details": edits one document's catalogue entry (each text at most 50 characters).
class TfrmSetDetails : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmSetDetails(QWidget *parent = nullptr);

    QLabel *lblCourse = nullptr;
    QLineEdit *edtCourse = nullptr;
    QLabel *lblArea = nullptr;
    QLineEdit *edtArea = nullptr;
    QLabel *lblVersion = nullptr;
    QLineEdit *edtVersion = nullptr;
    QLineEdit *edtSection = nullptr;
    QLineEdit *edtApproved = nullptr;
    DatePicker *dtpIssued = nullptr;

public slots:
    // Accepts only a real issue date.
    void cmdOKClick() override;
};
