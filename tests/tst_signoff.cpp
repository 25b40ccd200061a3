// Sign-off: the stroke store and mouse capture, the sign-off rules, group signing, the
// acknowledgement page and the signed record.
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPointingDevice>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabletEvent>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/termination.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/recordfiles.h"
#include "data/recordhashes.h"
#include "data/sqlrun.h"
#include "data/trainingqueries.h"
#include "data/trainingwriter.h"
#include "procedurepdf.h"
#include "samplepdf.h"
#include "scriptedui.h"
#include "selection/fSelect.h"
#include "signoff/ackpage.h"
#include "signoff/fComments.h"
#include "signoff/fSignPad.h"
#include "signoff/fSignoff.h"
#include "signoff/fgroup.h"
#include "signoff/fpdfSign.h"
#include "signoff/fpdfView.h"
#include "signoff/pdfjoin.h"
#include "signoff/pdfsafety.h"
#include "signoff/procedurebytes.h"
#include "signoff/recordproof.h"
#include "signoff/signedrecord.h"
#include "signoff/signerimages.h"
#include "signoff/strokestore.h"
#include "signoff/tabletpad.h"
#include "signofffixture.h"
#include "testfolder.h"
#include "wholefile.h"
#include "widgets/columngrid.h"

namespace {

QList<int> codes(const StrokeStore &store, int stroke = 0) {
    QList<int> out;
    for (int i = 0; i < store.stroke(stroke).codeCount(); ++i)
        out.append(store.stroke(stroke).code(i));
    return out;
}

// A PDF of the given objects, numbered from 1 (the catalogue), with a cross-reference table.
QByteArray pdfFromObjects(const QList<QByteArray> &objects, const QByteArray &trailerKeys = {}) {
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    QList<qint64> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qint64 xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qint64 offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " +
           trailerKeys + ">>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray pageObject(const QByteArray &parent, const QByteArray &contents,
                      const QByteArray &more = {}) {
    return "<< /Type /Page /Parent " + parent +
           " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " + contents +
           " " + more + " >>";
}

QByteArray textStream(const QByteArray &text) {
    const QByteArray content = "BT /F1 18 Tf 50 700 Td (" + text + ") Tj ET";
    return "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
           "\nendstream";
}

// A one-page procedure whose page tree has that many levels of nodes above the page.
QByteArray deepPageTree(int levels) {
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", QByteArray(),
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                 textStream("Deep")};
    // 2 is the root; nodes 5 .. 5 + levels - 2 below it; the page last.
    const int page = 5 + levels - 1;
    for (int level = 0; level < levels; ++level) {
        const int self = level == 0 ? 2 : 4 + level;
        const int kid = level == levels - 1 ? page : 5 + level;
        const QByteArray body =
            "<< /Type /Pages /Kids [" + QByteArray::number(kid) + " 0 R] /Count 1" +
            (level == 0 ? QByteArray()
                        : " /Parent " + QByteArray::number(self == 5 ? 2 : self - 1) + " 0 R") +
            " >>";
        if (level == 0)
            objects[1] = body;
        else
            objects.append(body);
    }
    objects.append(pageObject(QByteArray::number(page - 1) + " 0 R", "4 0 R"));
    return pdfFromObjects(objects);
}

// A one-page procedure with an array nested that deep in its page's resources.
QByteArray deeplyNestedResources(int depth) {
    const QByteArray nested = QByteArray(depth, '[') + QByteArray(depth, ']');
    return pdfFromObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", textStream("Nested"),
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << "
         "/Font << /F1 3 0 R >> /Deep " +
             nested + " >> /Contents 4 0 R >>"});
}

// A one-page procedure of ten forms, each drawing the next ten times: a few bytes that ask a
// viewer for ten thousand million drawing steps.
QByteArray formsDrawingForms(int levels) {
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                 textStream("Forms") + QByteArray(), QByteArray()};
    // Objects 6 .. 6 + levels - 1 are the forms; the page draws the first ten times.
    QByteArray tenTimes;
    for (int i = 0; i < 10; ++i) tenTimes += "/X Do ";
    const QByteArray pageContent = "q " + tenTimes + "Q";
    objects[3] = "<< /Length " + QByteArray::number(pageContent.size()) + " >>\nstream\n" +
                 pageContent + "\nendstream";
    objects[4] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
        "/X 6 0 R >> >> /Contents 4 0 R >>";
    for (int level = 0; level < levels; ++level) {
        const bool last = level == levels - 1;
        const QByteArray content = last ? QByteArray("0 0 1 1 re f") : tenTimes;
        const QByteArray resources =
            last ? QByteArray()
                 : " /Resources << /XObject << /X " + QByteArray::number(7 + level) + " 0 R >> >>";
        objects.append("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10]" + resources +
                       " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" +
                       content + "\nendstream");
    }
    return pdfFromObjects(objects);
}

// A procedure that acts when opened: an open action and named JavaScript in its catalogue, a
// page action and a link that launch programs.
QByteArray activeProcedure() {
    return pdfFromObjects(
        {"<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >> "
         "/AA << /WC << /S /JavaScript /JS (app.alert\\(2\\)) >> >> /Names << /JavaScript << "
         "/Names [(run) 6 0 R] >> >> /AcroForm << /Fields [8 0 R] /XFA (scripts) >> /Outlines 9 "
         "0 R >>",
         "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", textStream("Active page"),
         pageObject("2 0 R", "4 0 R",
                    "/AA << /O << /S /Launch /F (calc.exe) >> >> /Annots [ << /Type /Annot "
                    "/Subtype /Link /Rect [0 0 100 100] /A << /S /URI /URI (http://x) /Next << /S "
                    "/Launch /F (cmd.exe) >> >> >> 7 0 R ]"),
         "<< /S /JavaScript /JS (app.alert\\(3\\)) >>",
         "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << /S /GoTo /D [5 0 R /Fit] >> >>",
         "<< /FT /Tx /T (total) /AA << /K << /S /JavaScript /JS (event.value\\(\\)) >> /C << "
         "/S /JavaScript /JS (calc\\(\\)) >> >> >>",
         "<< /Type /Outlines /First 10 0 R /Last 10 0 R /Count 1 >>",
         "<< /Title (Run) /Parent 9 0 R /A << /S /Launch /F (calc.exe) >> >>"});
}

// A pad control for tests: providers and one pad as scripted, samples sent by hand.
class ScriptedPad final : public PadControl {
public:
    struct Provider {
        QString id;
        bool opens = true;
        int devices = 1;
    };
    QList<Provider> providers = {{QStringLiteral("{pad}")}};
    double physicalX = 4, physicalY = 2;
    qint32 maxX = 16000, maxY = 8000;
    int opened = -1;

    int GetNumProviders() override { return int(providers.size()); }
    QString GetProviderClassID(int index) override { return providers.value(index).id; }
    QString GetProviderDescription(const QString &id) override { return "Pad " + id; }
    bool OpenProvider(const QString &id) override {
        for (int i = 0; i < providers.size(); ++i)
            if (providers[i].id == id && providers[i].opens) return (opened = i) >= 0;
        return false;
    }
    int GetNumDevices() override { return providers.value(opened).devices; }
    void OpenConnection(int) override {}
    double ConnGetPhysicalX() override { return physicalX; }
    double ConnGetPhysicalY() override { return physicalY; }
    qint32 ConnGetDataRangeMinX() override { return 0; }
    qint32 ConnGetDataRangeMaxX() override { return maxX; }
    qint32 ConnGetDataRangeMinY() override { return 0; }
    qint32 ConnGetDataRangeMaxY() override { return maxY; }
    void sample(qint32 x, qint32 y, qint32 z) { emit OnPadData(x, y, z, z > 0, false, 0, 0, 0); }
};

// Installs a scripted pad for every pad dialog made while it lives; pad() is the latest one.
struct PadScript {
    ScriptedPad blueprint;
    QPointer<ScriptedPad> latest;
    PadScript() {
        setPadControlFactory([this](QWidget *) {
            auto pad = std::make_unique<ScriptedPad>();
            pad->providers = blueprint.providers;
            pad->physicalX = blueprint.physicalX;
            pad->physicalY = blueprint.physicalY;
            pad->maxX = blueprint.maxX;
            pad->maxY = blueprint.maxY;
            latest = pad.get();
            return pad;
        });
    }
    ~PadScript() { setPadControlFactory({}); }
    ScriptedPad *pad() const { return latest.data(); }
};

// The image masks (signatures) on the record's last page, by libqpdf.
std::vector<QPDFObjectHandle> signatureImages(QPDF &pdf) {
    std::vector<QPDFObjectHandle> found;
    QPDFObjectHandle last = QPDFPageDocumentHelper(pdf).getAllPages().back().getObjectHandle();
    QPDFObjectHandle objects = last.getKey("/Resources").getKey("/XObject");
    for (const std::string &name : objects.getKeys()) {
        QPDFObjectHandle image = objects.getKey(name);
        QPDFObjectHandle mask =
            image.isStream() ? image.getDict().getKey("/ImageMask") : QPDFObjectHandle::newNull();
        if (mask.isBool() && mask.getBoolValue()) found.push_back(image);
    }
    return found;
}

// Changes a record as someone might after filing; false when the change could not be made.
bool tamper(const QString &how, const QString &record, const QString &scratch) {
    QByteArray bytes = readWholeFile(record);
    const QString out = scratch + QStringLiteral("/tampered.pdf");
    auto replaceRecord = [&] { return QFile::remove(record) && QFile::rename(out, record); };
    if (how == QLatin1String("page text")) {
        const qsizetype at = bytes.indexOf("Procedure page 2");
        if (at < 0) return false;
        bytes[at + 15] = '8';
        return writeWholeFile(record, bytes);
    }
    if (how == QLatin1String("signature image byte")) {
        QPDF pdf;
        const QByteArray name = record.toUtf8();  // libqpdf keeps the pointer
        pdf.processFile(name.constData());
        const std::vector<QPDFObjectHandle> images = signatureImages(pdf);
        if (images.empty()) return false;
        const qsizetype object =
            bytes.lastIndexOf(QByteArray::number(images.front().getObjectID()) + " 0 obj");
        const qsizetype data = bytes.indexOf("stream", object) + 8;

        if (object < 0 || data < 8) return false;
        bytes[data + 4] = char(bytes[data + 4] ^ 0x20);
        return writeWholeFile(record, bytes);
    }
    if (how == QLatin1String("signature image replaced")) {
        QPDF pdf;
        const QByteArray name = record.toUtf8();  // libqpdf keeps the pointer
        pdf.processFile(name.constData());
        std::vector<QPDFObjectHandle> images = signatureImages(pdf);
        if (images.size() < 2) return false;
        QPDFObjectHandle trainer = images[0], other = images[1];
        trainer.replaceStreamData(other.getRawStreamData(), other.getDict().getKey("/Filter"),
                                  other.getDict().getKey("/DecodeParms"));
        for (const char *key : {"/Width", "/Height"})
            trainer.getDict().replaceKey(key, other.getDict().getKey(key));
        const QByteArray outName = out.toUtf8();
        QPDFWriter writer(pdf, outName.constData());
        writer.write();
        return replaceRecord();
    }
    if (how == QLatin1String("last page removed"))
        return runQpdf({record, "--pages", record, "1-r2", "--", out}) && replaceRecord();
    if (how == QLatin1String("page appended")) {
        const QString extra = scratch + QStringLiteral("/extra.pdf");
        writeSamplePdf(extra, 1);
        return runQpdf({record, "--pages", record, extra, "--", out}) && replaceRecord();
    }
    if (how == QLatin1String("procedure swapped")) {
        // Made again on another revision of the procedure, the same page and information on
        // top, as a forger would.
        const QString revision = scratch + QStringLiteral("/Hand.wash.pdf"),
                      page = scratch + QStringLiteral("/page.pdf");
        if (!writeWholeFile(revision, buildProcedure(4, {})) ||
            !runQpdf({record, "--pages", record, "r1", "--", page}))
            return false;
        DocumentInfo info;
        const QMap<QString, QString> read = pdfInfo(record);
        for (auto it = read.begin(); it != read.end(); ++it)
            if (it.key().startsWith(QLatin1String("Quillet")) &&
                it.key() != QLatin1String(kInfoProcedureSha256 + 1))
                info.append({"/" + it.key().toLatin1(), it.value()});
        JoinOutcome outcome;
        return joinPdfs(revision, page, out, info, &outcome) && replaceRecord();
    }
    return false;
}
}  // namespace

class TestSignoff : public QObject {
    Q_OBJECT
private slots:
    void strokeCodes_data();
    void strokeCodes();
    void longMoveReplaysToItsEnd();
    void finishedStrokeIsShortened();
    void strokeAndBufferLimitsInTheDialog();
    void clickWithoutMoveAndConfirmChecks();
    void clearedStrokesDoNotComeBack();

    void durationRounding_data();
    void durationRounding();
    void courseNameCutAtFirstDot();
    void lowestFreeRecordNumber();

    void finishingRules_data();
    void finishingRules();
    void signerImagesHaveOneNameEach();
    void signaturesLiveOnlyDuringTheSignoff();
    void groupSigning();
    void groupSignersGetTheirOwnStage();
    void captionNamesWhoAndClosingAsks();
    void longTextsStayInTheirBoxes();
    void longTitleStaysInTheHeader_data();
    void longTitleStaysInTheHeader();
    void commentsDialogTakesWhatThePageHolds_data();
    void commentsDialogTakesWhatThePageHolds();
    void commentsLeftCountsDown_data();
    void commentsLeftCountsDown();
    void failedSignerStaysForAnotherFinish();
    void endOfProgramFilesNothingOnUnansweredDialogs();
    void unsafeGroupSignerIsRefused();
    void recordHoldsTheProcedureAsShown();
    void hostileProcedureIsRefusedBeforeItIsShown_data();
    void hostileProcedureIsRefusedBeforeItIsShown();
    void recordCarriesNoActionsNorLock_data();
    void recordCarriesNoActionsNorLock();
    void groupOnAnEarlierRecord_data();
    void groupOnAnEarlierRecord();
    void signerAddedTwiceIsRefused();
    void overlongTextsAreRefusedBeforeTheDatabase();
    void useSettingPersists();

    void padSizesTheDrawing_data();
    void padSizesTheDrawing();
    void padDrawsOnlyWhileThePenTouches();
    void padConfirmAndClear();
    void signingWithThePad();
    void tabletInputIsAPad();

    void pageTextsPerStage_data();
    void pageTextsPerStage();
    void recordHoldsProcedureThenPageAndRow();
    void unjoinableProcedureFailsAtOnce();
    void signatureBoxLooksAsCaptured();
    void signaturePictureReadAsAnyReaderReadsIt_data();
    void signaturePictureReadAsAnyReaderReadsIt();
    void pageWrittenLooksAsDrawnByQt_data();
    void pageWrittenLooksAsDrawnByQt();
    void captureWindowFitsTheWorkArea_data();
    void captureWindowFitsTheWorkArea();
    void groupDialogIsLeftByCloseOrEscape();
    void joinKeepsEveryKindOfProcedureValid_data();
    void joinKeepsEveryKindOfProcedureValid();
    void joinKeepsTheDigestsOfWhatItWrote_data();
    void joinKeepsTheDigestsOfWhatItWrote();
    void brokenProcedureIsRefused_data();
    void brokenProcedureIsRefused();

