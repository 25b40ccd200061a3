#pragma once

#include <QDialog>
#include <QImage>
#include <QList>
#include <QString>
#include <memory>

#include "data/dMain.h"
#include "data/signedtraining.h"
#include "scriptedui.h"
#include "signoff/fpdfView.h"
#include "signoff/recordproof.h"
#include "testfolder.h"

// A sign-off as the workspace opens it, and what its records are read back with.

// A program folder with a working database, a three-page procedure and a data module;
// employee 1001 (Aoife Dunmore) chosen, trainer Alex Morgan, the course Hand Washing at its
// first stage. Capture dialogs are signed with the mouse (signWithMouse).
struct Signoff {
    ScriptedUi ui;
    TestFolder folder;
    std::unique_ptr<TdmMain> dm;
    QString procedure;

    // sql runs on the working database first, when given.
    explicit Signoff(const QString &sql = QString());

    // The training the globals describe, on the procedure as it is now: what the workspace
    // hands the sign-off at Start.
    SignedTraining training() const;
    // A sign-off form started on training(), its clock started now.
    std::unique_ptr<TfrmPDFView> form();
    // Where record n of that staff number is filed.
    QString record(const QString &staffNo, int n) const;
};

// Employees 1001 (Aoife Dunmore), 1002 (Brendan Brennick) and 1003 (Ciara Murphy) in MASTER.
extern const char kEmployees[];

// Employee 1001 signs the procedure off with the trainer, and a translator when asked, through
// the form: the record save/1001/1.pdf.
QString signOff(Signoff &s, bool translator = false);

// The drawing area in bands side by side; each signer signs in one chosen by the staff number
// (the trainer, who has none, in the first), so that signers of a group sign differently.
constexpr int kSignatureBands = 4;
int signatureBand(const QString &staffNo);

// Draws one zigzag stroke across the signer's band and confirms: what a signer does in the
// mouse dialog. Any other dialog is rejected.
int signWithMouse(QDialog *dialog);

// The pixel is dark enough to be ink.
bool isInk(const QImage &image, int x, int y);

// The bands of a signature box on the record's last page that hold ink, as a viewer shows the
// page; {-1} when the page could not be drawn.
QList<int> inkedBands(const QString &record, const QString &box);

// The working database as the one place a record's hash is looked up.
QList<HashSource> workingOnly();
