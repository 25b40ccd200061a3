// The sign-off form: its rules, the signers' images, the signer list and the group dialog,
// adding signers, a group's records, and what is left when a sign-off ends.
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <memory>

#include "core/inifile.h"
#include "core/termination.h"
#include "core/uglobal.h"
#include "data/trainingqueries.h"
#include "procedurepdf.h"
#include "samplepdf.h"
#include "scriptedui.h"
#include "selection/fSelect.h"
#include "signoff/fSignoff.h"
#include "signoff/fgroup.h"
#include "signoff/fpdfView.h"
#include "signoff/procedurebytes.h"
#include "signoff/signerimages.h"
#include "signofffixture.h"
#include "testfolder.h"
#include "wholefile.h"
#include "widgets/columngrid.h"

// Drives the sign-off form without a person at the screen: each test builds a Signoff fixture,
// opens a form on it and calls the button handlers directly. Dialogs the form opens go through
// s.ui.onModal, which plays the user; yes/no questions take their replies from s.ui.answers, and
// the messages shown collect in s.ui.messages. A test then checks the form's state, the record
// files and the history rows. Globals such as gsCourseType are process-wide, so tests set them
// after the fixture exists and before the form that needs them opens.
class TestSignoff : public QObject {
    Q_OBJECT
private slots:
    void finishingRules_data();
    void finishingRules();
    void signerImagesHaveOneNameEach();
    void signaturesLiveOnlyDuringTheSignoff();
    void groupSigning();
    void groupRowsFollowTheList();
    void groupSignersGetTheirOwnStage();
    void captionNamesWhoAndClosingAsks();
    void failedSignerStaysForAnotherFinish();
    void endOfProgramFilesNothingOnUnansweredDialogs();
    void unsafeGroupSignerIsRefused();
    void groupOnAnEarlierRecord_data();
    void groupOnAnEarlierRecord();
    void signerAddedTwiceIsRefused();
    void useSettingPersists();
    void groupDialogIsLeftByCloseOrEscape();
};

// Shows the dialog for real, because the geometry checks and the key press need a laid-out window,
// then leaves it once by each route and expects the same result from both.
void TestSignoff::groupDialogIsLeftByCloseOrEscape() {
    TfrmGroup group(nullptr);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QVERIFY(group.cmdClose->isVisible());
    // Being visible does not prove the button can be reached: it must also lie inside the dialog
    // and clear of the staff grid.
    QVERIFY(group.rect().contains(group.cmdClose->geometry()));
    QVERIFY(!group.cmdClose->geometry().intersects(group.grdStaff->geometry()));
    for (const bool byEscape : {true, false}) {
        // The first pass leaves the dialog hidden, so the second has to show it again.
        group.show();
        // Rejected is 0, the value a fresh QDialog already has. Starting from -1 proves that
        // leaving the dialog set the result.
        group.setResult(-1);
        if (byEscape)
            QTest::keyClick(&group, Qt::Key_Escape);
        else
            group.cmdClose->click();
        QCOMPARE(group.result(), int(QDialog::Rejected));
        QVERIFY(!group.isVisible());
    }
}

// Each row gives the connection state, who has signed, the answer to the translator question, the
// message expected and whether a record is filed. An empty message means that finishing succeeds.
void TestSignoff::finishingRules_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("trainer");
    QTest::addColumn<bool>("employee");
    QTest::addColumn<bool>("translator");
    QTest::addColumn<bool>("answerTranslatorRequired");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("filed");
    // Everyone has signed here, so the missing connection alone can stop the finish.
    QTest::newRow("offline") << false << true << true << true << false
                             << "Application must be online to signoff" << false;
    QTest::newRow("nobody signed") << true << false << false << false << false
                                   << "The Trainer and Employee must Sign off" << false;
    QTest::newRow("employee missing") << true << true << false << false << false
                                      << "The Trainer and Employee must Sign off" << false;
    QTest::newRow("translator was required")
        << true << true << true << false << true << "Please have the Translator sign" << false;
    // The same signatures as the row above; only the answer to the translator question differs,
    // and it turns the refusal into a filed record.
    QTest::newRow("no translator needed") << true << true << true << false << false << "" << true;
    // With the translator's signature present the question is not asked, so the answer column has
    // no effect in this row.
    QTest::newRow("all signed") << true << true << true << true << false << "" << true;
}