    void recordCarriesItsSigning_data();
    void recordCarriesItsSigning();
    void tamperedRecordIsChanged_data();
    void tamperedRecordIsChanged();
    void recordSignedOntoARecordNamesOnlyItsSigners();
    void recordInAnotherEmployeesFolderIsChanged();
    void recordWithoutStoredHashIsUnknown();
    void verifyCommandWithoutDisplay();
};

void TestSignoff::strokeCodes_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("10 px right") << QPoint(100, 100) << QPoint(110, 100)
                                 << QList<int>{8, 8, 8, 8, 8};
    QTest::newRow("(0,0) to (3,1)") << QPoint(0, 0) << QPoint(3, 1) << QList<int>{0, 7, 0};
    QTest::newRow("(10,10) up to (10,4)")
        << QPoint(10, 10) << QPoint(10, 4) << QList<int>{10, 10, 10};
    QTest::newRow("3 px left: a doubled code never matches")
        << QPoint(5, 5) << QPoint(2, 5) << QList<int>{12, 4};
    QTest::newRow("diagonal down-left") << QPoint(5, 5) << QPoint(3, 7) << QList<int>{13};
}

void TestSignoff::strokeCodes() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<int>, expected);
    StrokeStore store;
    QVERIFY(store.beginStroke(from.x(), from.y()));
    QCOMPARE(store.addLine(from.x(), from.y(), to.x(), to.y()), StrokeStore::AddResult::Added);
    QCOMPARE(codes(store), expected);
}

void TestSignoff::longMoveReplaysToItsEnd() {
    StrokeStore store;
    store.beginStroke(10, 20);
    store.addLine(10, 20, 310, 137);  // 300 steps along x
    store.endStroke();
    int steps = 0;
    QPoint end;
    store.replay([&](QPoint, QPoint to, QRgb, int) {
        ++steps;
        end = to;
    });
    QCOMPARE(steps, 300);
    QCOMPARE(end, QPoint(310, 137));
}

void TestSignoff::finishedStrokeIsShortened() {
    StrokeStore store;
    store.beginStroke(0, 0);
    QCOMPARE(store.stroke(0).bytes(), 2502);
    store.addLine(0, 0, 0, 9);  // 9 steps down: codes 14, 14, 14, 14, 6
    store.endStroke();
    QCOMPARE(store.stroke(0).codeCount(), 5);
    QCOMPARE(store.stroke(0).bytes(), 2 + 2 * 2);
}

void TestSignoff::captureWindowFitsTheWorkArea_data() {
    QTest::addColumn<QSize>("workArea");
    QTest::addColumn<bool>("compact");
    QTest::newRow("plant PC with a panel") << QSize(1366, 728) << true;
    QTest::newRow("plant PC, no panel") << QSize(1366, 768) << true;
    QTest::newRow("large screen") << QSize(1920, 1040) << false;
}

void TestSignoff::captureWindowFitsTheWorkArea() {
    QFETCH(QSize, workArea);
    QFETCH(bool, compact);
    ScriptedUi ui;
    TestFolder folder;
    TfrmSignoff dialog;
    dialog.arrangeFor(workArea);
    QCOMPARE(dialog.isCompact(), compact);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The window and a title bar within the work area, every control within the window.
    QVERIFY2(dialog.height() + 40 <= workArea.height(),
             qPrintable(QString::number(dialog.height())));
    QVERIFY(dialog.width() <= workArea.width());
    for (QWidget *control : dialog.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (control->isHidden()) continue;
        QVERIFY2(dialog.rect().contains(control->geometry()),
                 qPrintable(control->objectName() + control->metaObject()->className()));
    }
    // Nothing overlaps the drawing area, which keeps its size.
    QCOMPARE(dialog.PaintBox1->size(), QSize(800, 250));
    for (QWidget *control :
         {static_cast<QWidget *>(dialog.Memo1), static_cast<QWidget *>(dialog.Label5),
          static_cast<QWidget *>(dialog.EDTExpect), static_cast<QWidget *>(dialog.BitBtn1),
          static_cast<QWidget *>(dialog.BitBtn2)})
        QVERIFY(!control->geometry().intersects(dialog.PaintBox1->geometry()));
    QVERIFY(!dialog.BitBtn2->geometry().intersects(dialog.EDTExpect->geometry()));
    QVERIFY(!dialog.BitBtn2->geometry().intersects(dialog.EDTExpectStaff->geometry()));
    // The acknowledgement is wrapped and shown whole, without scrolling.
    QCOMPARE(dialog.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(dialog.Memo1->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(dialog.Memo1->verticalScrollBar()->maximum(), 0);

    // Drawn and confirmed, the image is the drawing area's 800 x 250.
    dialog.PaintBox1MouseDown(10, 10);
    dialog.PaintBox1MouseMove(300, 200);
    dialog.PaintBox1MouseUp();
    dialog.EDTExpect->setText(QStringLiteral("Pat Doyle"));
    dialog.BitBtn2->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(QImage(programFile(QStringLiteral("temp.bmp"))).size(), QSize(800, 250));
}

void TestSignoff::groupDialogIsLeftByCloseOrEscape() {
    TfrmGroup group(nullptr);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QVERIFY(group.cmdClose->isVisible());
    QVERIFY(group.rect().contains(group.cmdClose->geometry()));
    QVERIFY(!group.cmdClose->geometry().intersects(group.grdStaff->geometry()));
    for (const bool byEscape : {true, false}) {
        group.show();
        group.setResult(-1);
        if (byEscape)
            QTest::keyClick(&group, Qt::Key_Escape);
        else
            group.cmdClose->click();
        QCOMPARE(group.result(), int(QDialog::Rejected));
        QVERIFY(!group.isVisible());
    }
}

void TestSignoff::strokeAndBufferLimitsInTheDialog() {
    ScriptedUi ui;
    TestFolder folder;
    TfrmSignoff dialog;
    for (int i = 0; i < StrokeStore::kMaxStrokes; ++i) {
        dialog.PaintBox1MouseDown(10, 10 + i);
        dialog.PaintBox1MouseMove(20, 10 + i);
        dialog.PaintBox1MouseUp();
    }
    QCOMPARE(dialog.store().count(), 99);
    QVERIFY(ui.messages.isEmpty());
    dialog.PaintBox1MouseDown(5, 5);
    QCOMPARE(ui.messages.size(), 1);
    QCOMPARE(ui.messages[0].text, QStringLiteral("no buffer space"));
    dialog.PaintBox1MouseMove(50, 50);  // draws nothing
    dialog.PaintBox1MouseUp();
    QCOMPARE(dialog.store().count(), 99);

    // A stroke of more than 4999 codes: the codes that fit stay, drawing stops.
    dialog.BitBtn1Click();
    ui.messages.clear();
    dialog.PaintBox1MouseDown(0, 0);
    for (int i = 0; i < 14 && ui.messages.isEmpty(); ++i) {
        dialog.PaintBox1MouseMove(i % 2 ? 0 : 799, i % 2 ? i : i + 1);
    }
    QCOMPARE(ui.messages.size(), 1);
    QCOMPARE(ui.messages[0].text, QStringLiteral("buffer full"));
    QCOMPARE(dialog.store().stroke(0).codeCount(), StrokeStore::kMaxCodes);
    dialog.PaintBox1MouseMove(400, 100);  // ignored until the next press
    dialog.PaintBox1MouseUp();
    QCOMPARE(dialog.store().stroke(0).codeCount(), StrokeStore::kMaxCodes);
    QCOMPARE(dialog.store().stroke(0).bytes(), 2 + 2 * 1250);
}

void TestSignoff::clickWithoutMoveAndConfirmChecks() {
    ScriptedUi ui;
    TestFolder folder;
    TfrmSignoff dialog;
    dialog.cmdOKClick();
    QCOMPARE(ui.messages.size(), 1);
    QCOMPARE(ui.messages[0].text, QStringLiteral("Please sign your name"));
    QCOMPARE(ui.messages[0].caption, QStringLiteral("Brannow"));
    dialog.PaintBox1MouseDown(30, 30);
    dialog.PaintBox1MouseMove(30, 30);  // the same point: ignored
    dialog.PaintBox1MouseMove(-1, 40);  // outside: ignored
    dialog.PaintBox1MouseUp();
    QCOMPARE(dialog.store().count(), 0);
    QCOMPARE(dialog.gilines(), 1);
    // A click that drew nothing is no signature.
    dialog.cmdOKClick();
    QCOMPARE(ui.messages.size(), 2);
    QCOMPARE(ui.messages[1].text, QStringLiteral("Please sign your name"));
    dialog.PaintBox1MouseDown(30, 30);
    dialog.PaintBox1MouseMove(90, 40);
    dialog.PaintBox1MouseUp();
    ui.messages.clear();
    dialog.cmdOKClick();
    QCOMPARE(ui.messages.size(), 1);
    QCOMPARE(ui.messages[0].text, QStringLiteral("Please Type your name in"));
    QVERIFY(!QFile::exists(programFile("temp.bmp")));
    dialog.EDTExpect->setText(QStringLiteral("Aoife"));
    dialog.cmdOKClick();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QImage saved(programFile("temp.bmp"));
    QCOMPARE(saved.size(), QSize(800, 250));
    QCOMPARE(QColor(saved.pixel(5, 5)), QColor(255, 255, 224));
    QCOMPARE(QColor(saved.pixel(60, 35)), QColor(Qt::black));
}

void TestSignoff::clearedStrokesDoNotComeBack() {
    ScriptedUi ui;
    TestFolder folder;
    TfrmSignoff dialog;
    dialog.PaintBox1MouseDown(10, 100);
    dialog.PaintBox1MouseMove(300, 100);
    dialog.PaintBox1MouseUp();
    QCOMPARE(QColor(dialog.canvas().pixel(150, 100)), QColor(Qt::black));
    dialog.PaintBox1Paint();  // a repaint replays the store
    QCOMPARE(QColor(dialog.canvas().pixel(150, 100)), QColor(Qt::black));
    dialog.BitBtn1Click();
    dialog.PaintBox1Paint();
    QCOMPARE(QColor(dialog.canvas().pixel(150, 100)), QColor(255, 255, 224));
    QCOMPARE(dialog.gilines(), 1);  // clearing keeps the release count
    // What was cleared signs nobody.
    dialog.EDTExpect->setText(QStringLiteral("Aoife"));
    dialog.cmdOKClick();
    QCOMPARE(ui.messages.value(0).text, QStringLiteral("Please sign your name"));
    QVERIFY(!QFile::exists(programFile("temp.bmp")));
}

void TestSignoff::durationRounding_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("clock");  // the sign-off form's clock, hh:nn:ss
    QTest::addColumn<QString>("took");   // the page's duration text
    QTest::newRow("20 s") << 20 << 0 << "00:00:20"
                          << "Training took 00:00  to complete";
    QTest::newRow("30 s, half to even") << 30 << 0 << "00:00:30"
                                        << "Training took 00:00  to complete";
    QTest::newRow("40 s") << 40 << 1 << "00:00:40"
                          << "Training took 00:00  to complete";
    QTest::newRow("90 s, half to even") << 90 << 2 << "00:01:30"
                                        << "Training took 00:01  to complete";
    QTest::newRow("150 s, half to even") << 150 << 2 << "00:02:30"
                                         << "Training took 00:02  to complete";
    QTest::newRow("12 min 50 s") << 770 << 13 << "00:12:50"
                                 << "Training took 00:12  to complete";
    QTest::newRow("3,700 s") << 3700 << 62 << "01:01:40"
                             << "Training took 01:01  to complete";
    // Past a day the clock starts again, as a time of day does.
    QTest::newRow("25 hours and 2 minutes") << 90120 << 1502 << "01:02:00"
                                            << "Training took 01:02  to complete";
}

void TestSignoff::durationRounding() {
    QFETCH(int, seconds);
    QFETCH(int, minutes);
    QFETCH(QString, clock);
    QFETCH(QString, took);
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0));
    const QDateTime end = start.addSecs(seconds);
    QCOMPARE(durationMinutes(start, end), minutes);
    QCOMPARE(elapsedClock(start, end), clock);
    QCOMPARE(trainingTookText(start, end), took);
}

void TestSignoff::courseNameCutAtFirstDot() {
    QCOMPARE(courseNameOf(QStringLiteral("/x/Hand.wash.pdf")), QStringLiteral("Hand"));
    QCOMPARE(courseNameOf(QStringLiteral("/x/Knives")), QStringLiteral("Knives"));
}

void TestSignoff::lowestFreeRecordNumber() {
    TestFolder folder;
    QDir().mkpath(folder.path("e"));
    for (const char *name : {"e/1.pdf", "e/3.pdf"}) {
        QFile file(folder.path(name));
        file.open(QIODevice::WriteOnly);
    }
    QCOMPARE(::lowestFreeRecordNumber(folder.path("e")), 2);
    QCOMPARE(::lowestFreeRecordNumber(folder.path("empty")), 1);
}

