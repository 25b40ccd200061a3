/*
 * Prepares a whole sign-off, signs it with simulated mouse strokes and looks for the ink in the
 * finished record. The Signoff constructor sets up the database, the configuration and the global
 * variables from which training() and form() later work. signOff then presses the form's buttons,
 * and signWithMouse, installed as ui.onModal, answers the capture dialogs. signWithMouse and
 * inkedBands divide the signature area into the same number of bands, which lets a test tell whose
 * signature is in a box.
 */
#include "signofffixture.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include "core/uglobal.h"
#include "data/trainingwriter.h"
#include "procedurepdf.h"
#include "samplepdf.h"
#include "signoff/ackpage.h"
#include "signoff/fSignoff.h"
#include "signoff/procedurebytes.h"
#include "signoff/signedrecord.h"

Signoff::Signoff(const QString &sql) {
    const QString db = folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
    if (!sql.isEmpty()) dbtools::runSql(db, sql);
    folder.writeConfig({{"database_local/Employee", db},
                        {"database/currentclass", "Current"},
                        {"master/dept", "DEPARTMENT"}});
    // Created only once the database is filled and the configuration naming it is written.
    dm = std::make_unique<TdmMain>();
    dm->DataModuleCreate();
    gsSaveDir = folder.path("save");
    procedure = folder.path("Hand.wash.pdf");
    writeSamplePdf(procedure, 3);
    gsEmpNo = QStringLiteral("1001");
    gsEmpName = QStringLiteral("Aoife Dunmore");
    gsManagerName = QStringLiteral("Alex Morgan");
    gsCourse = QStringLiteral("Hand Washing");
    gsSection = QStringLiteral("4.2");
    gsApproved = QStringLiteral("Quality Manager");
    gsRevision = QStringLiteral("3");
    gsIssued = QStringLiteral("01/02/2023");
    gsCourseType = QStringLiteral("First");
    ui.onModal = signWithMouse;
}

SignedTraining Signoff::training() const {
    // Globals and procedure file are read afresh at each call, so a change a test makes to either
    // shows in the next training. A procedure that fails to load only logs a warning, and the
    // training is returned all the same.
    SignedTraining value = trainingFromGlobals();
    QString why;
    if (!loadProcedure(procedure, &value, &why)) qWarning("procedure: %s", qPrintable(why));
    return value;
}

std::unique_ptr<TfrmPDFView> Signoff::form() {
    auto f = std::make_unique<TfrmPDFView>();
    f->startTraining(training());
    // Set after startTraining, so that the start time on the form is the test clock's.
    f->gdStart = ui.clock;
    return f;
}

QString Signoff::record(const QString &staffNo, int n) const {
    return folder.path(QStringLiteral("save/%1/%2.pdf").arg(staffNo).arg(n));
}

const char kEmployees[] =
    "insert into MASTER values ('1001', 'Aoife', 'Dunmore', 'Current', 'Boning', 'Op');"
    "insert into MASTER values ('1002', 'Brendan', 'Brennick', 'Current', 'Kill', 'Op');"
    "insert into MASTER values ('1003', 'Ciara', 'Murphy', 'Current', 'Kill', 'Op');";

QString signOff(Signoff &s, bool translator) {
    auto form = s.form();
    form->cmdManNoClick();
    if (translator) form->cmdTransNoClick();
    form->cmdEmpNoClick();
    // The answer must be queued before Finish asks, since an unscripted question fails the test.
    // With a translator none is queued, because a leftover answer fails it as well.
    if (!translator) s.ui.answers = {false};  // "Was a translator required?" No
    form->cmdFinishClick();
    return s.record("1001", 1);
}

int signatureBand(const QString &staffNo) {
    // Band 0 is kept for a signer without a staff number; the others fall in 1 to 3 by remainder.
    // 1001 % 3 is 2, giving band 3, while 1002 gives 1 and 1003 gives 2. Numbers three apart share
    // a band.
    return staffNo.isEmpty() ? 0 : 1 + int(staffNo.toLongLong() % (kSignatureBands - 1));
}

int signWithMouse(QDialog *dialog) {
    auto *capture = qobject_cast<TfrmSignoff *>(dialog);
    if (!capture) return QDialog::Rejected;
    // A name the dialog already holds is kept; only an empty one is filled in.
    if (capture->EDTExpect->text().isEmpty())
        capture->EDTExpect->setText(QStringLiteral("Ewa Lis"));
    const int bandWidth = TfrmSignoff::kAreaWidth / kSignatureBands;
    // Starts 40 units inside the signer's band, so the stroke keeps clear of the neighbouring
    // bands.
    const int left = signatureBand(capture->EDTExpectStaff->text()) * bandWidth + 40;
    const int top = 40, bottom = TfrmSignoff::kAreaHeight - 40;
    capture->PaintBox1MouseDown(left, top);
    // Odd steps go to the bottom and even ones to the top. In a band 200 wide each step moves 15
    // to the right, and the eighth ends 40 short of the band's right edge.
    for (int i = 1; i <= 8; ++i)
        capture->PaintBox1MouseMove(left + i * (bandWidth - 80) / 8, i % 2 ? bottom : top);
    capture->PaintBox1MouseUp();
    capture->cmdOKClick();
    return capture->result();
}

bool isInk(const QImage &image, int x, int y) {
    // Lightness runs from 0 for black to 255 for white, so paper and faint smoothing at a line's
    // edge do not count.
    return image.pixelColor(x, y).lightness() < 100;
}

QList<int> inkedBands(const QString &record, const QString &box) {
    // Three pixels a point, so that thin lines stay visible.
    const int scale = 3;
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page"));
    const QString last = QString::number(pdfPages(record));
    // Only the last page is drawn. With -singlefile the tool adds just ".png" to the given name,
    // no page number, which is the name loaded below.
    if (QProcess::execute(QStringLiteral("pdftoppm"),
                          {"-f", last, "-l", last, "-r", QString::number(72 * scale), "-png",
                           "-singlefile", record, png}) != 0)
        return {-1};
    const QImage page(png + QStringLiteral(".png"));
    // The element's box is relative to the page's content area; the shift turns it into page
    // coordinates.
    const QRectF area =
        AckPage().element(box).box.translated(AckPage::kContentLeft, AckPage::kContentTop);
    const double bandWidth = area.width() / kSignatureBands;
    QList<int> bands;
    for (int band = 0; band < kSignatureBands; ++band) {
        // Inside the band, clear of its edges.
        const QRect pixels = QRectF(area.left() + band * bandWidth + 2, area.top() + 2,
                                    bandWidth - 4, area.height() - 4)
                                 .toRect();
        int ink = 0;
        // The rectangle is in points and the image has three pixels to each, so point 100 begins
        // at pixel 300.
        for (int y = pixels.top() * scale; y < pixels.bottom() * scale; ++y)
            for (int x = pixels.left() * scale; x < pixels.right() * scale; ++x)
                ink += isInk(page, x, y) ? 1 : 0;
        // One dark pixel is enough for a band to count, and bands are listed from left to right.
        if (ink > 0) bands.append(band);
    }
    return bands;
}

QList<HashSource> workingOnly() {
    return {{gsConnection, QStringLiteral("the working database")}};
}
