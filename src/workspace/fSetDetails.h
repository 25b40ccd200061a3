#pragma once

#include "app/fBasDialog.h"

class QDateEdit;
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
    QDateEdit *dtpIssued = nullptr;
};