void TestSignoff::finishingRules_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("trainer");
    QTest::addColumn<bool>("employee");
    QTest::addColumn<bool>("translator");
    QTest::addColumn<bool>("answerTranslatorRequired");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("filed");
    QTest::newRow("offline") << false << true << true << true << false
                             << "Application must be online to signoff" << false;
    QTest::newRow("nobody signed") << true << false << false << false << false
                                   << "The Trainer and Employee must Sign off" << false;
    QTest::newRow("employee missing") << true << true << false << false << false
                                      << "The Trainer and Employee must Sign off" << false;
    QTest::newRow("translator was required")
        << true << true << true << false << true << "Please have the Translator sign" << false;
    QTest::newRow("no translator needed") << true << true << true << false << false << "" << true;
    QTest::newRow("all signed") << true << true << true << true << false << "" << true;
}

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
    glOnline = online;
    // The translator question comes only once the rules before it hold.
    const bool asked = !translator && online && trainer && employee;
    if (asked) s.ui.answers = {answerTranslatorRequired};
    form->cmdFinishClick();
    if (message.isEmpty()) {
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
    QCOMPARE(QFile::exists(s.record("1001", 1)), filed);
    QCOMPARE(form->result(), filed ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(loadTrainingHistory("1001").size(), filed ? 1 : 0);
}

void TestSignoff::signerImagesHaveOneNameEach() {
    Signoff s;
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdTransNoClick();
    form->cmdEmpNoClick();
    QVERIFY(form->gdManager.isValid() && form->gdTranslator.isValid() && form->gdEmp.isValid());
    QVERIFY(form->cmdManYes->isVisibleTo(form.get()) && !form->cmdManNo->isVisibleTo(form.get()));
    QCOMPARE(signerImagePath("man"), programFile("tempMan.bmp"));
    QCOMPARE(signerImagePath("MAN"), programFile("tempMan.bmp"));
    QCOMPARE(signerImagePath("trans"), programFile("tempTrans.bmp"));
    QCOMPARE(signerImagePath("queue", "1001"), programFile("temp-1001.bmp"));
    // No staff number names the trainer's or the translator's image, whatever its case.
    for (const char *staff : {"man", "Man", "MAN", "trans", "Trans", ""}) {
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
    const QDateTime before = form->gdTranslator;
    form->cmdTransNoClick();
    QCOMPARE(form->gdTranslator, before);
}

void TestSignoff::signaturesLiveOnlyDuringTheSignoff() {
    Signoff s;
    const QStringList scratch = {"temp.bmp", "tempMan.bmp", "tempman.bmp", "temp1001.bmp",
                                 "sign.pdf"};
    auto leftInFolder = [] {
        return QDir(programFolder())
            .entryList({QStringLiteral("temp*.bmp"), QStringLiteral("sign.pdf")}, QDir::Files);
    };
    // Left behind by an earlier sign-off: a signature that is nobody's in this one.
    QImage old(40, 20, QImage::Format_RGB32);
    old.fill(Qt::black);
    for (const QString &name : scratch) QVERIFY(old.save(programFile(name), "BMP"));
    {
        auto form = s.form();
        QCOMPARE(leftInFolder(), QStringList());
        // A capture that confirms without writing its image signs nobody, even with an older
        // captured image lying in the folder.
        QVERIFY(old.save(programFile("temp.bmp"), "BMP"));
        s.ui.onModal = [](QDialog *) { return int(QDialog::Accepted); };
        form->cmdManNoClick();
        QVERIFY(!form->gdManager.isValid());
        QCOMPARE(s.ui.messages.size(), 1);
        QVERIFY(!QFile::exists(signerImagePath("man")));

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

void TestSignoff::groupSigning() {
    Signoff s(QString::fromLatin1(kEmployees));
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();  // one signer signs directly, no group dialog
    QVERIFY(form->gdEmp.isValid());

    // Add Person: two more signers; employees must sign again.
    for (const char *staff : {"1002", "1003"}) {
        s.ui.onModal = [staff](QDialog *dialog) {
            auto *select = qobject_cast<TfrmSelect *>(dialog);
            for (int row = 1; select && row < select->grdStaff->rowCount(); ++row)
                if (select->grdStaff->cell(0, row) == QLatin1String(staff))
                    select->grdStaff->clickButton(4, row);
            return select ? select->result() : int(QDialog::Rejected);
        };
        form->AdvSmoothButton1Click();
    }
    QCOMPARE(form->signers, SignerList({{"1001", "Aoife Dunmore", true},
                                        {"1002", "Brendan Brennick", false},
                                        {"1003", "Ciara Murphy", false}}));
    QVERIFY(!form->gdEmp.isValid());
    QVERIFY(form->cmdEmpNo->isVisibleTo(form.get()));
    QVERIFY(!form->wfchecksign());

    // In the group dialog: 1002 signs, 1003 is removed; 1001 had signed already.
    s.ui.onModal = [](QDialog *dialog) {
        auto *group = qobject_cast<TfrmGroup *>(dialog);
        if (!group) return signWithMouse(dialog);
        [&] {
            QCOMPARE(group->signers().size(), 3);
            // The dialog shows the list as given, a row each, with its buttons.
            QCOMPARE(group->grdStaff->rowCount(), 4);
            QCOMPARE(group->grdStaff->cell(2, 1), QStringLiteral("Yes"));
            QCOMPARE(group->grdStaff->cell(0, 3), QStringLiteral("1003"));
            QVERIFY(group->grdStaff->cell(2, 2).isEmpty());
            QVERIFY(group->grdStaff->hasButton(3, 2) && group->grdStaff->hasButton(4, 2));
        }();
        group->grdStaffButtonClick(3, 2);
        group->grdStaffButtonClick(4, 3);
        [&] { QCOMPARE(group->grdStaff->cell(2, 2), QStringLiteral("Yes")); }();
        return int(QDialog::Rejected);
    };
    form->cmdEmpNoClick();
    QCOMPARE(form->signers,
             SignerList({{"1001", "Aoife Dunmore", true}, {"1002", "Brendan Brennick", true}}));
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
        QCOMPARE(inkedBands(s.record(staff, 1), QStringLiteral("prEmp")),
                 QList<int>{signatureBand(staff)});
        QCOMPARE(inkedBands(s.record(staff, 1), QStringLiteral("prMan")), QList<int>{0});
    }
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
    gsCourse = QStringLiteral("Knife Sharpening");
    gsCourseType = QStringLiteral("Refresher");
    auto form = s.form();
    form->cmdManNoClick();
    form->signers.clear();
    const QStringList staff = {"1001", "1002", "1003", "1004"};
    for (int row = 1; row <= 4; ++row) {
        form->signers.append({staff[row - 1], QStringLiteral("Signer %1").arg(row), true});
        if (row > 1)
            QVERIFY(QFile::copy(signerImagePath("man"), signerImagePath("queue", staff[row - 1])));
    }
    QVERIFY(QFile::copy(signerImagePath("man"), signerImagePath("queue", "1001")));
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
        const HistoryRow row = loadTrainingHistory(QString::fromLatin1(e.staff)).value(0);
        QCOMPARE(row.courseType, QString::fromLatin1(e.type));
        QCOMPARE(row.expiry.date(), s.ui.clock.date().addDays(e.expiryDays));
    }
    QCOMPARE(gsCourseType, QStringLiteral("Refresher"));  // restored
}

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
    form->show();
    form->cmdManNoClick();
    QVERIFY(form->gdManager.isValid());
    // Signed by someone: asked first; "No" keeps it open with the signature.
    s.ui.answers = {false};
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QVERIFY(form->gdManager.isValid());
    QCOMPARE(s.ui.questions.size(), 1);
    QVERIFY(s.ui.questions[0].text.startsWith(QStringLiteral("Close the sign-off?")));
    QVERIFY(s.ui.questions[0].noByDefault);  // Enter keeps the signatures
    s.ui.answers = {true};
    QVERIFY(form->close());
    QVERIFY(!QFile::exists(s.record("1001", 1)));
}

namespace {

// One word of a page as poppler's text extractor finds it, in points from the page's corner.
struct PageWord {
    QString text;
    QRectF box;
};

QList<PageWord> pageWords(const AckPage &page) {
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    page.write(pdf);
    QProcess extract;
    extract.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-bbox"), QStringLiteral("-"), QStringLiteral("-")});
    extract.write(pdf.data());
    extract.closeWriteChannel();
    extract.waitForFinished();
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                       "yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QList<PageWord> words;
    const QString html = QString::fromUtf8(extract.readAllStandardOutput());
    for (auto m = word.globalMatch(html); m.hasNext();) {
        const auto w = m.next();
        QString text = w.captured(5);
        text.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        words.append({text, QRectF(QPointF(w.captured(1).toDouble(), w.captured(2).toDouble()),
                                   QPointF(w.captured(3).toDouble(), w.captured(4).toDouble()))});
    }
    return words;
}

// The words of a page that another page, the same but for one text, does not have.
QList<PageWord> addedWords(const QList<PageWord> &page, QList<PageWord> other) {
    QList<PageWord> added;
    for (const PageWord &w : page) {
        const auto same = std::find_if(other.begin(), other.end(), [&](const PageWord &o) {
            return o.text == w.text && qAbs(o.box.left() - w.box.left()) < 0.01 &&
                   qAbs(o.box.top() - w.box.top()) < 0.01;
        });
        if (same != other.end())
            other.erase(same);
        else
            added.append(w);
    }
    return added;
}

// Words line by line, top down and left to right, run together.
QString readAlong(QList<PageWord> words) {
    std::sort(words.begin(), words.end(), [](const PageWord &a, const PageWord &b) {
        return qAbs(a.box.top() - b.box.top()) > 0.5 ? a.box.top() < b.box.top()
                                                     : a.box.left() < b.box.left();
    });
    QString text;
    for (const PageWord &w : words) text += w.text;
    return text;
}

QString withoutSpaces(QString text) {
    static const QRegularExpression space(QStringLiteral("\\s"));
    return text.remove(space);
}

QRectF onPage(const AckPage &page, const char *element) {
    return page.element(QString::fromLatin1(element))
        .box.translated(AckPage::kContentLeft, AckPage::kContentTop);
}

// The size a word is printed in, from its height beside the first word of an element drawn as
// designed (the extractor's word height is the font's ascent and descent at its size).
double pointSize(const PageWord &word, const AckPage &page, const QList<PageWord> &words,
                 const char *element) {
    const AckPage::Element &e = page.element(QString::fromLatin1(element));
    const QString first = e.lines.value(0).section(QLatin1Char(' '), 0, 0);
    const QPointF at = onPage(page, element).topLeft();
    for (const PageWord &w : words)
        if (w.text == first && qAbs(w.box.left() - at.x()) < 1 && qAbs(w.box.top() - at.y()) < 1)
            return e.fontSize * word.box.height() / w.box.height();
    return 0;
}

QString described(const PageWord &w) {
    return QStringLiteral("\"%1\" at %2,%3-%4,%5")
        .arg(w.text)
        .arg(w.box.left())
        .arg(w.box.top())
        .arg(w.box.right())
        .arg(w.box.bottom());
}

// The number a "characters left" label shows, or -1.
int charactersLeftOn(const QLabel *label) {
    static const QRegularExpression left(QStringLiteral("^(\\d+) characters? left$"));
    const auto m = left.match(label->text());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString twentyCommentLines() {
    QStringList lines;
    for (int i = 1; i <= 20; ++i)
        lines.append(QStringLiteral("Cmmm line %1 of the comments").arg(i));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

void TestSignoff::longTextsStayInTheirBoxes() {
    // Comments longer than the dialog takes, given to the page directly, and the
    // acknowledgement text as designed (its second line is wider than its box).
    const QString comment = twentyCommentLines();
    QVERIFY(!AckPage::commentFits(comment));
    AckPage page;
    page.setText(QStringLiteral("txtComment"), comment);
    const QList<PageWord> all = pageWords(page);
    for (const char *element : {"txtComment", "memAck"}) {
        AckPage without = page;
        without.clearText(QString::fromLatin1(element));
        const QList<PageWord> words = addedWords(all, pageWords(without));
        QVERIFY2(words.size() > 3, element);
        const QRectF box = onPage(page, element).adjusted(-0.01, -0.01, 0.01, 0.01);
        for (const PageWord &w : words)
            QVERIFY2(box.contains(w.box),
                     qPrintable(QLatin1String(element) + QLatin1String(": ") + described(w)));
    }
    // The comments in readable print up to where the box ends, in order, and the cut shown.
    AckPage without = page;
    without.clearText(QStringLiteral("txtComment"));
    const QList<PageWord> drawn = addedWords(all, pageWords(without));
    for (const PageWord &w : drawn)
        QVERIFY2(pointSize(w, page, all, "txtMan") >= 8 - 0.01, qPrintable(described(w)));
    const QString read = readAlong(drawn);
    QVERIFY2(read.endsWith(QStringLiteral("\u2026")), qPrintable(read));
    QVERIFY2(withoutSpaces(comment).startsWith(read.chopped(1)), qPrintable(read));
}

void TestSignoff::longTitleStaysInTheHeader_data() {
    QTest::addColumn<QString>("course");
    QTest::addColumn<bool>("asDesigned");  // one line in the design's place and size
    QString word;
    while (word.size() < 100) word += QStringLiteral("Boningknifesharpening");
    QStringList wideWords(10, QString(9, QLatin1Char('W')));
    wideWords.last() += QLatin1Char('W');
    QTest::newRow("short") << QStringLiteral("Knife Sharpening") << true;
    QTest::newRow("100 wide letters") << QString(100, QLatin1Char('W')) << false;
    QTest::newRow("100 characters of wide words") << wideWords.join(QLatin1Char(' ')) << false;
    QTest::newRow("100 characters of mixed words")
        << QStringLiteral(
               "Working safely at the Wentworth bone saw, carcass splitter and "
               "hock cutter, Workstation WM-14 Hall B")
        << false;
    QTest::newRow("one word of 100 characters") << word.left(100) << false;
}

void TestSignoff::longTitleStaysInTheHeader() {
    QFETCH(QString, course);
    QFETCH(bool, asDesigned);
    if (!asDesigned) QCOMPARE(course.size(), 100);  // as long as the course column allows
    const QString title = QStringLiteral("Title: ") + course;
    AckPage page, without;
    page.setLabel(QStringLiteral("lblTitle"), title);
    without.setLabel(QStringLiteral("lblTitle"), QString());
    const QList<PageWord> all = pageWords(page);
    const QList<PageWord> words = addedWords(all, pageWords(without));
    QCOMPARE(readAlong(words), withoutSpaces(title));  // all of it, in order

    // Between the picture and the details boxes, below the section line, above the header's
    // bottom, clear of the frame lines' width.
    const QRectF header = onPage(page, "PRRect11"), picture = onPage(page, "PRRect12"),
                 details = onPage(page, "PRRect13");
    double belowSection = 0;
    for (const PageWord &w : all)
        if (w.text == QLatin1String("Section")) belowSection = w.box.bottom();
    QVERIFY(belowSection > header.top());
    const QRectF room(QPointF(picture.right() + 0.5, belowSection),
                      QPointF(details.left() - 0.5, header.bottom() - 0.5));
    QSet<int> lines;
    for (const PageWord &w : words) {
        QVERIFY2(room.contains(w.box), qPrintable(described(w)));
        const double size = pointSize(w, page, all, "lblDate");
        QVERIFY2(size >= 8 - 0.01, qPrintable(QString::number(size) + described(w)));
        if (asDesigned) {
            QVERIFY2(qAbs(size - page.element(QStringLiteral("lblTitle")).fontSize) < 0.01,
                     qPrintable(QString::number(size)));
            QVERIFY2(qAbs(w.box.top() - onPage(page, "lblTitle").top()) < 0.01,
                     qPrintable(described(w)));
        }
        lines.insert(qRound(w.box.top() * 10));
    }
    QVERIFY2(lines.size() <= (asDesigned ? 1 : 2), qPrintable(QString::number(lines.size())));
}

void TestSignoff::commentsDialogTakesWhatThePageHolds_data() {
    QTest::addColumn<QString>("existing");
    QTest::addColumn<int>("at");  // where the paste goes in
    QTest::addColumn<QString>("pasted");
    QString wideWords;
    for (int i = 0; i < 6; ++i) wideWords += QString(70, QLatin1Char('M')) + QLatin1Char('\n');
    QTest::newRow("twenty short lines") << QString() << 0 << twentyCommentLines();
    QTest::newRow("wide letters beyond the limit")
        << QString() << 0 << QString(TfrmComments::kMaxComment + 100, QLatin1Char('W'));
    QTest::newRow("words wider than the box") << QString() << 0 << wideWords;
    QTest::newRow("between two lines")
        << QStringLiteral("First line\nLast line") << 11 << twentyCommentLines();
}

void TestSignoff::commentsDialogTakesWhatThePageHolds() {
    QFETCH(QString, existing);
    QFETCH(int, at);
    QFETCH(QString, pasted);
    const QString before = existing.left(at), after = existing.mid(at);
    QVERIFY(!TfrmComments::takes(before + pasted + after));  // more than fits
    TfrmComments dialog;
    dialog.memComments->setPlainText(existing);
    QTextCursor cursor = dialog.memComments->textCursor();
    cursor.setPosition(at);
    dialog.memComments->setTextCursor(cursor);
    dialog.memComments->insertPlainText(pasted);  // as a paste does

    // What was there stays; of the paste, what fits, where it went, and not a character more.
    const QString taken = dialog.memComments->toPlainText();
    QVERIFY(taken.size() <= TfrmComments::kMaxComment);
    QVERIFY(taken.startsWith(before));
    QVERIFY(taken.endsWith(after));
    const qsizetype kept = taken.size() - existing.size();
    QVERIFY(kept > 0);
    QCOMPARE(taken.mid(at, kept), pasted.left(kept));
    QVERIFY(!TfrmComments::takes(before + pasted.left(kept + 1) + after));
    QCOMPARE(dialog.memComments->textCursor().position(), at + kept);
    // The label says how many more wide letters fit.
    const int left = charactersLeftOn(dialog.lblLeft);
    QVERIFY2(left >= 0, qPrintable(dialog.lblLeft->text()));
    QVERIFY(TfrmComments::takes(taken + QString(left, QLatin1Char('W'))));
    QVERIFY(!TfrmComments::takes(taken + QString(left + 1, QLatin1Char('W'))));

    // The page draws all of it, in its box and in readable print.
    AckPage page, without;
    page.setText(QStringLiteral("txtComment"), taken);
    without.clearText(QStringLiteral("txtComment"));
    const QList<PageWord> all = pageWords(page);
    const QList<PageWord> words = addedWords(all, pageWords(without));
    QCOMPARE(readAlong(words), withoutSpaces(taken));
    const QRectF box = onPage(page, "txtComment").adjusted(-0.01, -0.01, 0.01, 0.01);
    for (const PageWord &w : words) {
        QVERIFY2(box.contains(w.box), qPrintable(described(w)));
        QVERIFY2(pointSize(w, page, all, "txtMan") >= 8 - 0.01, qPrintable(described(w)));
    }
}

void TestSignoff::commentsLeftCountsDown_data() {
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("fills");  // more is typed than fits
    QStringList nine;
    for (int i = 1; i <= 9; ++i) nine.append(QStringLiteral("Line %1").arg(i));
    const QString lastLineEmpty = nine.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // Under the character limit each letter counts one; in wide letters, each counts one
    // whatever the room.
    QTest::newRow("ordinary words in an empty box")
        << QString() << QStringLiteral("Needs practice on the hock cutter") << false;
    QTest::newRow("wide letters on the last line")
        << lastLineEmpty << QString(80, QLatin1Char('W')) << true;
    QTest::newRow("wide letters after a long word on the last line")
        << lastLineEmpty + QStringLiteral("Boningknifesharpening is")
        << QString(60, QLatin1Char('W')) << true;
}

void TestSignoff::commentsLeftCountsDown() {
    QFETCH(QString, existing);
    QFETCH(QString, typed);
    QFETCH(bool, fills);
    TfrmComments dialog;
    QCOMPARE(charactersLeftOn(dialog.lblLeft), TfrmComments::kMaxComment);
    dialog.memComments->setPlainText(existing);
    QCOMPARE(dialog.memComments->toPlainText(), existing);
    dialog.memComments->moveCursor(QTextCursor::End);
    int left = charactersLeftOn(dialog.lblLeft);
    QVERIFY(left >= 0 && left <= TfrmComments::kMaxComment - existing.size());
    int refused = 0;
    for (const QChar key : typed) {
        const QString before = dialog.memComments->toPlainText();
        QTest::keyClick(dialog.memComments, key.toLatin1());
        const QString now = dialog.memComments->toPlainText();
        const int shown = charactersLeftOn(dialog.lblLeft);
        if (left > 0) {
            QCOMPARE(now, before + key);
            QCOMPARE(shown, left - 1);
        } else {
            QCOMPARE(now, before);
            QCOMPARE(shown, 0);
            ++refused;
        }
        left = shown;
    }
    QCOMPARE(refused > 0, fills);
}

void TestSignoff::failedSignerStaysForAnotherFinish() {
    Signoff s(QString::fromLatin1(kEmployees));
    auto form = s.form();
    form->cmdManNoClick();
    form->signers.clear();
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
    QCOMPARE(form->signers, SignerList({{"1002", "Signer 2", true}}));
    QCOMPARE(gsEmpNo, QStringLiteral("1001"));  // restored

    // With the signature back, finishing again records 1002 alone and closes the form.
    QVERIFY(QFile::copy(signerImagePath("man"), signerImagePath("queue", "1002")));
    s.ui.answers = {false};
    form->cmdFinishClick();
    QCOMPARE(s.ui.messages.size(), 1);
    QCOMPARE(form->result(), int(QDialog::Accepted));
    QVERIFY(QFile::exists(s.record("1002", 1)));
    for (const char *signer : {"1001", "1002", "1003"})
        QCOMPARE(loadTrainingHistory(signer).size(), 1);
}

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
    const bool recorded = QFile::exists(s.record("1001", 1));
    const int rows = int(loadTrainingHistory("1001").size());
    // Every event loop runs again for the tests that follow.
    termination::reset();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QVERIFY(!recorded);
    QCOMPARE(rows, 0);
    QVERIFY(form->result() != QDialog::Accepted);
}

void TestSignoff::unsafeGroupSignerIsRefused() {
    Signoff s;
    auto form = s.form();
    const QStringList unsafe = {"",   ".",    "..",  "a/b", "a\\b", "9.",
                                "9 ", "9\t1", "CON", "nul", "COM1", "lpt1"};
    for (const QString &staffNo : unsafe) form->signers.append({staffNo, QStringLiteral("Signer")});
    int captures = 0;
    s.ui.onModal = [&](QDialog *dialog) {
        if (auto *group = qobject_cast<TfrmGroup *>(dialog)) {
            for (int row = 2; row <= group->signers().size(); ++row)
                group->grdStaffButtonClick(3, row);
            return int(QDialog::Rejected);
        }
        ++captures;  // a capture dialog: must never open for these
        return int(QDialog::Rejected);
    };
    form->cmdEmpNoClick();
    QCOMPARE(captures, 0);
    QCOMPARE(s.ui.messages.size(), unsafe.size());
    for (const auto &shown : s.ui.messages)
        QVERIFY2(shown.text.contains(QStringLiteral("cannot be used as a folder name")),
                 qPrintable(shown.text));
    QCOMPARE(form->signers.size(), unsafe.size() + 1);
    for (const Signer &signer : form->signers)
        QVERIFY2(!signer.hasSigned, qPrintable(signer.staffNo));  // nobody counted as signed
}

// The procedure is read once, at Start: a file replaced meanwhile (a revision from another
// workstation) never reaches the record.
void TestSignoff::recordHoldsTheProcedureAsShown() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QByteArray shown = readWholeFile(s.procedure);
    auto form = s.form();
    QVERIFY(writeWholeFile(s.procedure, buildProcedure(6, {})));
    // The viewer shows the bytes read at Start, not the file as it is now.
    QTRY_COMPARE(form->document()->status(), QPdfDocument::Status::Ready);
    QCOMPARE(form->document()->pageCount(), 3);
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    s.ui.answers = {false};
    form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    const QString record = s.record("1001", 1);
    QCOMPARE(pdfPages(record), 4);  // the three pages shown and the acknowledgement page
    QVERIFY(readWholeFile(record).startsWith(shown));
    QCOMPARE(pdfInfo(record).value("QuilletProcedureSHA256"), sha256(shown));
    QVERIFY(!pdfText(record, 0).contains(QStringLiteral("Procedure page 6")));
}

// A follow-up on the employee's earlier record, with someone added: the earlier record is its
// own employee's document; the others sign the procedure it was signed on, or cannot be added.
void TestSignoff::groupOnAnEarlierRecord_data() {
    QTest::addColumn<QStringList>("qpdfArguments");
    QTest::addColumn<bool>("othersCanJoin");
    QTest::newRow("earlier record opens with its procedure") << QStringList{} << true;
    QTest::newRow("earlier record rewritten whole") << QStringList{"--linearize"} << false;
}

void TestSignoff::groupOnAnEarlierRecord() {
    QFETCH(QStringList, qpdfArguments);
    QFETCH(bool, othersCanJoin);
    Signoff s(QString::fromLatin1(kEmployees));
    QVERIFY(writeBuiltProcedure(s.procedure, qpdfArguments));
    const QByteArray procedure = readWholeFile(s.procedure);
    const QString earlier = signOff(s);
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    // Twice over: the second follow-up opens a record that was itself signed on a record.
    const QString second = s.record("1001", 2);
    if (othersCanJoin) {
        SignedTraining onEarlier = s.training();
        QString why;
        QVERIFY2(loadProcedure(earlier, &onEarlier, &why), qPrintable(why));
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
    gsCourseType = training.courseType = QStringLiteral("Training");
    auto form = std::make_unique<TfrmPDFView>();
    form->startTraining(training);
    form->othersTraining = procedureOfRecord(training);
    QCOMPARE(form->othersTraining.has_value(), othersCanJoin);
    form->gdStart = s.ui.clock;
    form->cmdManNoClick();
    s.ui.onModal = [](QDialog *dialog) {
        auto *select = qobject_cast<TfrmSelect *>(dialog);
        for (int row = 1; select && row < select->grdStaff->rowCount(); ++row)
            if (select->grdStaff->cell(0, row) == QLatin1String("1002"))
                select->grdStaff->clickButton(4, row);
        return select ? select->result() : signWithMouse(dialog);
    };
    form->AdvSmoothButton1Click();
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
    form->cmdEmpNoClick();
    s.ui.answers = {false};
    form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));

    // 1001's new record holds the record shown and its own page; 1002's holds the procedure
    // and a page of its own, nothing of 1001's records.
    const QString own = s.record("1001", 3), other = s.record("1002", 1);
    QVERIFY(readWholeFile(own).startsWith(readWholeFile(document)));
    QCOMPARE(pdfPages(own), pdfPages(document) + 1);
    QVERIFY(readWholeFile(other).startsWith(procedure));
    QCOMPARE(pdfPages(other), 4);
    const QString text = pdfText(other, 0);
    QVERIFY2(!text.contains(QStringLiteral("Aoife Dunmore")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Brendan Brennick")));
    QCOMPARE(pdfInfo(other).value("QuilletProcedureSHA256"), sha256(procedure));
    QCOMPARE(pdfInfo(other).value("QuilletProcedureFile"), QStringLiteral("Hand.wash.pdf"));
    QCOMPARE(pdfInfo(other).value("QuilletStaffNo"), QStringLiteral("1002"));
}

void TestSignoff::signerAddedTwiceIsRefused() {
    Signoff s(QString::fromLatin1(kEmployees));
    auto form = s.form();
    QString pick;
    s.ui.onModal = [&pick](QDialog *dialog) {
        auto *select = qobject_cast<TfrmSelect *>(dialog);
        for (int row = 1; select && row < select->grdStaff->rowCount(); ++row)
            if (select->grdStaff->cell(0, row) == pick) select->grdStaff->clickButton(4, row);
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

// Texts longer than their TRAINING columns are refused in plain words before the database
// sees them, and the capture dialog lets no longer trainer name be typed.
void TestSignoff::overlongTextsAreRefusedBeforeTheDatabase() {
    Signoff s;
    TrainingRow row = signedTrainingRow(s.training(), 1, s.ui.clock, s.ui.clock);
    row.iKey = 77;
    row.course = QString(101, QLatin1Char('W'));
    row.userDef1 = QStringLiteral("9001 ") + QString(96, QLatin1Char('n'));
    try {
        insertTrainingRow(gsConnection, row);
        QFAIL("an over-long course was written");
    } catch (const DbError &error) {
        QFAIL(
            qPrintable(QStringLiteral("the engine's text reached the person: ") + error.message()));
    } catch (const QuilletError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("the course (101 characters, at most "
                                                         "100)")) &&
                     error.message().contains(QStringLiteral("the trainer")),
                 qPrintable(error.message()));
    }
    QVERIFY(loadTrainingHistory("1001").isEmpty());
    row.course = QString(100, QLatin1Char('W'));
    row.userDef1 = QStringLiteral("9001 Alex Morgan");
    insertTrainingRow(gsConnection, row);  // the full length fits
    QCOMPARE(loadTrainingHistory("1001").value(0).subject, row.course);

    // The trainer's name and number in the capture dialog stop at what the row keeps.
    auto form = s.form();
    int nameLimit = -1, staffLimit = -1;
    s.ui.onModal = [&](QDialog *dialog) {
        if (auto *capture = qobject_cast<TfrmSignoff *>(dialog)) {
            nameLimit = capture->EDTExpect->maxLength();
            staffLimit = capture->EDTExpectStaff->maxLength();
        }
        return int(QDialog::Rejected);
    };
    form->cmdManNoClick();
    QCOMPARE(staffLimit, 15);
    QCOMPARE(nameLimit, 100 - 15 - 1);

    // A name the row keeps but the record's page could not show readably is not taken.
    s.ui.onModal = [](QDialog *dialog) {
        if (auto *capture = qobject_cast<TfrmSignoff *>(dialog))
            capture->EDTExpect->setText(QString(84, QLatin1Char('W')));
        return signWithMouse(dialog);
    };
    form->cmdManNoClick();
    QVERIFY(!form->gdManager.isValid());
    QVERIFY2(s.ui.messages.value(0).text.contains(
                 QStringLiteral("longer than the record's page can show")),
             qPrintable(s.ui.messages.value(0).text));
    // A name of that size in words it can show, in two lines.
    s.ui.messages.clear();
    s.ui.onModal = [](QDialog *dialog) {
        if (auto *capture = qobject_cast<TfrmSignoff *>(dialog))
            capture->EDTExpect->setText(QStringLiteral("Alexandra Catherine Morgan-Fitzgerald"));
        return signWithMouse(dialog);
    };
    form->cmdManNoClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    QVERIFY(form->gdManager.isValid());
}

// Procedures from a folder a whole group can write: each is refused before the viewer or the
// join sees it, quickly and with its reason; the same check serves Revise and the entries.
void TestSignoff::hostileProcedureIsRefusedBeforeItIsShown_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("qpdfArguments");  // rewritten by qpdf first, when given
    QTest::addColumn<bool>("link");              // a link to a private file instead
    QTest::addColumn<QString>("reason");
    QTest::newRow("page tree 1,100 levels deep")
        << deepPageTree(1100) << QString() << false << "nested more than 64 levels deep";
    QTest::newRow("resources nested 20,000 deep")
        << deeplyNestedResources(20000) << QString() << false << "part of it cannot be read";
    QTest::newRow("resources nested 300 deep")
        << deeplyNestedResources(300) << QString() << false << "nested more than 256 levels deep";
    QTest::newRow("forms drawing forms, ten times each, ten deep")
        << formsDrawingForms(10) << QString() << false << "asks for more drawing than any document";
    QTest::newRow("needs a password") << buildProcedure(2, {}) << "--encrypt secret owner 256 --"
                                      << false << "needs a password to be opened";
    QTest::newRow("zero bytes") << QByteArray() << QString() << false << "not a PDF document";
    QTest::newRow("not a PDF") << QByteArray("[Hand.pdf]\ncourse=x\n") << QString() << false
                               << "not a PDF document";
    QTest::newRow("a link to a private file")
        << buildProcedure(2, {}) << QString() << true << "a link";
}

void TestSignoff::hostileProcedureIsRefusedBeforeItIsShown() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, qpdfArguments);
    QFETCH(bool, link);
    QFETCH(QString, reason);
    TestFolder folder;
    const QString path = folder.path(QStringLiteral("pdf/Hostile.pdf"));
    QVERIFY(QDir().mkpath(folder.path(QStringLiteral("pdf"))));
    if (link) {
        const QString secret = folder.path(QStringLiteral("private.pdf"));
        QVERIFY(writeWholeFile(secret, bytes));
        QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::link(secret, path));
    } else if (!qpdfArguments.isEmpty()) {
        const QString plain = folder.path(QStringLiteral("plain.pdf"));
        QVERIFY(writeWholeFile(plain, bytes));
        QVERIFY(runQpdf(QStringList{plain} + qpdfArguments.split(' ') + QStringList{path}));
    } else {
        QVERIFY(writeWholeFile(path, bytes));
    }
    SignedTraining training;
    QString atStart;
    QVERIFY(!loadProcedure(path, &training, &atStart));
    QString asEntered;
    QVERIFY(!opensAsPdf(path, &asEntered) || link);  // Revise and the entries
    QVERIFY2(atStart.contains(reason), qPrintable(atStart));
    if (!link) QVERIFY2(asEntered.contains(reason), qPrintable(asEntered));
    QVERIFY(training.procedureBytes.isEmpty());
}

