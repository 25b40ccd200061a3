#pragma once

#include "widgets/fBasDialog.h"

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

    // Shows a stored value whole; typing can shorten it but never make it pass the limit of 50
    // characters or its own length, whichever is more.
    void fill(QLineEdit *edit, const QString &stored);

public slots:
    // Accepts only a real issue date.
    void cmdOKClick() override;
};
