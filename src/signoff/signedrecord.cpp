/*
 * Turns a finished training into a signed record: it works out the stage and the times, fills the
 * acknowledgement page and has the PDF created. The small functions at the top only compute texts
 * and numbers from their arguments, while wpsignofftraining reads the signers, times and course
 * from globals and writes gsAssessment and giDuration back. Its order matters: the page is filled,
 * comments are asked for, the duration is taken, a requested end of the program is checked, and
 * only then is the PDF created.
 */
#include "signoff/signedrecord.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <cmath>
#include <memory>

#include "core/errors.h"
#include "core/termination.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "signoff/fComments.h"
#include "signoff/fpdfSign.h"
#include "signoff/fpdfView.h"
#include "signoff/recordproof.h"
#include "signoff/signerimages.h"
#include "widgets/busycursor.h"

// noFurther is tested first and so overrides the course type. A type other than First or
// Refresher, an empty one included, gets the stage 3 text.
QString stageText(const QString &courseType, bool noFurther) {
    if (noFurther) return QStringLiteral(" No Futher Training");
    if (courseType == QLatin1String("First")) return QStringLiteral("Stage 1; Task Introduction");
    if (courseType == QLatin1String("Refresher"))
        return QStringLiteral("Stage 2; On The Job Competency Training");
    return QStringLiteral("Stage 3; Refresher Training ");
}

// msecsTo gives 0 when either time is invalid, so the result is then 0 minutes.
int durationMinutes(const QDateTime &start, const QDateTime &end) {
    const double minutes = double(start.msecsTo(end)) / 60000.0;
    // Round half to even, whatever the floating-point environment says.
    const double down = std::floor(minutes);
    const double fraction = minutes - down;
    if (fraction > 0.5) return int(down) + 1;
    if (fraction < 0.5) return int(down);
    // Reached only at exactly half a minute: 90 seconds is 1.5, down is 1 and odd, so the result
    // is 2; 150 seconds is 2.5, down is 2 and even, so it stays 2.
    return std::fmod(down, 2.0) == 0.0 ? int(down) : int(down) + 1;
}