// What a procedure carries that would act in a reader stays out of the record, and a procedure
// locked by its owner gives a record without the lock; the procedure's bytes open the record
// where it is joined after them.
void TestSignoff::recordCarriesNoActionsNorLock_data() {
    QTest::addColumn<QString>("qpdfArguments");
    QTest::addColumn<bool>("opensWithProcedure");
    QTest::newRow("actions, joined after the procedure") << QString() << true;
    QTest::newRow("actions, owner password") << "--encrypt  owner 256 --" << false;
    QTest::newRow("actions, linearized") << "--linearize" << false;
}

void TestSignoff::recordCarriesNoActionsNorLock() {
    QFETCH(QString, qpdfArguments);
    QFETCH(bool, opensWithProcedure);
    Signoff s;
    if (qpdfArguments.isEmpty()) {
        QVERIFY(writeWholeFile(s.procedure, activeProcedure()));
    } else {
        const QString plain = s.folder.path(QStringLiteral("plain.pdf"));
        QVERIFY(writeWholeFile(plain, activeProcedure()));
        QStringList arguments = {plain};
        for (const QString &argument : qpdfArguments.split(' '))
            arguments.append(argument);  // the empty user password stays an argument
        QVERIFY(runQpdf(arguments + QStringList{s.procedure}));
    }
    {
        QPDF procedure;
        const QByteArray name = s.procedure.toUtf8();
        procedure.processFile(name.constData());
        QVERIFY(hasActiveContent(procedure));
    }
    const QByteArray shown = readWholeFile(s.procedure);
    const QString record = signOff(s);
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    QCOMPARE(readWholeFile(record).startsWith(shown), opensWithProcedure);
    QCOMPARE(pdfPages(record), 2);
    QVERIFY(pdfPageText(record, 1).contains(QStringLiteral("Active page")));
    // Read back by qpdf and poppler: no action left, no encryption, a whole file.
    QProcess check;
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), record});
    QVERIFY(check.waitForFinished());
    QCOMPARE(check.exitCode(), 0);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {record});
    QVERIFY(info.waitForFinished());
    const QString said = QString::fromUtf8(info.readAllStandardOutput());
    for (const char *line : {"Encrypted:\\s+no", "JavaScript:\\s+no"})
        QVERIFY2(said.contains(QRegularExpression(QString::fromLatin1(line))), qPrintable(said));
    QPDF filed;
    const QByteArray name = record.toUtf8();
    filed.processFile(name.constData());
    QVERIFY(!filed.isEncrypted());
    QVERIFY(!hasActiveContent(filed));
    // Nothing a reader reaches from the record's trailer holds a script or a program to start;
    // the procedure's own bytes may still hold the objects that did, reached by nothing.
    std::vector<QPDFObjectHandle> reach{filed.getTrailer()};
    std::set<QPDFObjGen> seen;
    while (!reach.empty()) {
        QPDFObjectHandle object = reach.back();
        reach.pop_back();
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
        if (object.isStream()) object = object.getDict();
        if (object.isDictionary()) {
            for (const std::string &key : object.getKeys()) {
                QVERIFY2(key != "/JS" && key != "/XFA", key.c_str());
                QPDFObjectHandle value = object.getKey(key);
                if (key == "/S" && value.isName())
                    QVERIFY2(value.getName() != "/JavaScript" && value.getName() != "/Launch",
                             value.getName().c_str());
                reach.push_back(value);
            }
        } else if (object.isArray()) {
            for (int i = 0; i < object.getArrayNItems(); ++i)
                reach.push_back(object.getArrayItem(i));
        }
    }
    QPDFObjectHandle root = filed.getRoot();
    QVERIFY(!root.hasKey("/OpenAction") && !root.hasKey("/AA"));
    QVERIFY(!root.getKey("/Names").isDictionary() || !root.getKey("/Names").hasKey("/JavaScript"));
    // The harmless link stays.
    QPDFObjectHandle annots =
        QPDFPageDocumentHelper(filed).getAllPages().front().getObjectHandle().getKey("/Annots");
    QVERIFY(annots.isArray() && annots.getArrayNItems() == 2);
    QVERIFY(annots.getArrayItem(1).getKey("/A").isDictionary());
    QVERIFY(checkRecord(record, workingOnly()).verdict == RecordVerdict::Ok);
}

