/*
 * Runs one sign-off from the opened procedure to the filed records. startTraining loads the seal,
 * keeps the training and hands its bytes to the viewer, and it has to run before the window is
 * shown, because the title and the first signer come from that training. Each signature passes
 * through wfaddSign, which opens a capture dialog and files the image; the click handlers then set
 * gdManager, gdEmp or gdTranslator, where a null time means not signed. cmdFinishClick checks
 * those times and makes one record per entry in signers, keeping the entries that failed for
 * another try, while cmdNoneClick files a single record without employee or translator.
 */
#include "signoff/fpdfView.h"
#include "signoff/pdfjoin.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPdfView>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <memory>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/termination.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/recordfiles.h"
#include "data/trainingqueries.h"
#include "data/trainingwriter.h"
#include "selection/fSelect.h"
#include "signoff/fSignPad.h"
#include "signoff/fSignoff.h"
#include "signoff/fgroup.h"
#include "signoff/seal.h"
#include "signoff/signedrecord.h"
#include "signoff/signerimages.h"
#include "widgets/busycursor.h"

namespace {

// Height of the sign-off strip; resizeEvent starts the viewer at this same offset, so the two meet
// without a gap or an overlap.
constexpr int kBoxHeight = 81;

// All sign-off buttons share one size and top edge, so callers choose only the left edge. The
// signed and unsigned button of one party get the same left edge and lie on top of each other;
// showSigned decides which one is seen.
QPushButton *signButton(const QString &caption, QWidget *parent, int left, bool signedLook) {
    auto *button = new QPushButton(caption, parent);
    // A stray Enter never presses a sign-off button; a click or the space bar does.
    button->setAutoDefault(false);
    button->setGeometry(left, 16, 146, 58);
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(13);
    font.setBold(true);
    button->setFont(font);
    // The look tells whether that party has signed.
    button->setStyleSheet(signedLook ? QStringLiteral("background: rgb(112, 206, 252); "
                                                      "border: 3px solid rgb(0, 128, 0);")
                                     : QStringLiteral("background: rgb(112, 206, 252);"));
    button->setIcon(parent->style()->standardIcon(signedLook ? QStyle::SP_DialogApplyButton
                                                             : QStyle::SP_DialogNoButton));
    return button;
}

}  // namespace

TfrmPDFView::TfrmPDFView(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("PDF Signoff"));
    setWindowFlags(Qt::Window);
    // The button positions below are laid out for this width of 1108, and resizeEvent measures its
    // shift from the same number, so the two must change together.
    resize(1108, 686);

    signOffBox = new QGroupBox(QStringLiteral("SignOff"), this);
    cmdManNo = signButton(QStringLiteral("Trainer Signoff"), signOffBox, 16, false);
    cmdManYes = signButton(QStringLiteral("Manager Signoff"), signOffBox, 16, true);
    cmdEmpNo = signButton(QStringLiteral("Employee Signoff"), signOffBox, 199, false);
    cmdEmpYes = signButton(QStringLiteral("Employee Signoff"), signOffBox, 199, true);
    cmdTransNo = signButton(QStringLiteral("Translator Signoff"), signOffBox, 373, false);
    cmdTransYes = signButton(QStringLiteral("Translator Signoff"), signOffBox, 373, true);
    lblTime = new QLabel(QStringLiteral("Time"), signOffBox);
    lblTime->setGeometry(525, 16, 110, 24);
    cbxPad = new QCheckBox(QStringLiteral("Use Pad"), signOffBox);
    cbxPad->setGeometry(525, 44, 110, 24);
    AdvSmoothButton1 = signButton(QStringLiteral("Add Person"), signOffBox, 645, false);
    cmdNone = signButton(QStringLiteral("No Further Training"), signOffBox, 797, false);
    cmdFinish = signButton(QStringLiteral("Finish Training"), signOffBox, 949, false);
    // These three have no signed state, so the icon signButton gave them would mean nothing.
    for (QPushButton *b : {AdvSmoothButton1, cmdNone, cmdFinish}) b->setIcon(QIcon());

    m_document = new QPdfDocument(this);
    WebBrowser1 = new QPdfView(this);
    WebBrowser1->setDocument(m_document);
    WebBrowser1->setPageMode(QPdfView::PageMode::MultiPage);
    WebBrowser1->setZoomMode(QPdfView::ZoomMode::FitToWidth);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);

    // The viewer reports several states while loading; only Ready brings the window to the front.
    connect(m_document, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
        if (status == QPdfDocument::Status::Ready) WebBrowser1DownloadComplete();
    });
    connect(Timer1, &QTimer::timeout, this, &TfrmPDFView::Timer1Timer);
    connect(cbxPad, &QCheckBox::clicked, this, &TfrmPDFView::cbxPadClick);
    connect(cmdManNo, &QPushButton::clicked, this, &TfrmPDFView::cmdManNoClick);
    connect(cmdManYes, &QPushButton::clicked, this, &TfrmPDFView::cmdManYesClick);
    connect(cmdEmpNo, &QPushButton::clicked, this, &TfrmPDFView::cmdEmpNoClick);
    // The signed buttons of employee and translator lead straight to signing again. The trainer's
    // signed button only switches back to the unsigned one, which then takes the new signature.
    connect(cmdEmpYes, &QPushButton::clicked, this, &TfrmPDFView::cmdEmpNoClick);
    connect(cmdTransNo, &QPushButton::clicked, this, &TfrmPDFView::cmdTransNoClick);
    connect(cmdTransYes, &QPushButton::clicked, this, &TfrmPDFView::cmdTransNoClick);
    connect(AdvSmoothButton1, &QPushButton::clicked, this, &TfrmPDFView::AdvSmoothButton1Click);
    connect(cmdNone, &QPushButton::clicked, this, &TfrmPDFView::cmdNoneClick);
    connect(cmdFinish, &QPushButton::clicked, this, &TfrmPDFView::cmdFinishClick);
    // Comes last because it sets the check box, the buttons and the timer, which must all exist by
    // then.
    FormCreate();
}

