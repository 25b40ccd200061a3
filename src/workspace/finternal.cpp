/*
 * Builds, fills and checks the form for entering a training by hand. The constructor creates the
 * widgets and then calls FormCreate, which sets the lists and starting values, so the widgets must
 * exist before that call. OK closes the dialog only once entryIsComplete has passed the course and
 * the date.
 */
#include "workspace/finternal.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <climits>

#include "core/errors.h"
#include "core/uiseam.h"
#include "data/subjectqueries.h"
#include "data/trainingwriter.h"
#include "widgets/datepicker.h"

void fillSubjects(QComboBox *box) {
    box->clear();
    try {
        box->addItems(listSubjects());
    } catch (const std::exception &error) {
        uiseam::showMessage(errorText(error));
    }
    // Qt selects the first item added to an empty box. Clearing index and text leaves the course
    // blank, so entryIsComplete refuses OK until the person picks or types one.
    box->setCurrentIndex(-1);
    box->setEditText(QString());
}

QFormLayout *entryFormWithCourse(QWidget *body, QComboBox *&course) {
    auto *form = new QFormLayout(body);
    form->setContentsMargins(16, 12, 16, 4);
    course = new QComboBox(body);
    course->setEditable(true);
    course->setInsertPolicy(QComboBox::NoInsert);
    // A typed course stops at what a training row keeps of it.
    const int limit =
        trainingTextLimit(QStringList{QStringLiteral("ASUBJECT"), QStringLiteral("ACOURSE")});
    // Zero or less sets no limit. lineEdit() is null unless setEditable(true) has run first.
    if (limit > 0) {
        course->lineEdit()->setMaxLength(limit);
        course->lineEdit()->setPlaceholderText(QStringLiteral("at most %1 characters").arg(limit));
        course->setToolTip(course->lineEdit()->placeholderText());
    }
    form->addRow(QStringLiteral("Course"), course);
    return form;
}

// A course of blanks counts as empty, but trimming serves this test alone: the caller's text keeps
// its spaces.
bool entryIsComplete(const QString &course, const DatePicker *date, const QString &dateLabel) {
    if (course.trimmed().isEmpty()) {
        uiseam::showMessage(QStringLiteral("Please choose or type the course."));
        return false;
    }
    if (!date->date().isValid()) {
        uiseam::showMessage(QStringLiteral("\"%1\" is not a date. Please enter the %2 as "
                                           "dd/mm/yyyy, for example 15/12/2026.")
                                .arg(date->text(), dateLabel));
        return false;
    }
    return true;
}

TfrmInternal::TfrmInternal(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("Internal"));
    resize(520, 330);
    QFormLayout *form = entryFormWithCourse(body(), cboCombo);
    cbotype = new QComboBox(body());
    form->addRow(QStringLiteral("Type"), cbotype);
    dtpStart = new DatePicker(body());
    form->addRow(QStringLiteral("Start Date"), dtpStart);
    spDuration = new QSpinBox(body());
    // A spin box stops at 99 by default and would not admit 120.
    spDuration->setRange(INT_MIN, INT_MAX);  // minutes, without bounds
    form->addRow(QStringLiteral("Duration"), spDuration);
    FormCreate();
}

void TfrmInternal::FormCreate() {
    cbotype->clear();
    cbotype->addItems(
        {QStringLiteral("First"), QStringLiteral("Refresher"), QStringLiteral("Training")});
    // Without this the box would stay on First, the first item added; the text must match an item
    // exactly.
    cbotype->setCurrentText(QStringLiteral("Refresher"));
    fillSubjects(cboCombo);
    TfrmBasDialog::FormCreate();
    dtpStart->setDate(uiseam::now().date());
}

void TfrmInternal::cmdOKClick() {
    if (entryIsComplete(cboCombo->currentText(), dtpStart, QStringLiteral("start date"))) accept();
}