void TestSignoff::useSettingPersists() {
    Signoff s;
    {
        auto form = s.form();
        QVERIFY(!form->cbxPad->isChecked());
        form->cbxPad->setChecked(true);
        form->cbxPadClick();
    }
    QCOMPARE(IniFile::read(gsIniFile, "usepad", "on"), QStringLiteral("1"));
    auto next = s.form();
    QVERIFY(next->cbxPad->isChecked());
}

void TestSignoff::padSizesTheDrawing_data() {
    QTest::addColumn<QString>("factor");  // "setting"/"factor"; empty: not set
    QTest::addColumn<QSize>("drawing");
    QTest::addColumn<QPoint>("at8000");  // where a sample at (8000, 4000) lands
    QTest::addColumn<QPoint>("at8100");  // and one at (8100, 4100)
    // Physical size 4 x 2, data range 0-16000 x 0-8000.
    QTest::newRow("default 160") << "" << QSize(400, 100) << QPoint(200, 50) << QPoint(200, 50);
    QTest::newRow("factor 80") << "80" << QSize(800, 200) << QPoint(400, 100) << QPoint(404, 102);
    QTest::newRow("factor 0 stays 160")
        << "0" << QSize(400, 100) << QPoint(200, 50) << QPoint(200, 50);
}

void TestSignoff::padSizesTheDrawing() {
    QFETCH(QString, factor);
    QFETCH(QSize, drawing);
    QFETCH(QPoint, at8000);
    QFETCH(QPoint, at8100);
    TestFolder folder;
    if (!factor.isEmpty()) folder.writeConfig({{"setting/factor", factor}});
    PadScript script;
    TfrmSignPad dialog;
    dialog.wpConnectPad();
    QCOMPARE(dialog.bitmap().size(), drawing);
    QCOMPARE(dialog.imgSign->size(), drawing);
    // Never narrower than designed, so "Confirm" stays in view.
    QCOMPARE(dialog.size(), QSize(qMax(drawing.width() + 54, 970), drawing.height() + 129 + 220));
    QCOMPARE(
        dialog.memCon->toPlainText().split('\n'),
        QStringList({"memCon", "Providers 1", "{pad}", "Pad {pad}", "found: 1", "px: 4", "py: 2"}));
    QVERIFY(dialog.memCon->isHidden());
    QVERIFY(dialog.lblNoPad->text().isEmpty());
    script.pad()->sample(8000, 4000, 0);
    QCOMPARE(dialog.gpLast, at8000);
    script.pad()->sample(8100, 4100, 0);
    QCOMPARE(dialog.gpLast, at8100);
}

void TestSignoff::padDrawsOnlyWhileThePenTouches() {
    TestFolder folder;
    PadScript script;
    TfrmSignPad dialog;
    dialog.wpConnectPad();  // 400 x 100; one drawing pixel is 40 data units across, 80 down
    const QPoint A(40, 20), B(320, 20), C(320, 80), D(40, 80);
    auto sample = [&](QPoint p, int z) { script.pad()->sample(p.x() * 40, p.y() * 80, z); };
    sample(QPoint(0, 0), 0);
    sample(A, 5);
    QVERIFY(!dialog.glFirst);
    sample(B, 5);
    sample(C, 0);
    QVERIFY(dialog.glFirst);
    sample(D, 5);
    const QImage &drawn = dialog.bitmap();
    QVERIFY(isInk(drawn, 180, 20));   // A to B
    QVERIFY(!isInk(drawn, 320, 50));  // nothing to C
    QVERIFY(!isInk(drawn, 180, 80));  // nor from C to D
    QVERIFY(!isInk(drawn, 40, 50));
    QVERIFY(!isInk(drawn, 20, 10));  // nothing from the lifted start either
}

void TestSignoff::padConfirmAndClear() {
    ScriptedUi ui;
    TestFolder folder;
    PadScript script;
    script.blueprint.providers.clear();  // no pad attached
    gsCourse = QStringLiteral("Knife Sharpening");
    gsArea = QStringLiteral("Boning");
    {
        TfrmSignPad dialog;
        // The document being signed heads the dialog.
        QCOMPARE(dialog.Label2->text(), QStringLiteral("Title: Knife Sharpening"));
        QCOMPARE(dialog.Label4->text(), QStringLiteral("Area: Boning"));
        dialog.wpConnectPad();
        QVERIFY(dialog.lblNoPad->text().startsWith("No signature pad was found."));
        QCOMPARE(dialog.memCon->toPlainText(), QStringLiteral("memCon\nProviders 0"));
        QVERIFY(!dialog.memCon->isHidden());
        QCOMPARE(dialog.bitmap().size(), QSize(410, 278));  // the design picture
        QCOMPARE(dialog.size(), QSize(970, 546));
        // Nothing drawn: with or without a name, it stays open and writes nothing.
        for (const char *name : {"", "Ewa Lis"}) {
            dialog.EDTExpect->setText(QString::fromLatin1(name));
            dialog.cmdFinishClick();
            QCOMPARE(ui.messages.last().text, QStringLiteral("Please sign your name"));
            QCOMPARE(ui.messages.last().caption, QStringLiteral("Brannow"));
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(!QFile::exists(programFile("temp.bmp")));
        }
    }
    // A provider without a pad, or one that does not open: the diagnostics stay.
    script.blueprint.providers = {{"{a}", false, 1}, {"{b}", true, 0}};
    TfrmSignPad noPad;
    noPad.wpConnectPad();
    QCOMPARE(
        noPad.memCon->toPlainText().split('\n'),
        QStringList({"memCon", "Providers 2", "{a}", "Pad {a}", "{b}", "Pad {b}", "found: 0"}));
    QVERIFY(!noPad.memCon->isHidden());
    QVERIFY(!noPad.lblNoPad->text().isEmpty());
    // "Clear" ends the dialog cancelled.
    QSignalSpy cancelled(&noPad, &QDialog::rejected);
    noPad.BitBtn1->click();
    QCOMPARE(cancelled.size(), 1);
}

void TestSignoff::signingWithThePad() {
    Signoff s;
    PadScript script;
    IniFile config(gsIniFile);
    config.writeBool("usepad", "on", true);
    config.save();
    auto form = s.form();
    QVERIFY(form->cbxPad->isChecked());
    QStringList expected;
    auto signOnPad = [&](const QString &typed) {
        return [&, typed](QDialog *dialog) {
            auto *pad = qobject_cast<TfrmSignPad *>(dialog);
            if (!pad) return int(QDialog::Rejected);
            expected << pad->lblExpect->text() + "|" + pad->EDTExpect->text() + "|" +
                            pad->EDTExpectStaff->text();
            script.pad()->sample(1600, 1600, 0);
            script.pad()->sample(1600, 1600, 9);
            script.pad()->sample(12800, 4000, 9);
            pad->EDTExpect->setText(typed);
            pad->cmdFinishClick();
            return pad->result();
        };
    };
    s.ui.onModal = signOnPad(QStringLiteral("Alex M."));
    form->cmdManNoClick();
    s.ui.onModal = signOnPad(QStringLiteral("Aoife D."));
    form->cmdEmpNoClick();
    s.ui.onModal = signOnPad(QStringLiteral("Tomas Translator"));
    form->cmdTransNoClick();
    // The pad dialog shows whom it expects and leaves the name to be typed.
    QCOMPARE(expected, QStringList({"Alex Morgan||", "Aoife Dunmore||1001", "||"}));
    QCOMPARE(gsManagerName, QStringLiteral("Alex M."));
    QCOMPARE(gsTranslatorName, QStringLiteral("Tomas Translator"));
    const QImage trainer(signerImagePath("man"));
    QCOMPARE(trainer.size(), QSize(400, 100));
    QVERIFY(isInk(trainer, 180, 35));  // on the line from (40, 20) to (320, 50)

    // "Clear" on a new signing leaves the translator signed as before, image and all.
    const QDateTime translatorSigned = form->gdTranslator;
    const QByteArray image = readWholeFile(signerImagePath("trans"));
    int cleared = 0;
    s.ui.onModal = [&](QDialog *dialog) {
        auto *pad = qobject_cast<TfrmSignPad *>(dialog);
        if (!pad) return int(QDialog::Accepted);
        QSignalSpy cancelled(pad, &QDialog::rejected);
        pad->setResult(-1);
        pad->BitBtn1->click();
        cleared += int(cancelled.size());
        return pad->result();
    };
    form->cmdTransNoClick();
    QCOMPARE(cleared, 1);
    QCOMPARE(form->gdTranslator, translatorSigned);
    QVERIFY(form->cmdTransYes->isVisibleTo(form.get()));
    QFile after(signerImagePath("trans"));
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), image);

    form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    QCOMPARE(pdfPages(s.record("1001", 1)), 4);
    QVERIFY(pdfText(s.record("1001", 1), 4).contains(QStringLiteral("Tomas Translator")));
    QCOMPARE(loadTrainingHistory("1001").value(0).trainer, QStringLiteral(" Alex M."));
}

void TestSignoff::tabletInputIsAPad() {
    TestFolder folder;
    QPointingDevice pen(QStringLiteral("Test pen"), 4711, QInputDevice::DeviceType::Stylus,
                        QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1,
                        3);
    QList<const QInputDevice *> tablets;
    QWidget surface;
    surface.resize(200, 100);
    TabletPadControl control(&surface, [&] { return tablets; });
    QCOMPARE(control.GetNumProviders(), 1);
    QVERIFY(control.OpenProvider(control.GetProviderClassID(0)));
    QVERIFY(!control.GetProviderDescription(control.GetProviderClassID(0)).isEmpty());
    QCOMPARE(control.GetNumDevices(), 0);  // no tablet: no pad
    tablets = {&pen};
    QCOMPARE(control.GetNumDevices(), 1);
    control.OpenConnection(0);
    QCOMPARE(control.ConnGetDataRangeMaxX(), 200 * 160);
    QCOMPARE(control.ConnGetDataRangeMaxY(), 100 * 160);
    QCOMPARE(control.ConnGetPhysicalX(), 1.0);

    QSignalSpy samples(&control, &PadControl::OnPadData);
    auto send = [&](QEvent::Type type, QPointF at, qreal pressure, Qt::MouseButtons buttons) {
        QTabletEvent event(type, &pen, at, surface.mapToGlobal(at), pressure, 0, 0, 0, 0, 0,
                           Qt::NoModifier, Qt::LeftButton, buttons);
        QCoreApplication::sendEvent(&surface, &event);
        QVERIFY(event.isAccepted());
    };
    send(QEvent::TabletMove, QPointF(5, 5), 0, Qt::NoButton);  // hovering
    send(QEvent::TabletPress, QPointF(10.5, 20), 0.5, Qt::LeftButton);
    send(QEvent::TabletMove, QPointF(30, 40), 0.25, Qt::LeftButton);
    send(QEvent::TabletRelease, QPointF(30, 40), 0, Qt::NoButton);
    QCOMPARE(samples.size(), 4);
    auto sampleAt = [&](int i) {
        return QList<int>{samples[i][0].toInt(), samples[i][1].toInt(), samples[i][2].toInt()};
    };
    QCOMPARE(sampleAt(0), QList<int>({800, 800, 0}));
    QCOMPARE(sampleAt(1), QList<int>({1680, 3200, 512}));
    QCOMPARE(sampleAt(2), QList<int>({4800, 6400, 256}));
    QCOMPARE(sampleAt(3), QList<int>({4800, 6400, 0}));

    // In the pad dialog the pen draws where it writes, whatever the factor makes of the size.
    for (const int factor : {160, 80}) {
        folder.writeConfig({{"setting/factor", QString::number(factor)}});
        setPadControlFactory([&](QWidget *drawing) {
            return std::make_unique<TabletPadControl>(drawing, [&] { return tablets; });
        });
        TfrmSignPad dialog;
        dialog.wpConnectPad();
        setPadControlFactory({});
        QCOMPARE(dialog.bitmap().size(), QSize(935, 200) * (160 / factor));
        for (const auto &[type, x, pressure] :
             QList<std::tuple<QEvent::Type, int, qreal>>{{QEvent::TabletPress, 100, 0.6},
                                                         {QEvent::TabletMove, 300, 0.6},
                                                         {QEvent::TabletRelease, 300, 0}}) {
            QTabletEvent event(type, &pen, QPointF(x, 50), QPointF(x, 50), pressure, 0, 0, 0, 0, 0,
                               Qt::NoModifier, Qt::LeftButton,
                               type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton);
            QCoreApplication::sendEvent(dialog.imgSign, &event);
        }
        QVERIFY2(isInk(dialog.bitmap(), 200, 50), qPrintable(QString::number(factor)));
        QVERIFY(!isInk(dialog.bitmap(), 200, 100));
        QVERIFY(!isInk(dialog.bitmap(), 400, 100));
    }
}