// Hours run from 00 to 23, as the format has no AM/PM mark. An invalid time gives an empty string.
QString signingTime(const QDateTime &when) {
    return when.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

// An end before the start counts as zero. Hours start again after a full day, as on a clock: 90061
// seconds gives 01:01:01.
QString elapsedClock(const QDateTime &start, const QDateTime &end) {
    const qint64 seconds = qMax<qint64>(start.msecsTo(end) / 1000, 0);
    return QStringLiteral("%1:%2:%3")
        .arg((seconds / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The first five characters are the hours and minutes because elapsedClock pads each part to two
// digits. Seconds are cut off, not rounded: 119 seconds shows 00:01, where durationMinutes gives
// 2.
QString elapsedHoursMinutes(const QDateTime &start, const QDateTime &end) {
    return elapsedClock(start, end).left(5);
}

QString trainingTookText(const QDateTime &start, const QDateTime &end) {
    return QStringLiteral("Training took ") + elapsedHoursMinutes(start, end) +
           QStringLiteral("  to complete");
}

void TfrmPDFView::wpsignofftraining(bool plNofuther) {
    BusyCursor busy;
    auto composer = std::make_unique<TfrmPDFSign>();
    // A reference into composer, so it must not be used once composer is gone.
    AckPage &page = composer->page;

    page.clearText(QStringLiteral("prDate"));
    page.addLine(QStringLiteral("prDate"), signingTime(gdManager));
    page.clearText(QStringLiteral("lblEmpTime"));
    // Without a valid employee time, neither a time nor a signature image is put on the page for
    // the employee.
    if (gdEmp.isValid()) {
        page.addLine(QStringLiteral("lblEmpTime"), signingTime(gdEmp));
        page.loadBitmap(QStringLiteral("prEmp"), signerImagePath(QStringLiteral("queue"), gsEmpNo));
    }
    // The mark is set for the case without a translator and cleared again below when a translator
    // has signed.
    page.setLabel(QStringLiteral("lblTransNeeded"), QStringLiteral("X"));
    page.loadBitmap(QStringLiteral("prMan"), signerImagePath(QStringLiteral("man")));
    if (gdTranslator.isValid()) {
        page.setLabel(QStringLiteral("lblTransNeeded"), QString());
        page.clearText(QStringLiteral("lblTransTime"));
        page.setFirstLine(QStringLiteral("txttrans"), gsTranslatorName);
        page.addLine(QStringLiteral("lblTransTime"), signingTime(gdTranslator));
        page.loadBitmap(QStringLiteral("prTrans"), signerImagePath(QStringLiteral("trans")));
    }
    page.setFirstLine(QStringLiteral("txtEmp"), gsEmpName);
    page.setFirstLine(QStringLiteral("txtMan"), gsManagerName);
    // Measured before the comments are asked for, so it can be shorter than giDuration. For a
    // refresher with accepted comments, the text of edtTime replaces it.
    page.setLabel(QStringLiteral("lblTrainTime"), trainingTookText(gdStart, uiseam::now()));
    page.setLabel(QStringLiteral("lblSection"), QStringLiteral("Section No:") + gsSection);
    page.setLabel(QStringLiteral("lblApproved"), QStringLiteral("Approved by:") + gsApproved);
    page.setLabel(QStringLiteral("lblRevision"), QStringLiteral("Revision No:") + gsRevision);
    page.setLabel(QStringLiteral("lblDate"), QStringLiteral("Issued on ") + gsIssued);
    page.setLabel(QStringLiteral("lblTitle"), QStringLiteral("Title: ") + gsCourse);
    composer->psfile = gsFile;
    // Blanked first, so that each branch below sets only the labels that apply to it.
    page.setLabel(QStringLiteral("lblComment"), QString());
    page.setLabel(QStringLiteral("lblAck"), QString());
    page.setLabel(QStringLiteral("lblFurther"), QString());

    // The stage, and which comments are asked for.
    std::unique_ptr<TfrmComments> comments;
    // Excludes plNofuther because that case hides edtTime, whose text must then not replace the
    // training time.
    const bool refresher = !plNofuther && gsCourseType == QLatin1String("Refresher");
    // Returns false when the dialog is dismissed. The signing still goes on, only without comments
    // on the page.
    auto askComments = [&](bool withDays) {
        comments = std::make_unique<TfrmComments>(this);
        // In a group each signer gets their own comments: say whose.
        comments->setCaption(QStringLiteral("Comments - %1").arg(gsEmpName));
        comments->edtTime->setVisible(withDays);
        comments->Label2->setVisible(withDays);
        return uiseam::runModal(comments.get()) == QDialog::Accepted;
    };
    bool commented = false;
    if (plNofuther) {
        page.setLabel(QStringLiteral("lblStage"), stageText(gsCourseType, true));
        page.setLabel(QStringLiteral("lblFurther"), QStringLiteral("X"));
        gsAssessment = QStringLiteral("No");
        commented = askComments(false);
    } else if (gsCourseType == QLatin1String("First")) {
        // A first training carries its stage text in lblAck, while the other cases use lblStage.
        // No comments are asked for here.
        page.setLabel(QStringLiteral("lblAck"), stageText(gsCourseType, false));
        gsAssessment = QStringLiteral("Yes");
    } else if (refresher) {
        page.clearText(QStringLiteral("memAck"));
        gsAssessment = QStringLiteral("Yes");
        commented = askComments(true);
        page.setLabel(QStringLiteral("lblStage"), stageText(gsCourseType, false));
        page.moveTop(QStringLiteral("lblStage"), 110);
    } else {
        page.clearText(QStringLiteral("memAck"));
        gsAssessment = QStringLiteral("Yes");
        page.setLabel(QStringLiteral("lblStage"), stageText(gsCourseType, false));
    }
    // The dialog's fields are read here, before the reset below destroys it.
    if (commented) {
        page.setLabel(QStringLiteral("lblComment"), QStringLiteral("Comments"));
        page.remove(QStringLiteral("recComments"));
        page.setLabel(QStringLiteral("lblhours"), QString());
        page.setText(QStringLiteral("txtComment"), comments->memComments->toPlainText());
        if (refresher) page.setLabel(QStringLiteral("lblTrainTime"), comments->edtTime->text());
    }
    comments.reset();

    // Taken after the comments, so the time spent on them counts.
    giDuration = durationMinutes(gdStart, uiseam::now());

    // The system is ending the program: a question or the comments open meanwhile came back
    // as nobody's answer, so nothing is filed on them.
    if (termination::requested())
        throw QuilletError(QStringLiteral("Quillet was asked to end before the training of %1 "
                                          "was recorded; it was not recorded.")
                               .arg(gsEmpName));
    // Set before the PDF is created, with the same times the page shows. The stage is worked out
    // from the same inputs as the label, so page and document information agree.
    composer->info =
        signingInfo(gsFile, stageText(gsCourseType, plNofuther), gdEmp, gdManager, gdTranslator);
    composer->cmdCreatePDFClick();
    // Closing is requested only once the file exists; otherwise m_closeRequested is left as it was
    // and the person is told.
    if (composer->plfilecreate)
        m_closeRequested = true;
    else
        uiseam::showMessage(QStringLiteral("Unable to create file, please contact IT."));
}