// Signs as the row says, finishes once, and checks that message, question, file, dialog result and
// history row agree with each other.
void TestSignoff::finishingRules() {
    QFETCH(bool, online);
    QFETCH(bool, trainer);
    QFETCH(bool, employee);
    QFETCH(bool, translator);
    QFETCH(bool, answerTranslatorRequired);
    QFETCH(QString, message);
    QFETCH(bool, filed);
    Signoff s;
    auto form = s.form();
    if (trainer) form->cmdManNoClick();
    if (employee) form->cmdEmpNoClick();
    if (translator) form->cmdTransNoClick();
    // Set after the signatures are taken, so the offline row arrives at Finish with everything
    // else in order.
    glOnline = online;
    // The translator question comes only once the rules before it hold.
    const bool asked = !translator && online && trainer && employee;
    if (asked) s.ui.answers = {answerTranslatorRequired};
    form->cmdFinishClick();
    if (message.isEmpty()) {
        // value(0) gives an empty entry when the list is empty, where an index of 0 would be out
        // of range.
        QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    } else {
        QCOMPARE(s.ui.messages.size(), 1);
        QCOMPARE(s.ui.messages[0].text, message);
        QVERIFY(s.ui.messages[0].caption.isEmpty());
    }
    QCOMPARE(s.ui.questions.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(s.ui.questions[0].text, QStringLiteral("Was a translator required?"));
        QCOMPARE(s.ui.questions[0].caption, QStringLiteral("Brannow"));
    }
    // The file, the dialog result and the history row must go together: a refused finish leaves
    // none of them behind, a good one leaves all three.
    QCOMPARE(QFile::exists(s.record("1001", 1)), filed);
    QCOMPARE(form->result(), filed ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(loadTrainingHistory("1001").size(), filed ? 1 : 0);
}

// Captures all three signatures, then checks the file name behind each, since a name shared by two
// signers would put one person's signature in another's place.
void TestSignoff::signerImagesHaveOneNameEach() {
    Signoff s;
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdTransNoClick();
    form->cmdEmpNoClick();
    QVERIFY(form->gdManager.isValid() && form->gdTranslator.isValid() && form->gdEmp.isValid());
    // isVisibleTo asks whether the button would show if the form did. The form is not shown in
    // this test, so isVisible would be false for both buttons.
    QVERIFY(form->cmdManYes->isVisibleTo(form.get()) && !form->cmdManNo->isVisibleTo(form.get()));
    QCOMPARE(signerImagePath("man"), programFile("tempMan.bmp"));
    QCOMPARE(signerImagePath("MAN"), programFile("tempMan.bmp"));
    QCOMPARE(signerImagePath("trans"), programFile("tempTrans.bmp"));
    QCOMPARE(signerImagePath("queue", "1001"), programFile("temp-1001.bmp"));
    // No staff number names the trainer's or the translator's image, whatever its case.
    for (const char *staff : {"man", "Man", "MAN", "trans", "Trans", ""}) {
        // Compared in lower case because a file system that ignores case would treat "tempMAN.bmp"
        // and "tempMan.bmp" as one file.
        const QString name = signerImageName("queue", staff).toLower();
        QVERIFY2(name != "tempman.bmp" && name != "temptrans.bmp" && name != "temp.bmp", staff);
    }
    for (const char *name : {"tempMan.bmp", "tempTrans.bmp", "temp-1001.bmp"})
        QVERIFY2(QFile::exists(programFile(name)), name);
    // "Manager Signoff" only shows the unsigned button again; the trainer stays signed.
    form->cmdManYesClick();
    QVERIFY(form->cmdManNo->isVisibleTo(form.get()));
    QVERIFY(form->gdManager.isValid());
    // A cancelled capture changes nothing.
    s.ui.onModal = [](QDialog *) { return int(QDialog::Rejected); };
    // The translator signed earlier in this test, so a cancelled second capture has a real date to
    // preserve.
    const QDateTime before = form->gdTranslator;
    form->cmdTransNoClick();
    QCOMPARE(form->gdTranslator, before);
}

// Follows the scratch files through a whole sign-off: leftovers are cleared when the form opens,
// captures appear while it lives, and its own files go when it is destroyed.
void TestSignoff::signaturesLiveOnlyDuringTheSignoff() {
    Signoff s;
    const QStringList scratch = {"temp.bmp", "tempMan.bmp", "tempman.bmp", "temp1001.bmp",
                                 "sign.pdf"};
    // Returns the names rather than a count, so a failed comparison prints which file was left.
    auto leftInFolder = [] {
        return QDir(programFolder())
            .entryList({QStringLiteral("temp*.bmp"), QStringLiteral("sign.pdf")}, QDir::Files);
    };
    // Left behind by an earlier sign-off: a signature that is nobody's in this one.
    QImage old(40, 20, QImage::Format_RGB32);
    old.fill(Qt::black);
    // The format is given explicitly because QImage cannot work out an image format from the name
    // sign.pdf.
    for (const QString &name : scratch) QVERIFY(old.save(programFile(name), "BMP"));
    {
        // The inner block sets the form's lifetime: it is destroyed at the closing brace, before
        // the last look at the folder.
        auto form = s.form();
        QCOMPARE(leftInFolder(), QStringList());
        // A capture that confirms without writing its image signs nobody, even with an older
        // captured image lying in the folder.
        QVERIFY(old.save(programFile("temp.bmp"), "BMP"));
        s.ui.onModal = [](QDialog *) { return int(QDialog::Accepted); };
        form->cmdManNoClick();
        QVERIFY(!form->gdManager.isValid());
        // The failed capture is reported once, and the trainer stays unsigned with no image on
        // disk.
        QCOMPARE(s.ui.messages.size(), 1);
        QVERIFY(!QFile::exists(signerImagePath("man")));

        // From here captures draw a real signature, so the same form can recover from the failed
        // one and finish.
        s.ui.onModal = signWithMouse;
        form->cmdManNoClick();
        form->cmdEmpNoClick();
        s.ui.answers = {false};
        form->cmdFinishClick();
        QVERIFY(QFile::exists(s.record("1001", 1)));
    }
    // Once the sign-off form is gone, no signature is left for a later record to pick up.
    QCOMPARE(leftInFolder(), QStringList());
}

// Takes a group through the whole path: one signer signs directly, two are added, the group dialog
// collects what is missing, and Finish files a record for each signer left.
void TestSignoff::groupSigning() {
    Signoff s(QString::fromLatin1(kEmployees));
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();  // one signer signs directly, no group dialog
    QVERIFY(form->gdEmp.isValid());

    // Add Person: two more signers; employees must sign again.
    for (const char *staff : {"1002", "1003"}) {
        // Plays the user in the selection dialog. The staff number is captured by value, and any
        // other kind of dialog is cancelled.
        s.ui.onModal = [staff](QDialog *dialog) {
            auto *select = qobject_cast<TfrmSelect *>(dialog);
            // Row 0 holds the headings, so people start at row 1. A null select ends the loop at
            // once.
            for (int row = 1; select && row < select->grdStaff->rowCount(); ++row)
                if (select->grdStaff->cell(selectgrid::kStaffNo, row) == QLatin1String(staff))
                    select->grdStaff->clickButton(selectgrid::kSelect, row);
            return select ? select->result() : int(QDialog::Rejected);
        };
        form->AdvSmoothButton1Click();
    }
    // Adding people keeps the signed mark of 1001; the new signers start unsigned.
    QCOMPARE(form->signers, SignerList({{"1001", "Aoife Dunmore", true},
                                        {"1002", "Brendan Brennick", false},
                                        {"1003", "Ciara Murphy", false}}));
    // The employee date stands for the whole group, so it is withdrawn while 1002 and 1003 have
    // yet to sign, and the unsigned button comes back.
    QVERIFY(!form->gdEmp.isValid());
    QVERIFY(form->cmdEmpNo->isVisibleTo(form.get()));
    QVERIFY(!form->wfchecksign());

    // In the group dialog: 1002 signs, 1003 is removed; 1001 had signed already.
    s.ui.onModal = [](QDialog *dialog) {
        auto *group = qobject_cast<TfrmGroup *>(dialog);
        // Signing a row in the group dialog opens a capture dialog, which comes through this same
        // hook while the group dialog is still being handled.
        if (!group) return signWithMouse(dialog);
        // QCOMPARE leaves its function with a plain return, which does not compile in a lambda
        // returning int, so the checks sit in a void lambda of their own. A failed check still
        // marks the test as failed, but the clicks below go on.
        [&] {
            QCOMPARE(group->signers().size(), 3);
            // The dialog shows the list as given, a row each, with its buttons.
            QCOMPARE(group->grdStaff->rowCount(), 4);
            // Column 2 is the signed mark, and columns 3 and 4 hold the sign and remove buttons.
            // The heading row plus three signers makes the four rows.
            QCOMPARE(group->grdStaff->cell(2, 1), QStringLiteral("Yes"));
            QCOMPARE(group->grdStaff->cell(0, 3), QStringLiteral("1003"));
            QVERIFY(group->grdStaff->cell(2, 2).isEmpty());
            QVERIFY(group->grdStaff->hasButton(3, 2) && group->grdStaff->hasButton(4, 2));
        }();
        // The arguments are column, then row: (3, 2) signs 1002 and (4, 3) removes 1003.
        group->grdStaffButtonClick(3, 2);
        group->grdStaffButtonClick(4, 3);
        [&] { QCOMPARE(group->grdStaff->cell(2, 2), QStringLiteral("Yes")); }();
        // Closing the group dialog always gives Rejected, yet the form must still take over the
        // changed list, as the checks after the click show.
        return int(QDialog::Rejected);
    };
    form->cmdEmpNoClick();
    QCOMPARE(form->signers,
             SignerList({{"1001", "Aoife Dunmore", true}, {"1002", "Brendan Brennick", true}}));
    // Removing 1003 counts as much as 1002 signing: everyone still on the list has signed, so the
    // check passes.
    QVERIFY(form->wfchecksign());
    QVERIFY(form->gdEmp.isValid());

    // Finishing files one record per signer, each with its own image.
    s.ui.answers = {false};
    form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    QVERIFY(QFile::exists(s.record("1001", 1)));
    QVERIFY(QFile::exists(s.record("1002", 1)));
    QVERIFY(!QFile::exists(s.record("1003", 1)));
    QCOMPARE(gsEmpNo, QStringLiteral("1001"));  // restored
    QCOMPARE(loadTrainingHistory("1002").size(), 1);
    QVERIFY(pdfText(s.record("1002", 1), 4).contains(QStringLiteral("Brendan Brennick")));
    // Each record carries its own signer's signature, and the trainer's.
    for (const QString staff : {"1001", "1002"}) {
        // The place of the ink tells signatures apart. The employee field must have ink in just
        // the band that belongs to this staff number, and the trainer's in band 0, so a swapped or
        // stale image fails here.
        QCOMPARE(inkedBands(s.record(staff, 1), QStringLiteral("prEmp")),
                 QList<int>{signatureBand(staff)});
        QCOMPARE(inkedBands(s.record(staff, 1), QStringLiteral("prMan")), QList<int>{0});
    }
}

// The group dialog's rows are its list: once a row is removed, "Sign" on a row signs the signer
// shown there, and what is left, signed as signed here, comes back as the signer list.
void TestSignoff::groupRowsFollowTheList() {
    Signoff s(QString::fromLatin1(kEmployees));
    auto form = s.form();
    form->signers.append({"1002", "Brendan Brennick", false});
    // 1003 joins already marked as signed, so the list is complete as soon as 1002 signs.
    form->signers.append({"1003", "Ciara Murphy", true});
    QStringList expected;  // the staff number each capture dialog was given
    s.ui.onModal = [&](QDialog *dialog) {
        if (auto *group = qobject_cast<TfrmGroup *>(dialog)) {
            // After 1001 goes, 1002 moves up to row 1 and 1003 to row 2. A dialog that kept its
            // old row numbers would ask 1001 to sign at the next click, and row 3 would still mean
            // 1003.
            group->grdStaffButtonClick(4, 1);  // 1001 removed
            group->grdStaffButtonClick(3, 1);  // the first row shows 1002 now
            group->grdStaffButtonClick(3, 3);  // below the last row: nobody
            [&] {
                // The heading row and the two signers who are left.
                QCOMPARE(group->grdStaff->rowCount(), 3);
                QCOMPARE(group->grdStaff->cell(0, 1), QStringLiteral("1002"));
                QCOMPARE(group->grdStaff->cell(2, 1), QStringLiteral("Yes"));
                QCOMPARE(group->grdStaff->cell(0, 2), QStringLiteral("1003"));
                QVERIFY(group->grdStaff->hasButton(3, 2) && group->grdStaff->hasButton(4, 2));
            }();
            return int(QDialog::Rejected);
        }
        // The capture dialog shows the staff number it expects, which tells for whom the click
        // really opened it.
        if (auto *capture = qobject_cast<TfrmSignoff *>(dialog))
            expected << capture->EDTExpectStaff->text();
        return signWithMouse(dialog);
    };
    form->cmdEmpNoClick();
    // Exactly one capture, for 1002: the click on row 3 opened nothing.
    QCOMPARE(expected, QStringList{"1002"});
    QCOMPARE(form->signers,
             SignerList({{"1002", "Brendan Brennick", true}, {"1003", "Ciara Murphy", true}}));
    QVERIFY(form->wfchecksign());
    QVERIFY(form->gdEmp.isValid());
    QVERIFY(QFile::exists(signerImagePath("queue", "1002")));
    QVERIFY(!QFile::exists(signerImagePath("queue", "1001")));
}

void TestSignoff::groupSignersGetTheirOwnStage() {
    // 1001 started the Refresher after a First; 1002 never had the course; 1003 passed its
    // Refresher; 1004 failed its last one.
    Signoff s(QString::fromLatin1(kEmployees) +
              QStringLiteral(
                  "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT) "
                  "values ('1001', 101, '2026-01-02', 'Knife Sharpening', 'First', 'Yes');"
                  "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT) "
                  "values ('1003', 102, '2025-01-02', 'Knife Sharpening', 'Refresher', 'Yes');"
                  "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT) "
                  "values ('1004', 103, '2025-01-02', 'Knife Sharpening', 'First', 'Yes');"
                  "insert into TRAINING (STAFFNO, IKEY, DDATE, ASUBJECT, ACOURSETYPE, ASSESSMENT) "
                  "values ('1004', 104, '2025-02-02', 'Knife Sharpening', 'First', 'No');"));
    // The subject must match the ASUBJECT of the rows inserted above, as each signer's stage comes
    // from their own history in this course.
    gsCourse = QStringLiteral("Knife Sharpening");
    gsCourseType = QStringLiteral("Refresher");
    auto form = s.form();
    form->cmdManNoClick();
    // The signed group is built by hand, with copies of the trainer's image as signatures, because
    // only the filing matters here.
    form->signers.clear();
    const QStringList staff = {"1001", "1002", "1003", "1004"};
    for (int row = 1; row <= 4; ++row) {
        form->signers.append({staff[row - 1], QStringLiteral("Signer %1").arg(row), true});
        if (row > 1)
            QVERIFY(QFile::copy(signerImagePath("man"), signerImagePath("queue", staff[row - 1])));
    }
    // QFile::copy does not overwrite, so its success also shows that 1001 had no image yet.
    QVERIFY(QFile::copy(signerImagePath("man"), signerImagePath("queue", "1001")));
    // Stands in for the group having signed, as no capture was run for the employees.
    form->gdEmp = s.ui.clock;
    s.ui.answers = {false};
    s.ui.onModal = [](QDialog *) { return int(QDialog::Rejected); };  // no comments
    form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    const struct {
        const char *staff, *type;
        int expiryDays;
    } expected[] = {{"1001", "Refresher", 730},
                    {"1002", "First", 28},
                    {"1003", "Training", 730},
                    {"1004", "First", 28}};
    for (const auto &e : expected) {
        // Row 0 has to be the record just filed, although 1001, 1003 and 1004 also have older
        // rows.
        const HistoryRow row = loadTrainingHistory(QString::fromLatin1(e.staff)).value(0);
        QCOMPARE(row.courseType, QString::fromLatin1(e.type));
        QCOMPARE(row.expiry.date(), s.ui.clock.date().addDays(e.expiryDays));
    }
    QCOMPARE(gsCourseType, QStringLiteral("Refresher"));  // restored
}

// Closes the same form three times: unsigned, signed with the answer "No", and signed with the
// answer "Yes".
void TestSignoff::captionNamesWhoAndClosingAsks() {
    Signoff s;
    gsEmpName = QStringLiteral("Aoife Dunmore");
    gsCourseType = QStringLiteral("Refresher");
    auto form = s.form();
    form->show();
    QVERIFY(form->windowTitle().contains(QStringLiteral("Aoife Dunmore")));
    QVERIFY(form->windowTitle().contains(QStringLiteral("Refresher")));
    // Nothing signed yet: it closes without a question.
    QVERIFY(form->close());
    // Closing only hid the form, so it can be shown again and used further.
    form->show();
    form->cmdManNoClick();
    QVERIFY(form->gdManager.isValid());
    // Signed by someone: asked first; "No" keeps it open with the signature.
    s.ui.answers = {false};
    // close() returns false when the form refuses the close event.
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QVERIFY(form->gdManager.isValid());
    QCOMPARE(s.ui.questions.size(), 1);
    QVERIFY(s.ui.questions[0].text.startsWith(QStringLiteral("Close the sign-off?")));
    QVERIFY(s.ui.questions[0].noByDefault);  // Enter keeps the signatures
    s.ui.answers = {true};
    QVERIFY(form->close());
    // Agreeing to close abandons the sign-off; it must not file anything.
    QVERIFY(!QFile::exists(s.record("1001", 1)));
}

// Finishing a group is not all or nothing: signers whose record succeeds leave the list, and the
// one who failed stays for another attempt.
void TestSignoff::failedSignerStaysForAnotherFinish() {
    Signoff s(QString::fromLatin1(kEmployees));
    auto form = s.form();
    form->cmdManNoClick();
    form->signers.clear();
    // The last digit gives the name, so 1002 becomes "Signer 2" in the message checked below.
    for (const QString staff : {"1001", "1002", "1003"})
        form->signers.append({staff, QStringLiteral("Signer %1").arg(staff.right(1)), true});
    // 1001 and 1003 have their signatures; the image of 1002 is gone.
    for (const char *signer : {"1001", "1003"})
        QVERIFY(QFile::copy(signerImagePath("man"), signerImagePath("queue", signer)));
    form->gdEmp = s.ui.clock;
    s.ui.answers = {false};
    form->cmdFinishClick();

    // One message: who was recorded, who was not and why; the form stays open for 1002 alone.
    QCOMPARE(s.ui.messages.size(), 1);
    const QString said = s.ui.messages[0].text;
    QVERIFY2(said.contains(QStringLiteral("Recorded: Signer 1 (1001), Signer 3 (1003)")) &&
                 said.contains(QStringLiteral("Not recorded:\nSigner 2 (1002): ")) &&
                 said.contains(QStringLiteral("temp-1002.bmp")),
             qPrintable(said));
    for (const char *signer : {"1001", "1003"}) {
        QVERIFY(QFile::exists(s.record(signer, 1)));
        QCOMPARE(loadTrainingHistory(signer).size(), 1);
    }
    QVERIFY(!QFile::exists(s.record("1002", 1)));
    QVERIFY(loadTrainingHistory("1002").isEmpty());
    QVERIFY(form->result() != QDialog::Accepted);
    // 1002 keeps the signed mark, so once the image is back the form can finish without another
    // capture.
    QCOMPARE(form->signers, SignerList({{"1002", "Signer 2", true}}));
    QCOMPARE(gsEmpNo, QStringLiteral("1001"));  // restored

    // With the signature back, finishing again records 1002 alone and closes the form.
    QVERIFY(QFile::copy(signerImagePath("man"), signerImagePath("queue", "1002")));
    s.ui.answers = {false};
    form->cmdFinishClick();
    // Still the one message from the first attempt: the second finish added none.
    QCOMPARE(s.ui.messages.size(), 1);
    QCOMPARE(form->result(), int(QDialog::Accepted));
    QVERIFY(QFile::exists(s.record("1002", 1)));
    // One row each, so the second finish did not file 1001 and 1003 again.
    for (const char *signer : {"1001", "1002", "1003"})
        QCOMPARE(loadTrainingHistory(signer).size(), 1);
}

// A cancelled comments dialog normally means "no comments" and filing goes on. When the program is
// ending, the same result is nobody's answer, so nothing may be filed.
void TestSignoff::endOfProgramFilesNothingOnUnansweredDialogs() {
    Signoff s;
    gsCourseType = QStringLiteral("Refresher");  // asks for comments before filing
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    // The system ends the program while the comments dialog is open: it comes back cancelled,
    // as a dialog does when every event loop returns.
    s.ui.onModal = [](QDialog *) {
        termination::request(SIGTERM);
        return int(QDialog::Rejected);
    };
    s.ui.answers = {false};  // "Was a translator required?" asked before the end
    form->cmdFinishClick();
    // The outcome is kept in locals and checked only after the reset below. A failing QVERIFY
    // returns at once and would leave the termination request in force for later tests.
    const bool recorded = QFile::exists(s.record("1001", 1));
    const int rows = int(loadTrainingHistory("1001").size());
    // Every event loop runs again for the tests that follow.
    termination::reset();
    // Runs the event loop once after the reset; the zero timer makes it return as soon as it has
    // started.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QVERIFY(!recorded);
    QCOMPARE(rows, 0);
    QVERIFY(form->result() != QDialog::Accepted);
}

// A staff number becomes part of a path, so one that cannot name a folder must be turned away
// before a signature is captured for it.
void TestSignoff::unsafeGroupSignerIsRefused() {
    Signoff s;
    auto form = s.form();
    // Empty and dot names, path separators, a trailing dot or space, a control character, and the
    // device names Windows reserves in any case.
    const QStringList unsafe = {"",   ".",    "..",  "a/b", "a\\b", "9.",
                                "9 ", "9\t1", "CON", "nul", "COM1", "lpt1"};
    for (const QString &staffNo : unsafe) form->signers.append({staffNo, QStringLiteral("Signer")});
    int captures = 0;
    s.ui.onModal = [&](QDialog *dialog) {
        if (auto *group = qobject_cast<TfrmGroup *>(dialog)) {
            // Row 1 is 1001, whose number is fine, so the clicks start at row 2 and run to row 13.
            for (int row = 2; row <= group->signers().size(); ++row)
                group->grdStaffButtonClick(3, row);
            return int(QDialog::Rejected);
        }
        ++captures;  // a capture dialog: must never open for these
        return int(QDialog::Rejected);
    };
    form->cmdEmpNoClick();
    QCOMPARE(captures, 0);
    // One refusal for each of the twelve numbers, with no capture opened for any.
    QCOMPARE(s.ui.messages.size(), unsafe.size());
    for (const auto &shown : s.ui.messages)
        QVERIFY2(shown.text.contains(QStringLiteral("cannot be used as a folder name")),
                 qPrintable(shown.text));
    // A refused signer stays on the list, unsigned, beside 1001.
    QCOMPARE(form->signers.size(), unsafe.size() + 1);
    for (const Signer &signer : form->signers)
        QVERIFY2(!signer.hasSigned, qPrintable(signer.staffNo));  // nobody counted as signed
}

// A follow-up on the employee's earlier record, with someone added: the earlier record is its
// own employee's document; the others sign the procedure it was signed on, or cannot be added.
void TestSignoff::groupOnAnEarlierRecord_data() {
    QTest::addColumn<QStringList>("qpdfArguments");
    QTest::addColumn<bool>("othersCanJoin");
    QTest::newRow("earlier record opens with its procedure") << QStringList{} << true;
    // qpdf's --linearize rewrites the whole file, so the procedure's original bytes no longer
    // stand at its start and cannot be taken back out of the record.
    QTest::newRow("earlier record rewritten whole") << QStringList{"--linearize"} << false;
}

void TestSignoff::groupOnAnEarlierRecord() {
    QFETCH(QStringList, qpdfArguments);
    QFETCH(bool, othersCanJoin);
    Signoff s(QString::fromLatin1(kEmployees));
    QVERIFY(writeBuiltProcedure(s.procedure, qpdfArguments));
    // Kept so that the record of 1002 can be compared with the procedure byte for byte.
    const QByteArray procedure = readWholeFile(s.procedure);
    const QString earlier = signOff(s);
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    // Twice over: the second follow-up opens a record that was itself signed on a record.
    const QString second = s.record("1001", 2);
    // Files record 2 on top of record 1. The rewritten case skips this and works on record 1
    // directly.
    if (othersCanJoin) {
        SignedTraining onEarlier = s.training();
        QString why;
        QVERIFY2(loadProcedure(earlier, &onEarlier, &why), qPrintable(why));
        // Marks the document as 1001's own earlier record rather than a plain procedure.
        onEarlier.earlierRecordOf = QStringLiteral("1001");
        auto again = std::make_unique<TfrmPDFView>();
        again->startTraining(onEarlier);
        again->gdStart = s.ui.clock;
        again->cmdManNoClick();
        again->cmdEmpNoClick();
        s.ui.answers = {false};
        again->cmdFinishClick();
        QVERIFY(QFile::exists(second));
    }
    const QString document = othersCanJoin ? second : earlier;

    SignedTraining training = s.training();
    QString why;
    QVERIFY2(loadProcedure(document, &training, &why), qPrintable(why));
    training.earlierRecordOf = QStringLiteral("1001");
    // The global and the training must name the same course type, so both are set together.
    gsCourseType = training.courseType = QStringLiteral("Training");
    auto form = std::make_unique<TfrmPDFView>();
    form->startTraining(training);
    // The procedure found inside the record, for signers other than 1001. It is empty when the
    // record does not give it back.
    form->othersTraining = procedureOfRecord(training);
    QCOMPARE(form->othersTraining.has_value(), othersCanJoin);
    form->gdStart = s.ui.clock;
    form->cmdManNoClick();
    s.ui.onModal = [](QDialog *dialog) {
        auto *select = qobject_cast<TfrmSelect *>(dialog);
        for (int row = 1; select && row < select->grdStaff->rowCount(); ++row)
            if (select->grdStaff->cell(selectgrid::kStaffNo, row) == QLatin1String("1002"))
                select->grdStaff->clickButton(selectgrid::kSelect, row);
        // The same hook serves two dialogs: the selection dialog returns what the pick left as its
        // result, and any other is signed as a capture.
        return select ? select->result() : signWithMouse(dialog);
    };
    form->AdvSmoothButton1Click();
    // Without a procedure for the others, adding is refused with one message and 1001 stays the
    // only signer, so this row ends here.
    if (!othersCanJoin) {
        QCOMPARE(form->signers.size(), 1);
        QCOMPARE(s.ui.messages.size(), 1);
        QVERIFY2(s.ui.messages[0].text.startsWith(QStringLiteral("Nobody can be added")),
                 qPrintable(s.ui.messages[0].text));
        return;
    }
    QCOMPARE(form->signers.size(), 2);
    s.ui.onModal = [](QDialog *dialog) {
        if (auto *group = qobject_cast<TfrmGroup *>(dialog)) {
            group->grdStaffButtonClick(3, 1);
            group->grdStaffButtonClick(3, 2);
            return int(QDialog::Rejected);
        }
        return signWithMouse(dialog);
    };
    // With two signers this opens the group dialog instead of a single capture.
    form->cmdEmpNoClick();
    s.ui.answers = {false};
    form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));

    // 1001's new record holds the record shown and its own page; 1002's holds the procedure
    // and a page of its own, nothing of 1001's records.
    const QString own = s.record("1001", 3), other = s.record("1002", 1);
    // The new page is added behind the record that was shown, whose bytes stay unchanged at the
    // front.
    QVERIFY(readWholeFile(own).startsWith(readWholeFile(document)));
    QCOMPARE(pdfPages(own), pdfPages(document) + 1);
    QVERIFY(readWholeFile(other).startsWith(procedure));
    QCOMPARE(pdfPages(other), 4);
    const QString text = pdfText(other, 0);
    QVERIFY2(!text.contains(QStringLiteral("Aoife Dunmore")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Brendan Brennick")));
    // The hash and file name stored with 1002's record are those of the procedure, not of 1001's
    // record that was on screen.
    QCOMPARE(pdfInfo(other).value("QuilletProcedureSHA256"), sha256(procedure));
    QCOMPARE(pdfInfo(other).value("QuilletProcedureFile"), QStringLiteral("Hand.wash.pdf"));
    QCOMPARE(pdfInfo(other).value("QuilletStaffNo"), QStringLiteral("1002"));
}

void TestSignoff::signerAddedTwiceIsRefused() {
    Signoff s(QString::fromLatin1(kEmployees));
    auto form = s.form();
    QString pick;
    // pick is captured by reference, so one hook serves every step below.
    s.ui.onModal = [&pick](QDialog *dialog) {
        auto *select = qobject_cast<TfrmSelect *>(dialog);
        for (int row = 1; select && row < select->grdStaff->rowCount(); ++row)
            if (select->grdStaff->cell(selectgrid::kStaffNo, row) == pick)
                select->grdStaff->clickButton(selectgrid::kSelect, row);
        return select ? select->result() : int(QDialog::Rejected);
    };
    // 1002 joins once; 1002 again and 1001 (there from the start) are refused.
    const struct {
        const char *staff;
        int signersAfter;
        bool refused;
    } steps[] = {{"1002", 2, false}, {"1002", 2, true}, {"1001", 2, true}};
    for (const auto &step : steps) {
        pick = QString::fromLatin1(step.staff);
        // Messages pile up over the steps, so each step counts only what it added.
        const qsizetype before = s.ui.messages.size();
        form->AdvSmoothButton1Click();
        QCOMPARE(form->signers.size(), step.signersAfter);
        QCOMPARE(s.ui.messages.size() - before, qsizetype(step.refused ? 1 : 0));
        if (step.refused)
            QVERIFY2(s.ui.messages.last().text.contains(
                         QStringLiteral("(%1) is already in this sign-off").arg(pick)),
                     qPrintable(s.ui.messages.last().text));
    }
}

void TestSignoff::useSettingPersists() {
    Signoff s;
    {
        auto form = s.form();
        QVERIFY(!form->cbxPad->isChecked());
        form->cbxPad->setChecked(true);
        // setChecked does not emit clicked, so the handler that saves the setting is called by
        // hand.
        form->cbxPadClick();
    }
    // The first form is gone by now, so the next one can learn the setting only from what was
    // saved.
    QCOMPARE(IniFile::read(gsIniFile, "usepad", "on"), QStringLiteral("1"));
    auto next = s.form();
    QVERIFY(next->cbxPad->isChecked());
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestSignoff)
#include "tst_signoff.moc"