void TestSignoff::pageTextsPerStage_data() {
    QTest::addColumn<QString>("courseType");
    QTest::addColumn<bool>("noFurther");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QString>("assessment");
    QTest::addColumn<QString>("durationBox");  // what the duration box shows, blanks simplified
    QTest::newRow("First") << "First" << false
                           << QStringList{"Acknowledgement",      "Stage 1; Task Introduction",
                                          "I hereby acknowledge", "Training took 00:12",
                                          "Hours/Mins",           "Section No:4.2",
                                          "Title: Hand Washing",  "Issued on 01/02/2023",
                                          "Revision No:3",        "Approved by:Quality Manager",
                                          "Alex Morgan",          "Aoife Dunmore",
                                          "02/03/2026 10:00:00"}
                           << QStringList{"Stage 2", "No Futher"} << "Yes"
                           << "Training took 00:12 to complete";
    QTest::newRow("Refresher with days and comment")
        << "Refresher" << false
        << QStringList{"Stage 2; On The Job Competency Training", "Comments", "Needs practice"}
        << QStringList{"I hereby acknowledge", "Hours/Mins", "Training took"} << "Yes"
        << "5";
    QTest::newRow("Training") << "Training" << false
                              << QStringList{"Stage 3; Refresher Training", "Training took"}
                              << QStringList{"I hereby acknowledge"} << "Yes"
                              << "Training took 00:12 to complete";
    QTest::newRow("No further training")
        << "Training" << true << QStringList{"No Futher Training", "I hereby acknowledge"}
        << QStringList{"Stage 3"} << "No"
        << "Training took 00:12 to complete";
}

void TestSignoff::pageTextsPerStage() {
    QFETCH(QString, courseType);
    QFETCH(bool, noFurther);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QString, assessment);
    QFETCH(QString, durationBox);
    Signoff s;
    gsCourseType = courseType;
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    s.ui.clock = s.ui.clock.addSecs(12 * 60 + 5);
    s.ui.onModal = [](QDialog *dialog) {
        auto *comments = qobject_cast<TfrmComments *>(dialog);
        if (!comments) return int(QDialog::Rejected);
        if (comments->edtTime->isVisibleTo(comments)) comments->edtTime->setText("5");
        comments->memComments->setPlainText(QStringLiteral("Needs practice"));
        comments->cmdOKClick();
        return comments->result();
    };
    s.ui.answers = {noFurther};  // "Are you Sure?" Yes; or "Was a translator required?" No
    if (noFurther)
        form->cmdNoneClick();
    else
        form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    const QString page = pdfText(s.record("1001", 1), 4);
    for (const QString &text : present)
        QVERIFY2(page.contains(text), qPrintable(text + "\n" + page));
    for (const QString &text : absent) QVERIFY2(!page.contains(text), qPrintable(text));
    const HistoryRow row = loadTrainingHistory("1001").value(0);
    QCOMPARE(row.assessment, assessment);
    QCOMPARE(row.duration.toInt(), 12);
    // The duration box alone: the line of lblTrainTime in the frame right of "Duration of
    // Training", above "Hours/Mins". Text extraction shows the two blanks before "to" as one;
    // the text itself is checked in durationRounding.
    const QRectF box =
        QRectF(356, 695, 458, 28).translated(AckPage::kContentLeft, AckPage::kContentTop);
    QProcess crop;
    crop.start("pdftotext", {"-f", "4", "-l", "4", "-r", "72", "-x", QString::number(box.x()), "-y",
                             QString::number(box.y()), "-W", QString::number(box.width()), "-H",
                             QString::number(box.height()), s.record("1001", 1), "-"});
    QVERIFY(crop.waitForFinished());
    QCOMPARE(QString::fromUtf8(crop.readAllStandardOutput()).simplified(), durationBox);
}

void TestSignoff::recordHoldsProcedureThenPageAndRow() {
    Signoff s;
    QDir().mkpath(s.folder.path("save/1001"));
    QFile(s.folder.path("save/1001/1.pdf")).open(QIODevice::WriteOnly);
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    s.ui.answers = {false};
    form->cmdFinishClick();
    const QString record = s.record("1001", 2);
    QCOMPARE(pdfPages(record), 4);
    QVERIFY(pdfText(record).startsWith(QStringLiteral("Procedure page 1")));
    QVERIFY(pdfText(record, 4).contains(QStringLiteral("Trainer Signature")));
    QCOMPARE(pdfPages(programFile("sign.pdf")), 1);
    QCOMPARE(QDir(s.folder.path("save/1001")).entryList(QDir::Files).size(), 2);  // no leftovers
    const HistoryRow row = loadTrainingHistory("1001").value(0);
    QCOMPARE(row.level, 2);
    QCOMPARE(row.provider, QStringLiteral("Added"));
    // The course columns take the document's title, not the file's name ("Hand").
    SqlQuery course(gsConnection);
    course.exec(QStringLiteral("select ACOURSE, ASUBJECT from TRAINING"));
    QVERIFY(course.next());
    QCOMPARE(course.value(0).toString(), QStringLiteral("Hand Washing"));
    QCOMPARE(course.value(1).toString(), QStringLiteral("Hand Washing"));
    QCOMPARE(row.courseType, QStringLiteral("First"));
    QCOMPARE(row.trainer, QStringLiteral(" Alex Morgan"));
}

void TestSignoff::unjoinableProcedureFailsAtOnce() {
    Signoff s;
    QFile broken(s.procedure);
    broken.open(QIODevice::WriteOnly | QIODevice::Truncate);
    broken.write("this is not a PDF");
    broken.close();
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    s.ui.answers = {false};
    form->cmdFinishClick();
    QCOMPARE(s.ui.messages.size(), 1);
    // The reason comes with it, not only to standard error.
    QVERIFY2(s.ui.messages[0].text.startsWith(
                 QStringLiteral("Unable to create file, please contact IT.\n\nDetails: ")) &&
                 s.ui.messages[0].text.contains(QStringLiteral("is not a whole PDF file")),
             qPrintable(s.ui.messages[0].text));
    QCOMPARE(s.ui.sleptMs, 0);  // no waiting for a file that cannot come
    QVERIFY(QDir(s.folder.path("save/1001")).entryList(QDir::Files).isEmpty());
    QVERIFY(loadTrainingHistory("1001").isEmpty());
    QCOMPARE(form->result(), int(QDialog::Rejected));  // the form stays open
}

void TestSignoff::signatureBoxLooksAsCaptured() {
    Signoff s;
    auto form = s.form();
    form->cmdManNoClick();
    form->cmdEmpNoClick();
    s.ui.answers = {false};
    form->cmdFinishClick();
    const QString record = s.record("1001", 1);
    QVERIFY(QFile::exists(record));

    // The page as a viewer shows it, one pixel a point: the trainer's box (prMan).
    const QString png = s.folder.path("page");
    QCOMPARE(QProcess::execute("pdftoppm", {"-f", "4", "-l", "4", "-r", "72", "-png", "-singlefile",
                                            record, png}),
             0);
    const QImage page(png + ".png");
    QVERIFY(!page.isNull());
    const QRect box = QRectF(AckPage::kContentLeft + 495, AckPage::kContentTop + 215, 306, 76)
                          .toRect()
                          .adjusted(2, 2, -2, -2);
    int paper = 0, ink = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = page.pixelColor(x, y);
            if (qAbs(c.red() - 255) < 8 && qAbs(c.green() - 255) < 8 && qAbs(c.blue() - 224) < 8)
                ++paper;
            else if (c.red() < 100 && c.green() < 100 && c.blue() < 100)
                ++ink;
        }
    const int area = box.width() * box.height();
    QVERIFY2(paper > area * 9 / 10,
             qPrintable(QString::number(paper) + " of " + QString::number(area)));
    QVERIFY2(ink > 0, "no ink in the trainer's box");

    // The ink stays compact: a one-bit stencil, not a colour picture.
    QProcess qdf;
    qdf.start("qpdf", {"--qdf", "--object-streams=disable", record, "-"});
    QVERIFY(qdf.waitForFinished());
    const QByteArray uncompressed = qdf.readAllStandardOutput();
    QVERIFY(uncompressed.contains("/ImageMask true"));
    QVERIFY(QFileInfo(record).size() < 60000);
}

void TestSignoff::signaturePictureReadAsAnyReaderReadsIt_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("width");
    QTest::newRow("24 bits, rows padded") << "24" << 801;
    QTest::newRow("24 bits, rows not padded") << "24" << 800;
    QTest::newRow("24 bits, stored top down") << "top down" << 403;
    QTest::newRow("32 bits with alpha") << "32" << 300;
    QTest::newRow("8 bits with a palette") << "8" << 301;
}

// Signatures are read by the page's own reader where they are plain 24-bit bitmaps: the picture
// is the one Qt's reader makes of the file, whatever its layout; anything else is read by Qt's.
void TestSignoff::signaturePictureReadAsAnyReaderReadsIt() {
    QFETCH(QString, kind);
    QFETCH(int, width);
    TestFolder folder;
    QImage drawn(width, 97, QImage::Format_ARGB32);
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            drawn.setPixel(x, y,
                           qRgba((x * 7) % 256, (y * 13) % 256, (x + y) % 256,
                                 kind == QLatin1String("32") ? (x % 3) * 100 : 255));
    QImage saved = kind == QLatin1String("32") ? drawn
                   : kind == QLatin1String("8")
                       ? drawn.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
                       : drawn.convertToFormat(QImage::Format_RGB32);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(saved.save(&buffer, "BMP"));
    QByteArray bytes = buffer.data();
    if (kind == QLatin1String("top down")) {
        // The same rows stored from the top, as the height's sign says.
        const auto le32 = [&](int at) {
            return qint32(uchar(bytes[at]) | (uchar(bytes[at + 1]) << 8) |
                          (uchar(bytes[at + 2]) << 16) | (uchar(bytes[at + 3]) << 24));
        };
        const int at = le32(10), rows = le32(22), stride = (width * 3 + 3) / 4 * 4;
        QCOMPARE(rows, 97);
        QByteArray flipped = bytes.left(at);
        for (int y = rows - 1; y >= 0; --y) flipped += bytes.mid(at + y * stride, stride);
        const qint32 negative = -rows;
        flipped.replace(22, 4, QByteArray(reinterpret_cast<const char *>(&negative), 4));
        bytes = flipped;
    }
    const QString path = folder.path("signature.bmp");
    QVERIFY(writeWholeFile(path, bytes));
    AckPage page;
    page.loadBitmap("prEmp", path);
    const QImage read = page.element("prEmp").image.convertToFormat(QImage::Format_ARGB32);
    const QImage byQt = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!byQt.isNull());
    QCOMPARE(read.size(), byQt.size());
    QCOMPARE(read, byQt);
    if (kind != QLatin1String("32") && kind != QLatin1String("8"))
        QCOMPARE(
            read,
            drawn.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32));
}

void TestSignoff::pageWrittenLooksAsDrawnByQt_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("as designed") << QString();
    QTest::newRow("first training, trainer and employee") << QStringLiteral("First");
    QTest::newRow("refresher: comments, translator, long title, colour picture")
        << QStringLiteral("Refresher");
    QTest::newRow("no further training, accented names") << QStringLiteral("None");
}

