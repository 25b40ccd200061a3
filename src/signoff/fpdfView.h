#pragma once

#include <QDateTime>
#include <QDialog>
#include <memory>
#include <optional>

#include "data/signedtraining.h"
#include "signoff/signerlist.h"

class QBuffer;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPdfDocument;
class QPdfView;
class QPushButton;
class QTimer;
class RecordSeal;

// "PDF Signoff": one training on one procedure document, shown in the main area while the
// trainer, the employee or employees and perhaps a translator sign. "Finish Training" files one
// signed record per employee.
class TfrmPDFView : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPDFView(QWidget *parent = nullptr);
    // The signatures of this sign-off go with it.
    ~TfrmPDFView() override;

    QDateTime gdStart;       // set by the opener before showing
    QDateTime gdManager;     // trainer signed; null = not signed
    QDateTime gdEmp;         // every employee signed; null = not (all) signed
    QDateTime gdTranslator;  // translator signed; null = none
    QString gsFile;          // the PDF being signed; set by the opener
    // The training being signed, as the opener read it at Start (startTraining): every record
    // is made of it and of what is signed here.
    SignedTraining training;
    // For the signers other than training.earlierRecordOf when the document is an earlier
    // record: the procedure that record was signed on. Without it nobody can be added.
    std::optional<SignedTraining> othersTraining;
    // The plant's seal that every record of this sign-off is sealed with, loaded and checked at
    // Start; null when this workstation does not seal its records.
    std::shared_ptr<const RecordSeal> seal;
    // The employees signing, the current employee first; the group dialog shows them.
    SignerList signers;

    QGroupBox *signOffBox = nullptr;
    QPushButton *cmdManNo = nullptr;
    QPushButton *cmdManYes = nullptr;
    QPushButton *cmdEmpNo = nullptr;
    QPushButton *cmdEmpYes = nullptr;
    QPushButton *cmdTransNo = nullptr;
    QPushButton *cmdTransYes = nullptr;
    QLabel *lblTime = nullptr;
    QCheckBox *cbxPad = nullptr;
    QPushButton *AdvSmoothButton1 = nullptr;
    QPushButton *cmdNone = nullptr;
    QPushButton *cmdFinish = nullptr;
    QPdfView *WebBrowser1 = nullptr;
    QTimer *Timer1 = nullptr;

    QPdfDocument *document() const { return m_document; }

    // Takes the training to be signed and shows its procedure's bytes in the main area (all
    // pages, scrollable, zoomed to the width): what is shown is what is joined. False, the
    // reason shown to the person, when its records are to be sealed and the seal cannot be.
    bool startTraining(const SignedTraining &value);
    // Resets the signers to the current employee (the show step; tests call it directly).
    void resetSigners();

    // One signature through a capture dialog; tsType "man", "trans" or "queue".
    bool wfaddSign(const QString &tsType, const QString &tsemp, const QString &tsname);
    // Every signer has signed (true for no signers).
    bool wfchecksign() const;
    // Composes and files the record of one signer's training; true when filed, else why says
    // why in words for the person. Errors of the database or of a signature image are thrown.
    bool wpsignofftraining(bool plNofuther, SignedTraining signer, QString *why);
    // The training of one employee of the signer list, as that signer's record is made.
    SignedTraining signerTraining(const Participant &who) const;

    void Timer1Timer();
    void cbxPadClick();
    void cmdManNoClick();
    void cmdManYesClick();
    void cmdEmpNoClick();
    void cmdTransNoClick();
    void AdvSmoothButton1Click();
    void cmdNoneClick();
    void cmdFinishClick();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Esc does not throw the signatures away: the form has no Cancel button to act as.
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void WebBrowser1DownloadComplete();
    void showSigned(QPushButton *unsigned_, QPushButton *signed_, bool isSigned);
    // The signer list through the group dialog, as it stands when the dialog is left.
    void signInGroup();
    // The rules "Finish Training" tests before any record is made; false once one has said no.
    bool finishingAllowed();
    // Files the record of the signer at index; false with why when it was not filed.
    bool recordSigner(qsizetype index, QString *why);
    // Files the image the capture wrote as the signer's own; throws when it cannot.
    void fileCapturedImage(const QString &tsType, const QString &tsemp) const;

    QPdfDocument *m_document = nullptr;
    QBuffer *m_shown = nullptr;  // the procedure's bytes as the viewer reads them
    bool m_closeRequested = false;
};
