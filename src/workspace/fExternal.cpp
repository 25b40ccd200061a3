/*
 * Takes a course, a start date and an expiry date for external training. Choosing a course sets
 * pilength, the period in days, and every change of course or start date works out the expiry date
 * again from it. The expiry date can still be edited, but the next such change replaces it.
 */
#include "workspace/fExternal.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include "core/errors.h"
#include "core/uiseam.h"
#include "data/subjectqueries.h"
#include "widgets/datepicker.h"
#include "workspace/finternal.h"

TfrmExternal::TfrmExternal(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("External Training"));
    resize(520, 290);
    QFormLayout *form = entryFormWithCourse(body(), cboCombo);
    dtpStart = new DatePicker(body());
    form->addRow(QStringLiteral("Start Date"), dtpStart);
    dtpend = new DatePicker(body());
    form->addRow(QStringLiteral("Expiry Date"), dtpend);
    // Runs after the controls exist, because it fills them, and before the connections, so that
    // filling does not trigger the change handlers.
    FormCreate();
    connect(cboCombo, &QComboBox::editTextChanged, this, &TfrmExternal::cboComboChange);
    connect(dtpStart, &DatePicker::dateChanged, this, &TfrmExternal::dtpStartChange);
}

void TfrmExternal::FormCreate() {
    pilength = 365;
    fillSubjects(cboCombo);
    // An HR database that could not be read was reported once by fillSubjects; without it
    // every course has the default period.
    m_periodsKnown = cboCombo->count() > 0;
    TfrmBasDialog::FormCreate();
    dtpStart->setDate(uiseam::now().date());
    dtpend->setDate(dtpStart->date().addDays(pilength));
}

void TfrmExternal::cboComboChange() {
    // Set back first, so a failed lookup does not leave the previous course's period in use.
    pilength = 365;
    if (m_periodsKnown) {
        try {
            pilength = subjectExpiryPeriod(cboCombo->currentText());
        } catch (const std::exception &error) {
            // Said once; the default period stands from here on.
            m_periodsKnown = false;
            uiseam::showMessage(errorText(error));
        }
    }
    dtpStartChange();
}

// An invalid start date leaves the expiry date as it stands.
void TfrmExternal::dtpStartChange() {
    if (dtpStart->date().isValid()) dtpend->setDate(dtpStart->date().addDays(pilength));
}

// The second check runs only if the first passes; when either fails, the dialog stays open.
void TfrmExternal::cmdOKClick() {
    if (entryIsComplete(cboCombo->currentText(), dtpStart, QStringLiteral("start date")) &&
        entryIsComplete(cboCombo->currentText(), dtpend, QStringLiteral("expiry date")))
        accept();
}
