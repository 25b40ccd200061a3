/*
 * Turns a finished training into its signed record: works out the texts and times, fills the
 * acknowledgement page, asks for comments where the course calls for them, and hands the page to
 * the form that creates the PDF. The helpers share one AckPage and one SignedTraining, which they
 * fill in as they go, so the order in which wpsignofftraining calls them matters. The checks on
 * whether details and names fit measure against the same page elements that are written later.
 * Failure comes back either as false with a reason or as an exception.
 */
#include "signoff/signedrecord.h"

#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QToolButton>
#include <cmath>
#include <memory>

#include "core/errors.h"
#include "core/termination.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "signoff/ackpage.h"
#include "signoff/fComments.h"
#include "signoff/fpdfSign.h"
#include "signoff/fpdfView.h"
#include "signoff/recordinfo.h"
#include "signoff/seal.h"
#include "signoff/signerimages.h"
#include "widgets/busycursor.h"

QString stageText(const QString &courseType, bool noFurther) {
    // Wins over the course type, so a refresher that ends in no further training gets this text
    // too.
    if (noFurther) return QStringLiteral(" No Futher Training");
    if (courseType == QLatin1String("First")) return QStringLiteral("Stage 1; Task Introduction");
    if (courseType == QLatin1String("Refresher"))
        return QStringLiteral("Stage 2; On The Job Competency Training");
    // Any type other than exactly "First" or "Refresher" ends here, an empty one or one in other
    // letter case included.
    return QStringLiteral("Stage 3; Refresher Training ");
}

int durationMinutes(const QDateTime &start, const QDateTime &end) {
    const double minutes = double(start.msecsTo(end)) / 60000.0;
    // Round half to even, whatever the floating-point environment says.
    const double down = std::floor(minutes);
    // Always from 0 up to 1, as floor rounds down for negative spans too; -2.5 minutes gives down
    // -3 and fraction 0.5.
    const double fraction = minutes - down;
    if (fraction > 0.5) return int(down) + 1;
    if (fraction < 0.5) return int(down);
    // An exact half goes to the even neighbour: 150 seconds is 2.5 minutes and gives 2, 210
    // seconds is 3.5 and gives 4.
    return std::fmod(down, 2.0) == 0.0 ? int(down) : int(down) + 1;
}

