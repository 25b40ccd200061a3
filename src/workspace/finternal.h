#pragma once

#include "widgets/fBasDialog.h"

class DatePicker;
class QComboBox;
class QFormLayout;
class QSpinBox;

// "Internal": a training held in the plant but not signed in the program: its course (picked
// from the HR subjects or typed), course type, start date and duration in minutes.
class TfrmInternal : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmInternal(QWidget *parent = nullptr);

    QComboBox *cboCombo = nullptr;
    QComboBox *cbotype = nullptr;
    DatePicker *dtpStart = nullptr;
    QSpinBox *spDuration = nullptr;

public slots:
    // Accepts only a course and a real start date.
    void cmdOKClick() override;

protected:
    void FormCreate() override;
};

// Fills the box with the HR subjects; when the HR database cannot be read, says so and leaves
// the box empty (a course can still be typed). Shared by both entry dialogs.
void fillSubjects(QComboBox *box);

// The form of an entry dialog on body, opening with its course box: editable, as a course
// may be typed.
QFormLayout *entryFormWithCourse(QWidget *body, QComboBox *&course);

// Refuses an empty course or an impossible date with a message; true when both are fine.
bool entryIsComplete(const QString &course, const DatePicker *date, const QString &dateLabel);