// The page as written for the record and the same page drawn through Qt's PDF writer (the way
// it is written when the direct way cannot) look the same to a reader: rendered at 100 dpi,
// every pixel that differs has its like within a pixel's reach in the other (anti-aliasing),
// and the text read out of them is the same.
void TestSignoff::pageWrittenLooksAsDrawnByQt() {
    QFETCH(QString, stage);
    TestFolder folder;
    auto signature = [&](const QString &name, QColor paper, bool colourInk) {
        QImage ink(800, 250, QImage::Format_RGB32);
        ink.fill(paper);
        QPainter pen(&ink);
        pen.setPen(QPen(colourInk ? QColor(20, 60, 200) : QColor(Qt::black), 3));
        for (int s = 0; s < 12; ++s)
            pen.drawLine(30 + s * 60, 200 - (s % 3) * 50, 80 + s * 60, 40 + (s % 4) * 30);
        pen.end();
        const QString path = folder.path(name);
        ink.save(path, "BMP");
        return path;
    };
    AckPage page;
    if (stage == QLatin1String("First")) {
        page.addLine("prDate", "01/02/2023 10:11:12");
        page.addLine("lblEmpTime", "01/02/2023 10:12:13");
        page.loadBitmap("prMan", signature("man.bmp", QColor(255, 255, 224), false));
        page.loadBitmap("prEmp", signature("emp.bmp", Qt::white, false));
        page.setFirstLine("txtMan", "Alex Morgan");
        page.setFirstLine("txtEmp", "Aoife Dunmore");
        page.setLabel("lblTitle", "Title: Hand Washing");
        page.setLabel("lblAck", "Stage 1; Task Introduction");
        page.setLabel("lblTrainTime", "Training took 00:12  to complete");
    } else if (stage == QLatin1String("Refresher")) {
        page.clearText("memAck");
        page.setLabel("lblStage", "Stage 2; On The Job Competency Training");
        page.moveTop("lblStage", 110);
        page.setLabel("lblComment", "Comments");
        page.remove("recComments");
        page.setLabel("lblhours", QString());
        page.setText("txtComment",
                     "Knife held well.\nSteel used before every cut, as shown; "
                     "a second round of practice on the line next week.");
        page.setLabel("lblTrainTime", "5");
        page.setLabel("lblTitle",
                      "Title: Boning of the forequarter, with the steel and the "
                      "mesh glove, on the line");
        page.loadBitmap("prMan", signature("man.bmp", Qt::white, false));
        page.loadBitmap("prTrans", signature("trans.bmp", QColor(250, 240, 230), true));
        page.setFirstLine("txttrans", "Ewa Lis");
        page.addLine("lblTransTime", "01/02/2023 10:20:00");
        page.setLabel("lblTransNeeded", QString());
    } else if (stage == QLatin1String("None")) {
        page.setLabel("lblStage", " No Futher Training");
        page.setLabel("lblFurther", "X");
        page.setFirstLine("txtMan", QString::fromUtf8("Seán Ó Briain"));
        page.setFirstLine("txtEmp", QString::fromUtf8("Zoë Müller-Łukasz €"));
        page.loadBitmap("prMan", signature("man.bmp", Qt::white, false));
    }
    QBuffer direct, drawn;
    direct.open(QIODevice::WriteOnly);
    drawn.open(QIODevice::WriteOnly);
    page.write(direct);
    page.writeDrawn(drawn);
    // Not the fallback compared with itself.
    QVERIFY(direct.data().contains("/Producer (Quillet)"));
    QVERIFY(!drawn.data().contains("/Producer (Quillet)"));

    auto render = [&](const QByteArray &pdf, const QString &name) {
        const QString file = folder.path(name + ".pdf");
        writeWholeFile(file, pdf);
        const QString png = folder.path(name);
        if (QProcess::execute("pdftoppm", {"-r", "100", "-png", "-singlefile", file, png}) != 0)
            return QImage();
        return QImage(png + ".png").convertToFormat(QImage::Format_RGB32);
    };
    const QImage a = render(direct.data(), "direct"), b = render(drawn.data(), "drawn");
    QVERIFY(!a.isNull() && !b.isNull());
    QCOMPARE(a.size(), b.size());
    auto close = [](QRgb p, QRgb q) {
        return qAbs(qRed(p) - qRed(q)) <= 64 && qAbs(qGreen(p) - qGreen(q)) <= 64 &&
               qAbs(qBlue(p) - qBlue(q)) <= 64;
    };
    auto hasLikeNear = [&](const QImage &in, int x, int y, QRgb colour) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint at(x + dx, y + dy);
                if (in.rect().contains(at) && close(in.pixel(at), colour)) return true;
            }
        return false;
    };
    int differing = 0, unlike = 0;
    QPoint first;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (close(p, q)) continue;
            ++differing;
            if (!hasLikeNear(b, x, y, p) || !hasLikeNear(a, x, y, q)) {
                if (unlike++ == 0) first = QPoint(x, y);
            }
        }
    QVERIFY2(unlike == 0, qPrintable(QStringLiteral("%1 pixels unlike, the first at %2,%3 (%4 "
                                                    "differ within a pixel)")
                                         .arg(unlike)
                                         .arg(first.x())
                                         .arg(first.y())
                                         .arg(differing)));
    auto text = [&](const QString &name) {
        QProcess tool;
        tool.start("pdftotext", {"-layout", folder.path(name + ".pdf"), "-"});
        tool.waitForFinished();
        return QString::fromUtf8(tool.readAllStandardOutput());
    };
    QCOMPARE(text("direct"), text("drawn"));
}

void TestSignoff::joinKeepsEveryKindOfProcedureValid_data() {
    QTest::addColumn<QByteArray>("procedure");
    QTest::addColumn<QStringList>("qpdfArguments");  // how the built procedure is rewritten
    QTest::addColumn<bool>("incremental");           // the record keeps the procedure's bytes first
    auto shape = [](auto change) {
        ProcedureShape shape;
        change(shape);
        return buildProcedure(3, shape);
    };
    const QByteArray classic = shape([](ProcedureShape &) {});
    QTest::newRow("classic cross-reference table") << classic << QStringList{} << true;
    QTest::newRow("no line end after %%EOF")
        << shape([](ProcedureShape &s) { s.finalLineEnd = false; }) << QStringList{} << true;
    QTest::newRow("CR LF line ends")
        << shape([](ProcedureShape &s) { s.lineEnd = "\r\n"; }) << QStringList{} << true;
    QTest::newRow("bytes after %%EOF")
        << shape([](ProcedureShape &s) { s.trailing = QByteArray("% note\r\n\0\0 ", 11); })
        << QStringList{} << true;
    QTest::newRow("/Kids as its own object")
        << shape([](ProcedureShape &s) { s.kidsObject = true; }) << QStringList{} << true;
    QTest::newRow("/Kids own object, no final line end") << shape([](ProcedureShape &s) {
        s.kidsObject = true;
        s.finalLineEnd = false;
    }) << QStringList{} << true;
    QTest::newRow("nested page tree")
        << shape([](ProcedureShape &s) { s.nested = true; }) << QStringList{} << true;
    QTest::newRow("several revisions")
        << shape([](ProcedureShape &s) { s.revisions = 3; }) << QStringList{} << true;
    QTest::newRow("root rotates and crops its pages")
        << shape([](ProcedureShape &s) { s.rootKeys = "/Rotate 90 /CropBox [0 0 300 300]"; })
        << QStringList{} << true;
    QTest::newRow("object and cross-reference streams")
        << classic << QStringList{"--object-streams=generate"} << true;
    QTest::newRow("linearized") << classic << QStringList{"--linearize"} << false;
    QTest::newRow("encrypted, empty user password")
        << classic << QStringList{"--encrypt", "", "owner", "256", "--"} << false;
}

void TestSignoff::joinKeepsEveryKindOfProcedureValid() {
    QFETCH(QByteArray, procedure);
    QFETCH(QStringList, qpdfArguments);
    QFETCH(bool, incremental);
    TestFolder test;
    // Folder and file names beyond ASCII, as plants name their procedures.
    const QDir folder(test.path(QStringLiteral("Procédures \u00e9t\u00e9")));
    QVERIFY(QDir().mkpath(folder.path()));
    QString path = folder.filePath(QStringLiteral("Sécurité.pdf"));
    QFile built(path);
    QVERIFY(built.open(QIODevice::WriteOnly));
    built.write(procedure);
    built.close();
    if (!qpdfArguments.isEmpty()) {
        const QString rewritten = folder.filePath(QStringLiteral("Procédure réécrite.pdf"));
        QCOMPARE(QProcess::execute("qpdf", qpdfArguments + QStringList{path, rewritten}), 0);
        path = rewritten;
    }
    QCOMPARE(pdfPages(path), 3);  // the shape itself is sound
    AckPage page;
    page.setLabel(QStringLiteral("lblTitle"), QStringLiteral("Title: Joined"));
    const QString sign = folder.filePath(QStringLiteral("signé.pdf"));
    QVERIFY(opensAsPdf(path));
    page.writeFile(sign);

    // A record, and a record of that record (a follow-up signed onto an earlier record).
    const QString first = folder.filePath(QStringLiteral("1 é.pdf")),
                  second = folder.filePath(QStringLiteral("2 é.pdf"));
    QString reason;
    // The first with document information about the signing, the second without.
    JoinOutcome outcome;
    const DocumentInfo info = {{kInfoStaffNo, QStringLiteral("1001")},
                               {kInfoEmployee, QStringLiteral("Zoë Ní Bhriain")}};
    QVERIFY2(joinPdfs(path, sign, first, info, &outcome, &reason), qPrintable(reason));
    QVERIFY2(joinPdfs(first, sign, second, &reason), qPrintable(reason));
    QCOMPARE(outcome.incremental, incremental);
    QCOMPARE(outcome.recordSha256, sha256(readWholeFile(first)).toLatin1());
    QCOMPARE(outcome.procedureSha256, sha256(readWholeFile(path)).toLatin1());
    for (const QString &record : {first, second}) {
        const QMap<QString, QString> read = pdfInfo(record);
        QCOMPARE(read.value("QuilletEmployee"), QStringLiteral("Zoë Ní Bhriain"));
        QCOMPARE(read.value("QuilletProcedureSHA256"),
                 QString::fromLatin1(outcome.procedureSha256));
    }
    // The way meant for the shape was taken: an update after the procedure's own bytes.
    QFile procedureFile(path), firstFile(first);
    QVERIFY(procedureFile.open(QIODevice::ReadOnly) && firstFile.open(QIODevice::ReadOnly));
    QCOMPARE(firstFile.read(procedureFile.size()) == procedureFile.readAll(), incremental);
    for (const auto &[record, pages] : QList<QPair<QString, int>>{{first, 4}, {second, 5}}) {
        QProcess check;
        check.start("qpdf", {"--check", record});
        QVERIFY(check.waitForFinished());
        const QString said =
            QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
        QVERIFY2(check.exitCode() == 0 && !said.contains("WARNING"), qPrintable(said));
        QCOMPARE(pdfPages(record), pages);
        for (int n = 1; n <= 3; ++n)
            QVERIFY2(pdfPageText(record, n).contains(QStringLiteral("Procedure page %1").arg(n)),
                     qPrintable(QString::number(n)));
        for (int n = 4; n <= pages; ++n) {
            QVERIFY(pdfPageText(record, n).contains(QStringLiteral("Title: Joined")));
            // Upright and whole, whatever the procedure's pages inherit.
            QProcess info;
            info.start("pdfinfo", {"-f", QString::number(n), "-l", QString::number(n), record});
            QVERIFY(info.waitForFinished());
            const QString said = QString::fromUtf8(info.readAllStandardOutput());
            QVERIFY2(QRegularExpression(QStringLiteral("Page +%1 rot: +0\\b").arg(n))
                         .match(said)
                         .hasMatch(),
                     qPrintable(said));
            QVERIFY2(said.contains(QStringLiteral("869 x 867")), qPrintable(said));
        }
    }
    // An existing record is never overwritten.
    QVERIFY(!joinPdfs(path, sign, first, &reason));
    QCOMPARE(pdfPages(first), 4);
}

void TestSignoff::joinKeepsTheDigestsOfWhatItWrote_data() {
    QTest::addColumn<QByteArray>("procedure");
    QTest::addColumn<QStringList>("qpdfArguments");  // how the built procedure is rewritten
    auto shape = [](auto change) {
        ProcedureShape shape;
        change(shape);
        return buildProcedure(3, shape);
    };
    const QByteArray classic = shape([](ProcedureShape &) {});
    QTest::newRow("classic cross-reference table") << classic << QStringList{};
    QTest::newRow("/Kids as its own object")
        << shape([](ProcedureShape &s) { s.kidsObject = true; }) << QStringList{};
    QTest::newRow("nested page tree")
        << shape([](ProcedureShape &s) { s.nested = true; }) << QStringList{};
    QTest::newRow("root rotates and crops its pages")
        << shape([](ProcedureShape &s) { s.rootKeys = "/Rotate 90 /CropBox [0 0 300 300]"; })
        << QStringList{};
    QTest::newRow("object and cross-reference streams")
        << classic << QStringList{"--object-streams=generate"};
    QTest::newRow("linearized") << classic << QStringList{"--linearize"};
    QTest::newRow("encrypted, empty user password")
        << classic << QStringList{"--encrypt", "", "owner", "256", "--"};
    QTest::newRow("actions taken out of pages and catalogue") << activeProcedure() << QStringList{};
    QTest::newRow("actions, linearized") << activeProcedure() << QStringList{"--linearize"};
}

// What is kept of a record is taken from the join, not from the file read back: it must be what
// the file's bytes give, whether the procedure was taken at Start (its pages digested then, a
// rewrite made then where it takes no update) or joined from its file, and for a record signed
// onto that record.
void TestSignoff::joinKeepsTheDigestsOfWhatItWrote() {
    QFETCH(QByteArray, procedure);
    QFETCH(QStringList, qpdfArguments);
    TestFolder test;
    QString path = test.path(QStringLiteral("procedure.pdf"));
    QVERIFY(writeWholeFile(path, procedure));
    if (!qpdfArguments.isEmpty()) {
        const QString rewritten = test.path(QStringLiteral("rewritten.pdf"));
        QVERIFY(runQpdf(qpdfArguments + QStringList{path, rewritten}));
        path = rewritten;
    }
    const int pages = pdfPages(path);
    QVERIFY(pages > 0);
    AckPage page;
    page.setFirstLine(QStringLiteral("txtEmp"), QStringLiteral("Aoife Dunmore"));
    const QString sign = test.path(QStringLiteral("sign.pdf"));
    page.writeFile(sign);
    const DocumentInfo info = {{kInfoStaffNo, QStringLiteral("1001")},
                               {kInfoEmployee, QStringLiteral("Aoife Dunmore")}};
    auto keptIsOfTheFile = [&](const QString &record, const JoinOutcome &outcome, int pages) {
        const QByteArray filed = readWholeFile(record);
        const RecordDigests ofFile = recordDigests(filed, pages);
        QVERIFY(!ofFile.pages.isEmpty());
        QCOMPARE(outcome.digests.pages, ofFile.pages);
        QCOMPARE(outcome.digests.info, ofFile.info);
        QCOMPARE(outcome.recordSha256, sha256(filed).toLatin1());
        QCOMPARE(outcome.recordSize, qint64(filed.size()));
    };

    JoinOutcome fromFile;
    QString reason;
    const QString first = test.path(QStringLiteral("1.pdf"));
    QVERIFY2(joinPdfs(path, sign, first, info, &fromFile, &reason), qPrintable(reason));
    keptIsOfTheFile(first, fromFile, pages);

    SignedTraining training;
    QVERIFY2(loadProcedure(path, &training, &reason), qPrintable(reason));
    QCOMPARE(training.procedurePages, pages);
    // Two records of the group, each joined from what was taken at Start.
    for (const QString &name : {QStringLiteral("2.pdf"), QStringLiteral("3.pdf")}) {
        JoinOutcome taken;
        const QString record = test.path(name);
        QVERIFY2(joinPdfs(training.procedureBytes, path, sign, record, info, &taken, &reason),
                 qPrintable(reason));
        keptIsOfTheFile(record, taken, pages);
        // The same pages and information, however the record was laid out.
        QCOMPARE(taken.digests.pages, fromFile.digests.pages);
        QCOMPARE(taken.digests.info, fromFile.digests.info);
        QCOMPARE(taken.incremental, fromFile.incremental);
    }

    // A follow-up signed onto the record: the earlier record taken as its procedure.
    SignedTraining onRecord;
    QVERIFY2(loadProcedure(first, &onRecord, &reason), qPrintable(reason));
    JoinOutcome again;
    const QString second = test.path(QStringLiteral("4.pdf"));
    QVERIFY2(joinPdfs(onRecord.procedureBytes, first, sign, second, info, &again, &reason),
             qPrintable(reason));
    keptIsOfTheFile(second, again, pages + 1);
}

void TestSignoff::brokenProcedureIsRefused_data() {
    QTest::addColumn<QByteArray>("procedure");  // empty name: no file at all
    QTest::addColumn<bool>("exists");
    const QByteArray classic = buildProcedure(3, {});
    QTest::newRow("truncated") << classic.left(classic.size() / 2) << true;
    QTest::newRow("cut before %%EOF") << classic.left(classic.lastIndexOf("%%EOF")) << true;
    QTest::newRow("not a PDF") << QByteArray("Step 1: wash your hands.\n%%EOF\n") << true;
    QTest::newRow("a PDF's ends around no PDF")
        << QByteArray("%PDF-1.4\nStep 1: wash your hands.\n%%EOF\n") << true;
    QTest::newRow("catalogue without pages")
        << QByteArray(
               "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R "
               ">>\n%%EOF\n")
        << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("missing") << QByteArray() << false;
}