QString signingTime(const QDateTime &when) {
    return when.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

QString elapsedClock(const QDateTime &start, const QDateTime &end) {
    // Part seconds are dropped, and an end before the start counts as zero. The hours then wrap at
    // 24 like a clock: 3725 seconds reads 01:02:05, and 25 hours reads 01:00:00.
    const qint64 seconds = qMax<qint64>(start.msecsTo(end) / 1000, 0);
    return QStringLiteral("%1:%2:%3")
        .arg((seconds / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString elapsedHoursMinutes(const QDateTime &start, const QDateTime &end) {
    // Keeps "hh:mm" of "hh:mm:ss", which relies on each part having two digits; the seconds are
    // cut off, not rounded, so 01:02:59 reads 01:02.
    return elapsedClock(start, end).left(5);
}

QString trainingTookText(const QDateTime &start, const QDateTime &end) {
    return QStringLiteral("Training took ") + elapsedHoursMinutes(start, end) +
           QStringLiteral("  to complete");
}

// Pairs each page element with the full text it shows, label included. Both the fit check and
// writeDocument take their texts from here, so what is measured is what gets written.
QList<QPair<QString, QString>> headerTexts(const DocumentDetails &document) {
    return {{QStringLiteral("lblSection"), QStringLiteral("Section No:") + document.section},
            {QStringLiteral("lblApproved"), QStringLiteral("Approved by:") + document.approved},
            {QStringLiteral("lblRevision"), QStringLiteral("Revision No:") + document.revision},
            {QStringLiteral("lblDate"), QStringLiteral("Issued on ") + document.issued},
            {QStringLiteral("lblTitle"), QStringLiteral("Title: ") + document.course}};
}

QStringList detailsThePageCannotShow(const DocumentDetails &document) {
    const AckPage page;
    // Needs an entry for each element headerTexts returns; one without would be reported as an
    // empty word.
    const QMap<QString, QString> named = {
        {QStringLiteral("lblSection"), QStringLiteral("section")},
        {QStringLiteral("lblApproved"), QStringLiteral("approver")},
        {QStringLiteral("lblRevision"), QStringLiteral("revision")},
        {QStringLiteral("lblDate"), QStringLiteral("issue date")},
        {QStringLiteral("lblTitle"), QStringLiteral("title")}};
    QStringList unreadable;
    for (const auto &[element, text] : headerTexts(document))
        if (!page.fitsReadably(element, text)) unreadable.append(named.value(element));
    return unreadable;
}

bool nameFitsThePage(const QString &tsType, const QString &name) {
    // Case of the type does not matter. The elements chosen below are the ones writeSignatures
    // puts the names in, and any type other than MAN or QUEUE is measured as a translator.
    const QString type = tsType.toUpper();
    const QString element = type == QLatin1String("MAN")     ? QStringLiteral("txtMan")
                            : type == QLatin1String("QUEUE") ? QStringLiteral("txtEmp")
                                                             : QStringLiteral("txttrans");
    return AckPage().fitsReadably(element, name);
}

QString recordFailureText(const std::exception &error) {
    // Tested before QuilletError, so a database failure keeps its advice to try again even where
    // it would match both. An exception of neither type is reported as a file that could not be
    // created.
    if (dynamic_cast<const DbError *>(&error))
        return QStringLiteral(
                   "The working database did not take the training, so it was not "
                   "recorded. Please try again; if it fails again, please contact "
                   "IT.\n\nDetails: ") +
               errorText(error);
    if (dynamic_cast<const QuilletError *>(&error)) return errorText(error);
    return QStringLiteral("Unable to create file, please contact IT.\n\nDetails: ") +
           errorText(error);
}

namespace {

// The signatures, their times and the names under them; a translator only where one signed.
void writeSignatures(AckPage &page, SignedTraining &signer, const QDateTime &manager,
                     const QDateTime &emp, const QDateTime &translator) {
    page.clearText(QStringLiteral("prDate"));
    page.addLine(QStringLiteral("prDate"), signingTime(manager));
    page.clearText(QStringLiteral("lblEmpTime"));
    if (emp.isValid()) {
        page.addLine(QStringLiteral("lblEmpTime"), signingTime(emp));
        page.loadBitmap(QStringLiteral("prEmp"),
                        signerImagePath(QStringLiteral("queue"), signer.employee.staffNo));
    }
    // Set as if no translator signed, then blanked below when a translator's time is valid.
    page.setLabel(QStringLiteral("lblTransNeeded"), QStringLiteral("X"));
    page.loadBitmap(QStringLiteral("prMan"), signerImagePath(QStringLiteral("man")));
    if (translator.isValid()) {
        page.setLabel(QStringLiteral("lblTransNeeded"), QString());
        page.clearText(QStringLiteral("lblTransTime"));
        page.setFirstLine(QStringLiteral("txttrans"), signer.translator.name);
        page.addLine(QStringLiteral("lblTransTime"), signingTime(translator));
        page.loadBitmap(QStringLiteral("prTrans"), signerImagePath(QStringLiteral("trans")));
    } else {
        // Emptied in the caller's signer as well, so the record information and the training built
        // from it later name no translator who did not sign.
        signer.translator = Participant();
    }
    // Written whether or not the employee's time is valid; only the time and the signature image
    // depend on it.
    page.setFirstLine(QStringLiteral("txtEmp"), signer.employee.name);
    page.setFirstLine(QStringLiteral("txtMan"), signer.trainer.name);
}

// The document's details and the time taken so far; no comment, acknowledgement or "No
// further training" mark yet.
void writeDocument(AckPage &page, const SignedTraining &signer, const QDateTime &start) {
    // Measured before the comments are asked for. An accepted refresher dialog later replaces this
    // text with the time entered there.
    page.setLabel(QStringLiteral("lblTrainTime"), trainingTookText(start, uiseam::now()));
    for (const auto &[element, text] : headerTexts(signer.document)) page.setLabel(element, text);
    page.setLabel(QStringLiteral("lblComment"), QString());
    page.setLabel(QStringLiteral("lblAck"), QString());
    page.setLabel(QStringLiteral("lblFurther"), QString());
}

// Asks the signer's comments, with the days of a refresher when asked; true when given.
bool askComments(QWidget *parent, const SignedTraining &signer, bool withDays,
                 std::unique_ptr<TfrmComments> *comments) {
    *comments = std::make_unique<TfrmComments>(parent);
    // In a group each signer gets their own comments: say whose.
    (*comments)->setCaption(QStringLiteral("Comments - %1").arg(signer.employee.name));
    (*comments)->edtTime->setVisible(withDays);
    (*comments)->Label2->setVisible(withDays);
    // The caller owns the dialog, so its fields can still be read after it closes.
    return uiseam::runModal(comments->get()) == QDialog::Accepted;
}

// The stage, the assessment and which comments are asked for; the comments given go on the
// page.
void writeStageAndComments(AckPage &page, SignedTraining &signer, bool noFurther, QWidget *parent) {
    std::unique_ptr<TfrmComments> comments;
    // False when no further training is due, so such a refresher is asked for comments without the
    // days, and its page keeps the measured training time.
    const bool refresher = !noFurther && signer.courseType == QLatin1String("Refresher");
    bool commented = false;
    signer.assessment = noFurther ? QStringLiteral("No") : QStringLiteral("Yes");
    if (noFurther) {
        page.setLabel(QStringLiteral("lblStage"), stageText(signer.courseType, true));
        page.setLabel(QStringLiteral("lblFurther"), QStringLiteral("X"));
        commented = askComments(parent, signer, false, &comments);
    } else if (signer.courseType == QLatin1String("First")) {
        // A first training puts its stage in the acknowledgement label and leaves memAck as it is;
        // the other courses clear memAck and use lblStage.
        page.setLabel(QStringLiteral("lblAck"), stageText(signer.courseType, false));
    } else if (refresher) {
        page.clearText(QStringLiteral("memAck"));
        commented = askComments(parent, signer, true, &comments);
        page.setLabel(QStringLiteral("lblStage"), stageText(signer.courseType, false));
        page.moveTop(QStringLiteral("lblStage"), 110);
    } else {
        page.clearText(QStringLiteral("memAck"));
        page.setLabel(QStringLiteral("lblStage"), stageText(signer.courseType, false));
    }
    // Reached without comments for courses that ask for none and when the dialog was not accepted.
    // The sign-off goes on either way, with the page's comment parts left as they were.
    if (!commented) return;
    page.setLabel(QStringLiteral("lblComment"), QStringLiteral("Comments"));
    page.remove(QStringLiteral("recComments"));
    page.setLabel(QStringLiteral("lblhours"), QString());
    page.setText(QStringLiteral("txtComment"), comments->memComments->toPlainText());
    if (refresher) page.setLabel(QStringLiteral("lblTrainTime"), comments->edtTime->text());
}

// The seal was checked at Start; its certificate may have ended since. A record is not sealed
// with one that no longer holds, and the person is told what to do.
bool sealStillHolds(const RecordSeal *seal, const SignedTraining &signer, QString *why) {
    QString invalid;
    // Without a seal there is nothing to expire, so the record may go ahead; why is written only
    // on failure.
    if (!seal || seal->validAt(uiseam::now(), &invalid)) return true;
    *why = invalid +
           QStringLiteral(
               "\n\nThe training of %1 was not recorded, as its record could not be sealed. "
               "Please ask IT to renew the seal's certificate, then start the sign-off again.")
               .arg(signer.employee.name);
    return false;
}

}  // namespace

bool TfrmPDFView::wpsignofftraining(bool plNofuther, SignedTraining signer, QString *why) {
    BusyCursor busy;
    // The signer came by value, so what the helpers change in it stays in this call; only the
    // assessment and duration are also kept in gsAssessment and giDuration.
    auto composer = std::make_unique<TfrmPDFSign>();
    writeSignatures(composer->page, signer, gdManager, gdEmp, gdTranslator);
    writeDocument(composer->page, signer, gdStart);
    composer->psfile = signer.procedurePath;
    writeStageAndComments(composer->page, signer, plNofuther, this);
    gsAssessment = signer.assessment;

    // Taken after the comments, so the time spent on them counts.
    signer.durationMinutes = durationMinutes(gdStart, uiseam::now());
    // Rounded to the nearest minute and including the comments, so it can differ from the time
    // printed on the page, which was taken earlier and cut to whole minutes.
    giDuration = signer.durationMinutes;

    // The system is ending the program: a question or the comments open meanwhile came back
    // as nobody's answer, so nothing is filed on them.
    if (termination::requested())
        throw QuilletError(QStringLiteral("Quillet was asked to end before the training of %1 "
                                          "was recorded; it was not recorded.")
                               .arg(signer.employee.name));
    // Built only now, as it needs the signer after writeSignatures has settled the translator and
    // after the assessment and duration are set.
    composer->info = signingInfo(signer, stageText(signer.courseType, plNofuther), gdEmp, gdManager,
                                 gdTranslator);
    composer->training = signer;
    composer->seal = seal;
    // Checked before any file is created, so an expired certificate stops the sign-off with advice
    // on renewing it.
    if (!sealStillHolds(seal.get(), signer, why)) return false;
    composer->cmdCreatePDFClick();
    // The outcome is read from the form: plfilecreate tells whether the file was made, and failure
    // holds the details if not. Success leaves why untouched.
    if (composer->plfilecreate) return true;
    // Asked again only after a failure, so that a certificate that ran out in the meantime is
    // named as the reason instead of the general message below.
    if (!sealStillHolds(seal.get(), signer, why)) return false;  // it ended while joining
    *why = QStringLiteral("Unable to create file, please contact IT.");
    if (!composer->failure.isEmpty()) *why += QStringLiteral("\n\nDetails: ") + composer->failure;
    return false;
}