// The signature images are scratch files on disk that would outlive the dialog, so they are
// removed here, and by FormCreate at the next opening as well.
TfrmPDFView::~TfrmPDFView() {
    removeSignatureScratch();
    // The procedure's rewrite and digests were for this sign-off's records.
    forgetProcedure(training.procedureBytes);
}

void TfrmPDFView::FormCreate() {
    // Whatever an earlier sign-off left behind is not this sign-off's signature.
    removeSignatureScratch();
    // A null time means not signed, so a new sign-off starts with nobody's signature counted.
    gdManager = QDateTime();
    gdEmp = QDateTime();
    gdTranslator = QDateTime();
    gsTranslatorName.clear();
    gsTranslatorNo.clear();
    training.translator = Participant();
    // Setting the box from code does not emit clicked, so reading the setting does not write it
    // back through cbxPadClick.
    cbxPad->setChecked(
        IniFile(gsIniFile).readBool(QStringLiteral("usepad"), QStringLiteral("on"), false));
    showSigned(cmdManNo, cmdManYes, false);
    showSigned(cmdEmpNo, cmdEmpYes, false);
    showSigned(cmdTransNo, cmdTransYes, false);
    Timer1->start();
    // The training is still empty here, so this entry has no number or name yet; startTraining and
    // FormShow build the list again from the real one.
    resetSigners();
}

void TfrmPDFView::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    signOffBox->setGeometry(0, 0, width(), kBoxHeight);
    // The last three buttons keep their distance to the right edge.
    const int shift = width() - 1108;
    // At a width of 1920 the shift is 812: the Finish button moves to 1761 and ends at 1907, 13
    // pixels from the edge, just as it ends at 1095 of 1108.
    AdvSmoothButton1->move(645 + shift, 16);
    cmdNone->move(797 + shift, 16);
    cmdFinish->move(949 + shift, 16);
    WebBrowser1->setGeometry(0, kBoxHeight, width(), height() - kBoxHeight);
}

void TfrmPDFView::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Running FormShow for those would rebuild the signer list and drop added people and
    // their signatures.
    if (!event->spontaneous()) FormShow();
}

