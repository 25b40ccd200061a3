#pragma once

#include "widgets/fBasDialog.h"

class DatePicker;
class QLabel;
class QLineEdit;

// "Set Details": edits one document's catalogue entry, each text at most 50 characters typed,
// its count shown beside it.
class TfrmSetDetails : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmSetDetails(QWidget *parent = nullptr);

    QLabel *lblCourse = nullptr;
    QLineEdit *edtCourse = nullptr;
    QLabel *lblCourseLimit = nullptr;  // how much of the course's limit is used
    QLabel *lblArea = nullptr;
    QLineEdit *edtArea = nullptr;
    QLabel *lblVersion = nullptr;
    QLineEdit *edtVersion = nullptr;
    QLineEdit *edtSection = nullptr;
    QLineEdit *edtApproved = nullptr;
    DatePicker *dtpIssued = nullptr;

    // Shows a stored value whole; typing can shorten it but never make it pass the edit's limit
    // or its own length, whichever is more.
    void fill(QLineEdit *edit, const QString &stored);
    // Characters the course may be typed to: 50, or less where a training row keeps less.
    int courseLimit() const { return m_courseLimit; }

public slots:
    // Accepts only a real issue date.
    void cmdOKClick() override;

private:
    int m_courseLimit = 0;
};