void TestSignoff::brokenProcedureIsRefused() {
    QFETCH(QByteArray, procedure);
    QFETCH(bool, exists);
    TestFolder folder;
    const QString path = folder.path("procedure.pdf");
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(procedure);
    }
    const QString sign = folder.path("sign.pdf");
    AckPage().writeFile(sign);
    QDir().mkpath(folder.path("save"));
    QString reason;
    QVERIFY(!joinPdfs(path, sign, folder.path("save/1.pdf"), &reason));
    QVERIFY(!reason.isEmpty());
    QCOMPARE(QDir(folder.path("save")).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!opensAsPdf(path));
}

void TestSignoff::recordCarriesItsSigning_data() {
    QTest::addColumn<QStringList>("qpdfArguments");
    QTest::addColumn<bool>("incremental");
    QTest::addColumn<bool>("translator");
    QTest::newRow("update after the procedure") << QStringList{} << true << false;
    QTest::newRow("rewritten: linearized procedure, translator")
        << QStringList{"--linearize"} << false << true;
}

void TestSignoff::recordCarriesItsSigning() {
    QFETCH(QStringList, qpdfArguments);
    QFETCH(bool, incremental);
    QFETCH(bool, translator);
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure, qpdfArguments));
    const QByteArray procedure = readWholeFile(s.procedure);
    const QString record = signOff(s, translator);
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    const QByteArray bytes = readWholeFile(record);
    QCOMPARE(bytes.startsWith(procedure), incremental);

    SqlQuery row(gsConnection);
    row.exec(
        QStringLiteral("select t.IKEY, h.RECORDHASH, h.PROCEDUREHASH, h.PROCEDURESIZE, "
                       "h.RECORDNO, h.PAGESDIGEST, h.INFODIGEST, t.ILEVEL from TRAINING t join "
                       "QUILLET_RECORDHASH h on h.STAFFNO = t.STAFFNO and h.IKEY = t.IKEY"));
    QVERIFY(row.next());
    QCOMPARE(row.value(1).toString(), sha256(bytes));
    QCOMPARE(row.value(2).toString(), sha256(procedure));
    QCOMPARE(row.value(3).isNull(), !incremental);
    if (incremental) QCOMPARE(row.value(3).toLongLong(), procedure.size());
    // What a later check needs to say what differs: the number filed as, and the digests of
    // the procedure's three pages, the page after them and the information.
    QCOMPARE(row.value(4).toInt(), 1);
    QCOMPARE(row.value(7).toInt(), 1);
    const RecordDigests digests = recordDigests(bytes, 3);
    QVERIFY2(digests.pages.startsWith("v1:3:1:"), qPrintable(digests.pages));
    QCOMPARE(row.value(5).toString(), digests.pages);
    QCOMPARE(row.value(6).toString(), digests.info);

    const QMap<QString, QString> info = pdfInfo(record);
    QCOMPARE(info.value("QuilletProcedureSHA256"), sha256(procedure));
    QCOMPARE(info.value("QuilletProcedureFile"), QStringLiteral("Hand.wash.pdf"));
    QCOMPARE(info.value("QuilletProcedureTitle"), QStringLiteral("Hand Washing"));
    QCOMPARE(info.value("QuilletStaffNo"), QStringLiteral("1001"));
    QCOMPARE(info.value("QuilletEmployee"), QStringLiteral("Aoife Dunmore"));
    QCOMPARE(info.value("QuilletTrainer"), QStringLiteral("Alex Morgan"));
    QCOMPARE(info.value("QuilletStage"), QStringLiteral("Stage 1; Task Introduction"));
    QCOMPARE(info.value("QuilletTrainingKey"), row.value(0).toString());
    for (const char *signer : {"QuilletEmployeeSigned", "QuilletTrainerSigned"})
        QCOMPARE(QDateTime::fromString(info.value(signer), Qt::ISODate), s.ui.clock);
    QCOMPARE(info.contains("QuilletTranslator"), translator);
    QCOMPARE(info.contains("QuilletTranslatorSigned"), translator);
    if (translator) QCOMPARE(info.value("QuilletTranslator"), QStringLiteral("Ewa Lis"));
    QCOMPARE(info.value("Title"), QStringLiteral("Revision 2"));  // the procedure's own kept
    QCOMPARE(pdfPages(record), 4);

    const RecordCheck check = checkRecord(record, workingOnly(), {gsSaveDir, QString()});
    QVERIFY2(check.verdict == RecordVerdict::Ok &&
                 check.reason.startsWith(
                     QStringLiteral("as filed: staff number 1001, training key %1, 1.pdf")
                         .arg(row.value(0).toInt())),
             qPrintable(check.reason));
    QCOMPARE(check.reason.contains("procedure part as signed"), incremental);
}

void TestSignoff::tamperedRecordIsChanged_data() {
    QTest::addColumn<QString>("tampering");
    QTest::addColumn<QString>("reason");  // a part of the reason given; empty: any
    QTest::newRow("a byte of page text") << "page text"
                                         << "procedure part";
    QTest::newRow("a byte of a signature image") << "signature image byte"
                                                 << "pages after";
    QTest::newRow("a signature image replaced") << "signature image replaced"
                                                << "";
    QTest::newRow("the last page removed") << "last page removed"
                                           << "";
    QTest::newRow("a page appended") << "page appended"
                                     << "";
    QTest::newRow("the procedure swapped for another revision")
        << "procedure swapped"
        << "procedure part is not the procedure Hand.wash.pdf";
}

void TestSignoff::tamperedRecordIsChanged() {
    QFETCH(QString, tampering);
    QFETCH(QString, reason);
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString record = signOff(s);
    QVERIFY(checkRecord(record, workingOnly()).verdict == RecordVerdict::Ok);
    const int pagesBefore = pdfPages(record);
    QVERIFY(tamper(tampering, record, s.folder.path()));
    QVERIFY(pdfPages(record) > 0);  // still a document a viewer opens
    QVERIFY(pdfPages(record) != pagesBefore || tampering != "last page removed");
    const RecordCheck check = checkRecord(record, workingOnly());
    QVERIFY2(check.verdict == RecordVerdict::Changed, qPrintable(check.reason));
    QVERIFY2(check.reason.contains(reason) && check.reason.contains("staff number 1001"),
             qPrintable(check.reason));
}

// A follow-up signs onto the employee's earlier record: the new record's information names
// the new signing only, not the translator of the one before.
void TestSignoff::recordSignedOntoARecordNamesOnlyItsSigners() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString first = signOff(s, true);
    QVERIFY(pdfInfo(first).contains("QuilletTranslator"));
    QVERIFY(QFile::remove(s.procedure));
    QVERIFY(QFile::copy(first, s.procedure));
    signOff(s, false);
    const QString second = s.record("1001", 2);
    const QMap<QString, QString> info = pdfInfo(second);
    QVERIFY2(!info.isEmpty(), qPrintable(second));
    for (const char *earlier : {"QuilletTranslator", "QuilletTranslatorSigned"})
        QVERIFY2(!info.contains(earlier), earlier);
    QVERIFY(info.value("QuilletTrainingKey") != pdfInfo(first).value("QuilletTrainingKey"));
    QVERIFY(checkRecord(second, workingOnly()).verdict == RecordVerdict::Ok);
}

// A record is checked where it lies: one employee's record copied over another's is changed.
void TestSignoff::recordInAnotherEmployeesFolderIsChanged() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString record = signOff(s);
    const QString elsewhere = QFileInfo(record).absolutePath() + QStringLiteral("/../1002/1.pdf");
    QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
    QVERIFY(QFile::copy(record, elsewhere));
    const SaveFolders folders = {gsSaveDir, QString()};
    const RecordCheck check = checkRecord(elsewhere, workingOnly(), folders);
    QVERIFY2(check.verdict == RecordVerdict::Changed &&
                 check.reason.startsWith("it lies as 1.pdf of staff number 1002, but it is the "
                                         "record filed as 1.pdf of staff number 1001"),
             qPrintable(check.reason));
    QVERIFY(checkRecord(record, workingOnly(), folders).verdict == RecordVerdict::Ok);
    // Outside the save folder the same bytes claim no place: a copy, named as what it is.
    const RecordCheck copy = checkRecord(elsewhere, workingOnly());
    QVERIFY2(copy.verdict == RecordVerdict::Ok &&
                 copy.reason.startsWith("a copy of the record filed as 1.pdf of staff number 1001"),
             qPrintable(copy.reason));
}

void TestSignoff::recordWithoutStoredHashIsUnknown() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString record = signOff(s);
    SqlQuery kept(gsConnection);
    kept.exec(
        "select RECORDHASH, STAFFNO, IKEY, SIGNKEY, PROCEDUREHASH, PROCEDURESIZE, "
        "PROCEDUREFILE from QUILLET_RECORDHASH");
    QVERIFY(kept.next());
    offline::RecordHash hash;
    hash.recordSha256 = kept.value(0).toString();
    hash.staffNo = kept.value(1).toString();
    hash.key = kept.value(2);
    hash.signKey = kept.value(3).toLongLong();
    hash.procedureSha256 = kept.value(4).toString();
    hash.procedureSize = kept.value(5).toLongLong();
    hash.procedureFile = kept.value(6).toString();
    SqlQuery(gsConnection).exec("delete from QUILLET_RECORDHASH");

    RecordCheck check = checkRecord(record, workingOnly());
    QVERIFY2(check.verdict == RecordVerdict::Unknown, qPrintable(check.reason));
    QVERIFY2(check.reason.contains("staff number 1001"), qPrintable(check.reason));
    // A PDF that is no record at all.
    check = checkRecord(s.procedure, workingOnly());
    QVERIFY(check.verdict == RecordVerdict::Unknown);
    QVERIFY2(check.reason.contains("names no signed training"), qPrintable(check.reason));

    // The hash reached another database (the central one): found there.
    const QString central =
        s.folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Working);
    QSqlDatabase::database(QString::fromLatin1(kConnGlobal), false).setDatabaseName(central);
    const QString centralConnection = QString::fromLatin1(kConnGlobal);
    offline::ensureRecordHashTable(centralConnection);
    offline::storeRecordHash(centralConnection, hash);
    const QList<HashSource> both = {workingOnly().front(),
                                    {centralConnection, QStringLiteral("the central database")}};
    check = checkRecord(record, both);
    QVERIFY2(check.verdict == RecordVerdict::Ok, qPrintable(check.reason));
    // Out of reach, it is named in the reason.
    closeConnection(centralConnection);
    QSqlDatabase::database(centralConnection, false)
        .setDatabaseName(s.folder.path(QStringLiteral("nowhere/none.fdb")));
    check = checkRecord(record, both);
    QVERIFY(check.verdict == RecordVerdict::Unknown);
    QVERIFY2(check.reason.contains("the central database could not be read"),
             qPrintable(check.reason));
}

void TestSignoff::verifyCommandWithoutDisplay() {
    Signoff s;
    QVERIFY(writeBuiltProcedure(s.procedure));
    const QString record = signOff(s);
    const QString records = s.folder.path(QStringLiteral("to check"));
    QVERIFY(QDir().mkpath(records + QStringLiteral("/deeper")));
    QVERIFY(QFile::copy(record, records + QStringLiteral("/a.pdf")));
    QVERIFY(QFile::copy(record, records + QStringLiteral("/deeper/b.PDF")));
    QVERIFY(tamper(QStringLiteral("page text"), records + QStringLiteral("/deeper/b.PDF"),
                   s.folder.path()));
    QVERIFY(QFile::copy(s.procedure, records + QStringLiteral("/c.pdf")));
    QVERIFY(QFile::copy(QStringLiteral(QUILLET_PATH), s.folder.path(QStringLiteral("quillet"))));
    // The hash also went up to a central database (as an upload carries it).
    const QString centralDb =
        s.folder.createDatabase(QStringLiteral("central.fdb"), dbtools::Kind::Working);
    const QString central = QString::fromLatin1(kConnGlobal);
    QSqlDatabase::database(central, false).setDatabaseName(centralDb);
    const std::optional<offline::RecordHash> filed =
        offline::recordByHash(gsConnection, sha256(readWholeFile(record)));
    QVERIFY(filed.has_value());
    offline::ensureRecordHashTable(central);
    offline::storeRecordHash(central, *filed);
    closeConnection(central);
    s.dm.reset();  // the databases are the command's now
    // Where the record was filed, as the command learns it from config.ini.
    IniFile config(s.folder.path(QStringLiteral("config.ini")));
    config.writeString(QStringLiteral("pdf"), QStringLiteral("savedir"), gsSaveDir);
    config.save();

    const auto verify = [&](const QStringList &paths, QString *said) {
        QProcess quillet;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        quillet.setProcessEnvironment(environment);
        quillet.start(s.folder.path(QStringLiteral("quillet")),
                      QStringList{QStringLiteral("--verify")} + paths);
        if (!quillet.waitForFinished(60000)) return -1;
        *said = QString::fromUtf8(quillet.readAllStandardOutput() + quillet.readAllStandardError());
        return quillet.exitStatus() == QProcess::NormalExit ? quillet.exitCode() : -1;
    };
    QString said;
    QVERIFY2(verify({record}, &said) == 0, qPrintable(said));
    QVERIFY2(said.startsWith("ok: " + record + ": as filed") &&
                 said.contains("1 record: 1 ok, 0 changed, 0 unknown"),
             qPrintable(said));
    QCOMPARE(verify({records, s.folder.path(QStringLiteral("missing.pdf"))}, &said), 1);
    const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[0].startsWith("ok: " + records +
                                 "/a.pdf: a copy of the record filed as 1.pdf of staff number "
                                 "1001"),
             qPrintable(said));
    QVERIFY2(lines[1].startsWith("unknown: " + records + "/c.pdf: no stored hash"),
             qPrintable(said));
    // No central database set up: said so where it could have known the record.
    QVERIFY2(lines[1].contains("no central database is set up"), qPrintable(said));
    QVERIFY2(lines[2].startsWith("changed: " + records + "/deeper/b.PDF: its procedure part"),
             qPrintable(said));
    QVERIFY2(lines[3].startsWith("unknown: " + s.folder.path("missing.pdf") +
                                 ": no such file or folder"),
             qPrintable(said));
    QVERIFY2(lines[4].startsWith("note: only this workstation's database could be asked: no "
                                 "central database is set up"),
             qPrintable(said));
    QCOMPARE(lines[5], QStringLiteral("4 records: 1 ok, 1 changed, 2 unknown"));
    QCOMPARE(verify({}, &said), 2);

    // Known centrally only: found there once the central database is set up; out of reach,
    // the record is unknown and the reason says why.
    dbtools::runSql(s.folder.path(QStringLiteral("train.fdb")),
                    QStringLiteral("delete from QUILLET_RECORDHASH;"));
    config.writeString(QStringLiteral("database_global"), QStringLiteral("Employee"), centralDb);
    config.save();
    QVERIFY2(verify({record}, &said) == 0, qPrintable(said));
    // In its place by the number it was filed as, which the central database keeps too.
    QVERIFY2(said.startsWith("ok: " + record + ": as filed: staff number 1001") &&
                 !said.contains("note: "),
             qPrintable(said));
    config.writeString(QStringLiteral("database_global"), QStringLiteral("Employee"),
                       s.folder.path(QStringLiteral("nowhere/central.fdb")));
    config.save();
    QCOMPARE(verify({record}, &said), 1);
    QVERIFY2(said.startsWith("unknown: " + record) &&
                 said.contains("the central database could not be reached"),
             qPrintable(said));
}

QTEST_MAIN(TestSignoff)
#include "tst_signoff.moc"