void TfrmPDFView::closeEvent(QCloseEvent *event) {
    // Signatures taken would be lost without a word: ask first.
    // A group's signers count before all of them have signed.
    const bool signedSome =
        gdManager.isValid() || gdEmp.isValid() || gdTranslator.isValid() || anyoneSigned(signers);
    // No question is asked once a record has been filed, when cmdFinishClick or cmdNoneClick has
    // set m_closeRequested, nor when the program has been asked to end, since an open question
    // would hold that up.
    if (!m_closeRequested && signedSome && !termination::requested() &&
        !uiseam::askYesNoDefaultNo(QStringLiteral("Close the sign-off? The signatures taken are "
                                                  "discarded and no training is recorded."),
                                   QStringLiteral("Brannow"))) {
        // Ignoring the event keeps the window open with all signatures as they were.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// QDialog answers Escape by rejecting the dialog, so the key is consumed before the base class
// sees it. Other keys pass through.
void TfrmPDFView::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmPDFView::FormShow() {
    // Who is being trained, at which stage.
    setWindowTitle(
        QStringLiteral("PDF Signoff - %1 - %2").arg(training.employee.name, training.courseType));
    // Replaces the whole list, so people can be added only after the window has been shown.
    resetSigners();
    showMaximized();
    QCoreApplication::processEvents();
    raise();
    activateWindow();
}

void TfrmPDFView::resetSigners() {
    // The new entry is unsigned, whatever the old list said about this employee.
    signers = {Signer{training.employee.staffNo, training.employee.name, false}};
}

namespace {
// A sign-off still open when the seal's certificate ends cannot be recorded.
void warnOfSealEnding(const RecordSeal *seal) {
    // Warns when a day or less is left: on Monday at 10:00, an end on Tuesday at 09:00 gives the
    // message and one on Tuesday at 11:00 does not. A null seal means records are not sealed, so
    // there is nothing to warn of.
    if (!seal || seal->validUntil() > uiseam::now().addDays(1)) return;
    uiseam::showMessage(
        QStringLiteral("The seal's certificate ends on %1. A sign-off not finished by then "
                       "cannot be recorded; please ask IT to renew the certificate soon.")
            .arg(seal->validUntil().toLocalTime().toString(QStringLiteral("dd/MM/yyyy hh:mm"))));
}
}  // namespace

bool TfrmPDFView::startTraining(const SignedTraining &value) {
    // Found out now, before anyone signs: a record that cannot be sealed cannot be filed.
    QString why;
    seal = plantSeal(uiseam::now(), &why);
    // The reason, not the pointer, tells failure: a null seal with an empty reason is the normal
    // case of a workstation that does not seal.
    if (!why.isEmpty()) {
        uiseam::showMessage(why + QStringLiteral("\n\nThe training was not started, as its "
                                                 "record could not be sealed. Please ask IT to "
                                                 "mend the seal's settings ([seal] in "
                                                 "config.ini)."));
        // Returns before the training and the viewer are touched, so only the seal member has
        // changed.
        return false;
    }
    warnOfSealEnding(seal.get());
    training = value;
    training.translator = Participant();  // nobody has translated this one yet
    gsFile = training.procedurePath;
    // The document reads from the buffer, so it must let go of it before the buffer is deleted. On
    // the first call m_shown is null and the delete does nothing.
    m_document->close();
    delete m_shown;
    m_shown = new QBuffer(this);
    m_shown->setData(training.procedureBytes);
    m_shown->open(QIODevice::ReadOnly);
    // The buffer stays a member because the document goes on reading from it after this call; it
    // must live as long as the document is shown.
    m_document->load(m_shown);
    resetSigners();
    return true;
}

// Picks the document by signer. With earlierRecordOf "1001", the signer "1001" gets training
// itself, blanks around the number aside, while "1002" gets othersTraining. When that is not set,
// the throw ends this signer's record only, as recordSigner catches it and turns it into a reason.
SignedTraining TfrmPDFView::signerTraining(const Participant &who) const {
    // An earlier record is its own employee's document; the others sign its procedure.
    const bool onEarlierRecord = !training.earlierRecordOf.isEmpty() &&
                                 who.staffNo.trimmed() != training.earlierRecordOf.trimmed();
    // Nobody but its own employee ever gets an earlier record as their record's beginning.
    if (onEarlierRecord && !othersTraining)
        throw QuilletError(QStringLiteral("%1 (%2) cannot be recorded on the earlier signed "
                                          "record of %3.")
                               .arg(who.name, who.staffNo, training.employee.name));
    SignedTraining signer = onEarlierRecord ? *othersTraining : training;
    // wfaddSign writes the confirmed trainer and translator into training alone, so a copy of
    // othersTraining has to be given them here. The course type is the first employee's;
    // recordSigner replaces it for the others.
    signer.trainer = training.trainer;
    signer.translator = training.translator;
    signer.courseType = training.courseType;
    signer.employee = who;
    return signer;
}

void TfrmPDFView::WebBrowser1DownloadComplete() {
    raise();
    activateWindow();
}

void TfrmPDFView::showSigned(QPushButton *unsigned_, QPushButton *signed_, bool isSigned) {
    unsigned_->setVisible(!isSigned);
    signed_->setVisible(isSigned);
}

void TfrmPDFView::Timer1Timer() {
    // The timer already runs from FormCreate on, so until the opener sets gdStart the label keeps
    // its first text.
    if (gdStart.isValid()) lblTime->setText(elapsedClock(gdStart, uiseam::now()));
}

void TfrmPDFView::cbxPadClick() {
    runGuarded([this] {
        IniFile ini(gsIniFile);
        // FormCreate reads the same key, so the choice made here is the starting one of the next
        // sign-off.
        ini.writeBool(QStringLiteral("usepad"), QStringLiteral("on"), cbxPad->isChecked());
        ini.save();
    });
}

namespace {

// The capture dialog of one signing, pad or mouse, and its three fields.
struct Capture {
    // Owns the dialog. The pointers below lead into it and are dead once it is reset, so texts
    // must be copied out first.
    std::unique_ptr<QDialog> dialog;
    QLabel *lblExpect = nullptr;
    QLineEdit *EDTExpect = nullptr;
    QLineEdit *EDTExpectStaff = nullptr;
};

// A template because the pad and the mouse dialog are handled through members of the same names;
// the result hides which of the two it is.
template <class Dialog>
Capture captureOf(std::unique_ptr<Dialog> dialog, const DocumentDetails &document) {
    // The document of this sign-off, whatever the globals hold by now.
    dialog->Label2->setText(QStringLiteral("Title: ") + document.course);
    dialog->Label2->adjustSize();
    dialog->Label4->setText(QStringLiteral("Area: ") + document.area);
    dialog->Label4->adjustSize();
    Capture capture;
    capture.lblExpect = dialog->lblExpect;
    capture.EDTExpect = dialog->EDTExpect;
    capture.EDTExpectStaff = dialog->EDTExpectStaff;
    // Moved last: the lines above still read through dialog, which is null after the move.
    capture.dialog = std::move(dialog);
    return capture;
}

// Only builds the dialog, under a busy cursor that ends on return; wfaddSign fills in the fields
// and runs it. The pad is connected before the dialog is shown.
Capture openCapture(bool pad, QWidget *parent, const DocumentDetails &document) {
    BusyCursor busy;
    if (!pad) return captureOf(std::make_unique<TfrmSignoff>(parent), document);
    auto dialog = std::make_unique<TfrmSignPad>(parent);
    dialog->wpConnectPad();
    return captureOf(std::move(dialog), document);
}

// A trainer's or translator's number and name stop at what the database keeps of them: staff
// number, blank, name.
void limitToWhatTheRowKeeps(const Capture &capture) {
    // Number, one blank and name share this limit. With a limit of 50 and a staff number limit of
    // 10, the name may have 39 characters: 10 + 1 + 39 = 50.
    const int limit =
        trainingTextLimit(QStringList{QStringLiteral("USERDEF1"), QStringLiteral("USERDEF2")});
    // At least one character, since a maximum length of zero would let nobody type a number.
    const int staffLimit = qMax(1, trainingTextLimit(QStringLiteral("STAFFNO")));
    // With no room for even one character of a name, as with a limit of 11 and a staff limit of
    // 10, the fields are left without these limits.
    if (limit <= staffLimit + 1) return;
    const int nameLimit = limit - staffLimit - 1;
    capture.EDTExpectStaff->setMaxLength(staffLimit);
    capture.EDTExpect->setMaxLength(nameLimit);
    capture.EDTExpect->setPlaceholderText(QStringLiteral("at most %1 characters").arg(nameLimit));
    capture.EDTExpectStaff->setPlaceholderText(
        QStringLiteral("at most %1 characters").arg(staffLimit));
    capture.EDTExpect->setToolTip(capture.EDTExpect->placeholderText());
    capture.EDTExpectStaff->setToolTip(capture.EDTExpectStaff->placeholderText());
}

}  // namespace

// Returns false when the number is refused, the dialog is cancelled or the name does not fit, and
// the names and filed images then stay as they were. Callers set their time only after true, so a
// cancelled attempt does not count as a signature.
bool TfrmPDFView::wfaddSign(const QString &tsType, const QString &tsemp, const QString &tsname) {
    const QString type = tsType.toUpper();
    // The type is compared in upper case, so "man" and "MAN" are the same. Anything that is
    // neither "man" nor "queue" is handled as the translator.
    const bool trainer = type == QLatin1String("MAN");
    const bool employee = type == QLatin1String("QUEUE");
    // Tested before the dialog opens, so that nobody signs under a number that is then refused.
    if (employee && !isSafeFolderName(tsemp)) {
        uiseam::showMessage(unsafeStaffNumberMessage(tsemp));
        return false;
    }
    const bool pad = cbxPad->isChecked();
    Capture capture = openCapture(pad, this, training.document);
    if (!employee) limitToWhatTheRowKeeps(capture);
    // On the pad the signer types the name; the mouse dialog proposes it.
    if (trainer) {
        capture.lblExpect->setText(training.trainer.name);
        if (!pad) capture.EDTExpect->setText(training.trainer.name);
    } else if (employee) {
        capture.lblExpect->setText(tsname);
        if (!pad) capture.EDTExpect->setText(tsname);
        capture.EDTExpectStaff->setText(tsemp);
    } else {
        capture.lblExpect->clear();
    }
    // The capture must write its own image: an older temp.bmp never stands in for it.
    QFile::remove(programFile(QLatin1String(kCapturedImage)));
    bool ok = uiseam::runModal(capture.dialog.get()) == QDialog::Accepted;
    // The texts must be copied before the reset below destroys the fields they come from.
    const Participant confirmed{capture.EDTExpectStaff->text(), capture.EDTExpect->text()};
    capture.dialog.reset();
    // The record shows the name it keeps: one its page cannot show readably is not taken.
    if (ok && !employee && !nameFitsThePage(tsType, confirmed.name)) {
        uiseam::showMessage(QStringLiteral("The name \"%1\" is longer than the record's page "
                                           "can show, so the signature was not taken. Please "
                                           "sign again with a shorter form of the name.")
                                .arg(confirmed.name));
        ok = false;
    }
    if (!ok) return false;
    update();
    // Taken at the confirmation: these are the names the records carry.
    if (trainer) {
        training.trainer = confirmed;
        gsManagerName = training.trainer.name;
        gsManagerNo = training.trainer.staffNo;
    } else if (!employee) {
        // An employee's confirmed texts are not taken over: recordSigner takes number and name
        // from the signer list.
        training.translator = confirmed;
        gsTranslatorName = training.translator.name;
        gsTranslatorNo = training.translator.staffNo;
    }
    // The number from the signer list, not the one typed in the dialog, decides where an
    // employee's image goes.
    fileCapturedImage(tsType, tsemp);
    return true;
}

void TfrmPDFView::fileCapturedImage(const QString &tsType, const QString &tsemp) const {
    const QString captured = programFile(QLatin1String(kCapturedImage));
    const QString target = signerImagePath(tsType, tsemp);
    // QFile::copy refuses to overwrite, so without this removal a second signature of the same
    // person could not be filed.
    QFile::remove(target);
    const bool filed = QFile::copy(captured, target);
    // Removed whether or not the copy worked, so that the capture does not stay behind after a
    // failure.
    QFile::remove(captured);
    if (!filed)
        throw QuilletError(
            QStringLiteral("The signature could not be filed as \"%1\".").arg(target));
}

bool TfrmPDFView::wfchecksign() const {
    return everyoneSigned(signers);
}

void TfrmPDFView::cmdManNoClick() {
    runGuarded([this] {
        if (!wfaddSign(QStringLiteral("man"), QString(), QString())) return;
        // Reached only when the signature was taken and its image filed; a throw from wfaddSign
        // skips it too.
        gdManager = uiseam::now();
        showSigned(cmdManNo, cmdManYes, true);
    });
}

void TfrmPDFView::cmdManYesClick() {
    showSigned(cmdManNo, cmdManYes, false);
}

void TfrmPDFView::cmdTransNoClick() {
    runGuarded([this] {
        if (!wfaddSign(QStringLiteral("trans"), QString(), QString())) return;
        gdTranslator = uiseam::now();
        showSigned(cmdTransNo, cmdTransYes, true);
    });
}

void TfrmPDFView::cmdEmpNoClick() {
    runGuarded([this] {
        if (signers.size() == 1) {
            // A copy, so that the references given to wfaddSign do not point into the list while
            // its dialog runs.
            const Signer alone = signers.front();
            if (wfaddSign(QStringLiteral("queue"), alone.staffNo, alone.name))
                signers.front().hasSigned = true;
        } else {
            signInGroup();
        }
        // Tested after either way of signing. If a group dialog is left with two of three signed,
        // gdEmp stays null and finishingAllowed refuses.
        if (wfchecksign()) {
            gdEmp = uiseam::now();
            showSigned(cmdEmpNo, cmdEmpYes, true);
        }
    });
}

void TfrmPDFView::signInGroup() {
    std::unique_ptr<TfrmGroup> group;
    {
        BusyCursor busy;
        group = std::make_unique<TfrmGroup>(this, this);
    }
    group->setSigners(signers);
    // Whatever way the dialog is left, its rows become the signer list.
    const auto copyBack = qScopeGuard([&] { signers = group->signers(); });
    // The guard is declared after group, so it runs before group is destroyed, and also when this
    // call throws.
    uiseam::runModal(group.get());
}

void TfrmPDFView::AdvSmoothButton1Click() {
    runGuarded([this] {
        // Somebody else on an earlier record signs the procedure it was signed on, or nobody
        // else can join: that record is its own employee's.
        if (!training.earlierRecordOf.isEmpty() && !othersTraining) {
            uiseam::showMessage(
                QStringLiteral("Nobody can be added to this sign-off: it is on the earlier "
                               "signed record of %1, and the procedure that record was signed on "
                               "cannot be taken from it. Please sign the others off on the "
                               "procedure itself once it is in the documents folder again.")
                    .arg(training.employee.name));
            return;
        }
        std::unique_ptr<TfrmSelect> select;
        {
            BusyCursor busy;
            select = std::make_unique<TfrmSelect>(this);
        }
        if (uiseam::runModal(select.get()) != QDialog::Accepted) return;
        // A staff number may stand in the list only once: the signature image is filed under it,
        // and each entry gets a record of its own.
        const qsizetype already = indexOfStaffNo(signers, select->gsEmp);
        if (already >= 0) {
            uiseam::showMessage(QStringLiteral("%1 (%2) is already in this sign-off, so they "
                                               "were not added again.")
                                    .arg(signers[already].name, select->gsEmp));
            return;
        }
        // The marks of those who have signed stay in the list. Clearing gdEmp below is what blocks
        // finishing until wfchecksign holds again with the new person included.
        signers.append(Signer{select->gsEmp, select->gsName, false});
        // Everyone must sign off again before the sign-off can be finished.
        gdEmp = QDateTime();
        showSigned(cmdEmpNo, cmdEmpYes, false);
    });
}

// The rules are tested in order and the first refusal ends the test, so the person sees one
// message at a time.
bool TfrmPDFView::finishingAllowed() {
    if (!glOnline) {
        uiseam::showMessage(QStringLiteral("Application must be online to signoff"));
        return false;
    }
    if (!gdManager.isValid() || !gdEmp.isValid()) {
        uiseam::showMessage(QStringLiteral("The Trainer and Employee must Sign off"));
        return false;
    }
    // Asked only when no translator has signed. Yes refuses the finish so that the signature can
    // be taken; No lets it go on without one.
    if (!gdTranslator.isValid() &&
        uiseam::askYesNo(QStringLiteral("Was a translator required?"), QStringLiteral("Brannow"))) {
        uiseam::showMessage(QStringLiteral("Please have the Translator sign"));
        return false;
    }
    return true;
}

bool TfrmPDFView::recordSigner(qsizetype index, QString *why) {
    // Exceptions stop here and become a reason, because one leaving this method would break off
    // the loop in cmdFinishClick and cost the later signers their records.
    try {
        SignedTraining signer = signerTraining(signers[index].participant());
        // The globals follow the signer being recorded; cmdFinishClick puts the earlier values
        // back after its loop.
        gsEmpNo = signer.employee.staffNo;
        gsEmpName = signer.employee.name;
        // Each signer at their own stage: Start decided the first one's, the others' follow
        // from their own history of the course.
        if (signer.employee.staffNo != training.employee.staffNo)
            signer.courseType = courseTypeToStart(signer.employee.staffNo, signer.document.course);
        gsCourseType = signer.courseType;
        return wpsignofftraining(false, signer, why);
    } catch (const std::exception &error) {
        *why = recordFailureText(error);
        return false;
    }
}

void TfrmPDFView::cmdFinishClick() {
    if (!finishingAllowed()) return;
    // Kept because recordSigner overwrites both globals for every signer it tries.
    const QString empNo = gsEmpNo, empName = gsEmpName;
    // Every signer gets their own record; one that fails does not keep the others from theirs,
    // and stays in the list so that it can be finished again.
    QStringList recorded, notRecorded, reasons;
    SignerList left;
    for (qsizetype i = 0; i < signers.size(); ++i) {
        const Signer signer = signers[i];
        const QString who = QStringLiteral("%1 (%2)").arg(signer.name, signer.staffNo);
        QString why;
        if (recordSigner(i, &why)) {
            recorded.append(who);
            continue;
        }
        left.append(signer);
        notRecorded.append(who + QStringLiteral(": ") + why);
        reasons.append(why);
        // With signers A, B and C and the request seen after B failed, C joins B in the list
        // untried. Only B adds to reasons, since C has none of its own.
        if (termination::requested()) {  // every later one would end the same way
            for (qsizetype later = i + 1; later < signers.size(); ++later) {
                left.append(signers[later]);
                notRecorded.append(QStringLiteral("%1 (%2): not tried, Quillet was asked to end")
                                       .arg(signers[later].name, signers[later].staffNo));
            }
            break;
        }
    }
    gsEmpNo = empNo;
    gsEmpName = empName;
    gsCourseType = training.courseType;
    if (notRecorded.isEmpty()) {
        // Set before accept, so that closeEvent does not ask about discarding signatures that are
        // now recorded.
        m_closeRequested = true;
        accept();
        return;
    }
    // Only the failures remain. If B of A, B and C failed, the next Finish tries B alone, so A and
    // C do not get a second record. The signing times are not cleared here, so B need not sign
    // again for that.
    signers = left;
    // True only when the sign-off had a single signer and that one failed; the bare reason is
    // enough then. The list reasons cannot be empty here, because the first failure always adds to
    // it.
    if (signers.size() == 1 && recorded.isEmpty()) {
        uiseam::showMessage(reasons.front());
        return;
    }
    QString said;
    if (!recorded.isEmpty())
        said = QStringLiteral("Recorded: %1.\n\n").arg(recorded.join(QStringLiteral(", ")));
    said += QStringLiteral(
                "Not recorded:\n%1\n\nThe sign-off stays open for those not "
                "recorded.")
                .arg(notRecorded.join(QLatin1Char('\n')));
    uiseam::showMessage(said);
}

void TfrmPDFView::cmdNoneClick() {
    // Only the trainer's signature is needed, as this record is made without the employee's and
    // the translator's.
    if (!gdManager.isValid()) {
        uiseam::showMessage(QStringLiteral("The Trainer Sign off"));
        return;
    }
    if (!uiseam::askYesNo(QStringLiteral("Are you Sure?"), QStringLiteral("Brannow"))) return;
    // Cleared after the question, so answering No leaves the signatures in place.
    gdEmp = QDateTime();
    gdTranslator = QDateTime();
    // The current employee alone, whoever else the list holds.
    SignedTraining signer = training;
    // Only the copy loses its translator; training itself is left as it is.
    signer.translator = Participant();
    QString why;
    try {
        // The first argument marks the record as no further training; cmdFinishClick's records
        // pass false there.
        if (wpsignofftraining(true, signer, &why)) {
            m_closeRequested = true;
            accept();
            return;
        }
    } catch (const std::exception &error) {
        why = recordFailureText(error);
    }
    // Reached after a refusal or an exception alike: the reason is shown and the sign-off stays
    // open.
    uiseam::showMessage(why);
}
