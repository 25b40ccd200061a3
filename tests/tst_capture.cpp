// Signature capture: the stroke store, the mouse dialog, the pad dialog and its providers,
// tablet input, and signing with the pad through the sign-off form.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabletEvent>
#include <QtTest>
#include <memory>

#include "core/inifile.h"
#include "core/uglobal.h"
#include "data/trainingqueries.h"
#include "procedurepdf.h"
#include "samplepdf.h"
#include "scriptedui.h"
#include "signoff/fSignPad.h"
#include "signoff/fSignoff.h"
#include "signoff/fpdfView.h"
#include "signoff/padcontrol.h"
#include "signoff/signerimages.h"
#include "signoff/strokestore.h"
#include "signoff/tabletpad.h"
#include "signofffixture.h"
#include "testfolder.h"
#include "wholefile.h"

namespace {

// Copies one stroke's codes out in order, so that a test can compare the whole list at once and a
// mismatch in length shows as well as a wrong code.
QList<int> codes(const StrokeStore &store, int stroke = 0) {
    QList<int> out;
    for (int i = 0; i < store.stroke(stroke).codeCount(); ++i)
        out.append(store.stroke(stroke).code(i));
    return out;
}

// A pad control for tests: providers and one pad as scripted, samples sent by hand.
class ScriptedPad final : public PadControl {
public:
    // The defaults describe a provider that opens and has one pad attached. A test overrides just
    // the fields it needs, as padConfirmAndClear does with {"{a}", false, 1}.
    struct Provider {
        QString id;
        bool opens = true;
        int devices = 1;
    };
    QList<Provider> providers = {{QStringLiteral("{pad}")}};
    double physicalX = 4, physicalY = 2;
    qint32 maxX = 16000, maxY = 8000;
    // Index into providers of the one opened last; -1 until OpenProvider succeeds. A new pad
    // starts at -1, since PadScript does not copy it from the blueprint.
    int opened = -1;

    int GetNumProviders() override { return int(providers.size()); }
    // Uses value() rather than an index operator, so an index outside the list gives an empty id
    // instead of an assertion.
    QString GetProviderClassID(int index) override { return providers.value(index).id; }
    QString GetProviderDescription(const QString &id) override { return "Pad " + id; }
    // A provider is passed over when its id differs or when it is scripted not to open. The return
    // statement also stores the index; as i starts at 0, the comparison after the assignment is
    // true and the call reports success.
    bool OpenProvider(const QString &id) override {
        for (int i = 0; i < providers.size(); ++i)
            if (providers[i].id == id && providers[i].opens) return (opened = i) >= 0;
        return false;
    }
    // Answers for the provider OpenProvider chose. While opened is still -1, value() gives a
    // default Provider and the answer is 1, so a test that wants "no pad" must let a provider with
    // devices 0 open, as "{b}" does in padConfirmAndClear.
    int GetNumDevices() override { return providers.value(opened).devices; }
    void OpenConnection(int) override {}
    double ConnGetPhysicalX() override { return physicalX; }
    double ConnGetPhysicalY() override { return physicalY; }
    qint32 ConnGetDataRangeMinX() override { return 0; }
    // Together with the minimum of 0 and the physical size, the maximum sets how large the dialog
    // makes its drawing; padSizesTheDrawing_data works the sum through.
    qint32 ConnGetDataRangeMaxX() override { return maxX; }
    qint32 ConnGetDataRangeMinY() override { return 0; }
    qint32 ConnGetDataRangeMaxY() override { return maxY; }
    // Sends one pen sample as the signal a real pad would raise. A z above 0 is a touching pen and
    // also sets the fourth argument; z = 0 is a lifted one.
    void sample(qint32 x, qint32 y, qint32 z) { emit OnPadData(x, y, z, z > 0, false, 0, 0, 0); }
};

// Installs a scripted pad for every pad dialog made while it lives; pad() is the latest one.
struct PadScript {
    // A set of values and not a pad in use: the factory copies its fields into each new pad.
    // Changes made before a dialog asks for its pad therefore count, even though the factory was
    // installed earlier.
    ScriptedPad blueprint;
    // A QPointer, because the pad is handed over to whoever called the factory. It turns null when
    // that owner deletes the pad, instead of dangling.
    QPointer<ScriptedPad> latest;
    PadScript() {
        // The lambda holds this, so a PadScript has to outlive every use of the factory. The
        // fields are copied one by one because a QObject cannot be copied whole.
        setPadControlFactory([this](QWidget *) {
            auto pad = std::make_unique<ScriptedPad>();
            pad->providers = blueprint.providers;
            pad->physicalX = blueprint.physicalX;
            pad->physicalY = blueprint.physicalY;
            pad->maxX = blueprint.maxX;
            pad->maxY = blueprint.maxY;
            // Noted before the return moves ownership away; afterwards the raw pointer could no
            // longer be had from the unique_ptr.
            latest = pad.get();
            return pad;
        });
    }
    // Takes the factory out again, since its captured this would point at a dead object in the
    // next test.
    ~PadScript() { setPadControlFactory({}); }
    // Null before a dialog has asked for a pad and after that pad is gone. Tests call it after
    // wpConnectPad.
    ScriptedPad *pad() const { return latest.data(); }
};

}  // namespace

// Qt Test runs the private slots in the order declared and calls a slot ending in _data first, to
// give its namesake the rows. The program keeps much of its state in globals, so tests that touch
// it hold a TestFolder, which resets them before and after.
class TestCapture : public QObject {
    Q_OBJECT
private slots:
    void strokeCodes_data();
    void strokeCodes();
    void longMoveReplaysToItsEnd();
    void finishedStrokeIsShortened();
    void strokeAndBufferLimitsInTheDialog();
    void clickWithoutMoveAndConfirmChecks();
    void clearedStrokesDoNotComeBack();
    void padSizesTheDrawing_data();
    void padSizesTheDrawing();
    void padDrawsOnlyWhileThePenTouches();
    void padConfirmAndClear();
    void signingWithThePad();
    void tabletInputIsAPad();
    void captureWindowFitsTheWorkArea_data();
    void captureWindowFitsTheWorkArea();
};

// The expected codes can be read as directions counted in eighths of a turn from the right: 0
// right, 2 up, 4 left, 5 down-left, 6 down, 7 down-right. Adding 8 means the same step taken
// twice, so ten steps right become five codes of 8.
void TestCapture::strokeCodes_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("10 px right") << QPoint(100, 100) << QPoint(110, 100)
                                 << QList<int>{8, 8, 8, 8, 8};
    // Three steps along x with one step of y to spend: right (0), down-right (7), right (0). The
    // two right steps are not neighbours, so they are not doubled.
    QTest::newRow("(0,0) to (3,1)") << QPoint(0, 0) << QPoint(3, 1) << QList<int>{0, 7, 0};
    QTest::newRow("(10,10) up to (10,4)")
        << QPoint(10, 10) << QPoint(10, 4) << QList<int>{10, 10, 10};
    // The first two steps left merge into 12 (4 + 8). The third meets a 12, not a 4, and so starts
    // a code of its own.
    QTest::newRow("3 px left: a doubled code never matches")
        << QPoint(5, 5) << QPoint(2, 5) << QList<int>{12, 4};
    // Two diagonal steps count as one doubled code, 5 + 8 = 13.
    QTest::newRow("diagonal down-left") << QPoint(5, 5) << QPoint(3, 7) << QList<int>{13};
}

// The stroke must be begun before a line is added, and begun at the line's first point, because
// the codes hold directions and no positions.
void TestCapture::strokeCodes() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<int>, expected);
    StrokeStore store;
    QVERIFY(store.beginStroke(from.x(), from.y()));
    QCOMPARE(store.addLine(from.x(), from.y(), to.x(), to.y()), StrokeStore::AddResult::Added);
    QCOMPARE(codes(store), expected);
}

// Rounding over a long slanted line must not add up to a drift. The move is 300 wide and 117 high,
// so the longer side sets the number of steps. Replay has to undo the doubling: it calls back once
// for each of the 300 steps, not once for each code, and the last call has to land on the exact
// end point.
void TestCapture::longMoveReplaysToItsEnd() {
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

// An open stroke holds room for the longest stroke, 2502 bytes, and endStroke cuts it to what was
// used. Four codes share two bytes: 5 codes need two such pairs, hence 2 + 2 * 2 = 6 bytes.
void TestCapture::finishedStrokeIsShortened() {
    StrokeStore store;
    store.beginStroke(0, 0);
    QCOMPARE(store.stroke(0).bytes(), 2502);
    store.addLine(0, 0, 0, 9);  // 9 steps down: codes 14, 14, 14, 14, 6
    store.endStroke();
    QCOMPARE(store.stroke(0).codeCount(), 5);
    QCOMPARE(store.stroke(0).bytes(), 2 + 2 * 2);
}

// The height decides in these rows: both 1366-pixel-wide screens need the compact arrangement,
// with or without a panel taking 40 pixels, and 1040 is enough for the full one.
void TestCapture::captureWindowFitsTheWorkArea_data() {
    QTest::addColumn<QSize>("workArea");
    QTest::addColumn<bool>("compact");
    QTest::newRow("plant PC with a panel") << QSize(1366, 728) << true;
    QTest::newRow("plant PC, no panel") << QSize(1366, 768) << true;
    QTest::newRow("large screen") << QSize(1920, 1040) << false;
}

void TestCapture::captureWindowFitsTheWorkArea() {
    QFETCH(QSize, workArea);
    QFETCH(bool, compact);
    ScriptedUi ui;
    TestFolder folder;
    TfrmSignoff dialog;
    // Given the work area directly, so the outcome does not depend on the screen the tests run on.
    // It comes before show(), so the sizes checked below are those of the arranged window.
    dialog.arrangeFor(workArea);
    QCOMPARE(dialog.isCompact(), compact);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The window and a title bar within the work area, every control within the window.
    QVERIFY2(dialog.height() + 40 <= workArea.height(),
             qPrintable(QString::number(dialog.height())));
    QVERIFY(dialog.width() <= workArea.width());
    // Direct children are enough and are the right set: a widget's geometry is relative to its
    // parent, so that of a deeper child could not be compared with the dialog's rectangle.
    for (QWidget *control : dialog.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // A hidden control takes no visible room, so where it lies does not matter. isHidden()
        // asks about the control's own state.
        if (control->isHidden()) continue;
        QVERIFY2(dialog.rect().contains(control->geometry()),
                 qPrintable(control->objectName() + control->metaObject()->className()));
    }
    // Nothing overlaps the drawing area, which keeps its size.
    QCOMPARE(dialog.PaintBox1->size(), QSize(800, 250));
    // The casts give the list one element type; the members are pointers to different widget
    // classes, from which none could be deduced.
    for (QWidget *control :
         {static_cast<QWidget *>(dialog.Memo1), static_cast<QWidget *>(dialog.Label5),
          static_cast<QWidget *>(dialog.EDTExpect), static_cast<QWidget *>(dialog.BitBtn1),
          static_cast<QWidget *>(dialog.BitBtn2)})
        QVERIFY(!control->geometry().intersects(dialog.PaintBox1->geometry()));
    QVERIFY(!dialog.BitBtn2->geometry().intersects(dialog.EDTExpect->geometry()));
    QVERIFY(!dialog.BitBtn2->geometry().intersects(dialog.EDTExpectStaff->geometry()));
    // The acknowledgement is wrapped and shown whole, without scrolling.
    QCOMPARE(dialog.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // A scroll bar whose maximum is 0 has nothing to scroll to, so the whole text fits. The check
    // relies on the window having been shown and laid out.
    QCOMPARE(dialog.Memo1->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(dialog.Memo1->verticalScrollBar()->maximum(), 0);

    // Drawn and confirmed, the image is the drawing area's 800 x 250.
    dialog.PaintBox1MouseDown(10, 10);
    dialog.PaintBox1MouseMove(300, 200);
    dialog.PaintBox1MouseUp();
    dialog.EDTExpect->setText(QStringLiteral("Pat Doyle"));
    // Clicks the button itself and not its handler, so the connection between the two is tested as
    // well.
    dialog.BitBtn2->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The image is read back from the program folder, which TestFolder has made a temporary one.
    QCOMPARE(QImage(programFile(QStringLiteral("temp.bmp"))).size(), QSize(800, 250));
}

// Two separate limits are driven to their edge through the mouse handlers: the number of strokes,
// and the number of codes within one stroke. In both cases the user is told once and what was
// drawn before stays.
void TestCapture::strokeAndBufferLimitsInTheDialog() {
    ScriptedUi ui;
    TestFolder folder;
    TfrmSignoff dialog;
    // Each pass draws a short line one pixel lower, from y = 10 to y = 108, so every stroke has
    // codes of its own and is kept.
    for (int i = 0; i < StrokeStore::kMaxStrokes; ++i) {
        dialog.PaintBox1MouseDown(10, 10 + i);
        dialog.PaintBox1MouseMove(20, 10 + i);
        dialog.PaintBox1MouseUp();
    }
    QCOMPARE(dialog.store().count(), 99);
    QVERIFY(ui.messages.isEmpty());
    // The hundredth press finds no free stroke. The message appears at the press, and the move and
    // release that follow must neither add a stroke nor raise a second message.
    dialog.PaintBox1MouseDown(5, 5);
    QCOMPARE(ui.messages.size(), 1);
    QCOMPARE(ui.messages[0].text, QStringLiteral("no buffer space"));
    dialog.PaintBox1MouseMove(50, 50);  // draws nothing
    dialog.PaintBox1MouseUp();
    QCOMPARE(dialog.store().count(), 99);

    // A stroke of more than 4999 codes: the codes that fit stay, drawing stops.
    dialog.BitBtn1Click();
    // Emptied so that the loop below can take the first new message as its sign to stop.
    ui.messages.clear();
    dialog.PaintBox1MouseDown(0, 0);
    // Sweeps from edge to edge, 799 steps a move. With doubled codes that is about 400 codes each,
    // so twelve moves stay just under 4999 and the thirteenth goes over; 14 is a bound with one to
    // spare. The second move goes back along y = 1, and the third comes forward ending at y = 3.
    for (int i = 0; i < 14 && ui.messages.isEmpty(); ++i) {
        dialog.PaintBox1MouseMove(i % 2 ? 0 : 799, i % 2 ? i : i + 1);
    }
    QCOMPARE(ui.messages.size(), 1);
    QCOMPARE(ui.messages[0].text, QStringLiteral("buffer full"));
    // Exactly the maximum, so the move that overflowed was stored as far as it fitted and not
    // dropped whole.
    QCOMPARE(dialog.store().stroke(0).codeCount(), StrokeStore::kMaxCodes);
    dialog.PaintBox1MouseMove(400, 100);  // ignored until the next press
    dialog.PaintBox1MouseUp();
    QCOMPARE(dialog.store().stroke(0).codeCount(), StrokeStore::kMaxCodes);
    // 4999 codes at four to two bytes round up to 1250 pairs, which gives 2502 bytes: the full
    // size of an open stroke, so nothing is cut off here.
    QCOMPARE(dialog.store().stroke(0).bytes(), 2 + 2 * 1250);
}

// Confirming asks for the signature first and for the name second, and writes temp.bmp only when
// both are there. The steps below go through these states in that order.
void TestCapture::clickWithoutMoveAndConfirmChecks() {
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
    // The stroke begun by the press is given up at release because it has no codes, yet gilines
    // counts the release. A check for "has signed" therefore cannot go by gilines.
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
    // The refusal for the missing name comes before the image is written, so no unnamed signature
    // is left on disk.
    QVERIFY(!QFile::exists(programFile("temp.bmp")));
    dialog.EDTExpect->setText(QStringLiteral("Aoife"));
    dialog.cmdOKClick();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QImage saved(programFile("temp.bmp"));
    QCOMPARE(saved.size(), QSize(800, 250));
    // A corner away from the line shows the paper colour, and (60, 35) lies halfway between (30,
    // 30) and (90, 40), on the line.
    QCOMPARE(QColor(saved.pixel(5, 5)), QColor(255, 255, 224));
    QCOMPARE(QColor(saved.pixel(60, 35)), QColor(Qt::black));
}

// A cleared signature has to vanish from the stroke store as well as from the canvas, because
// painting draws from the store again. The pixel at (150, 100) lies on the line drawn and is
// looked at after each step.
void TestCapture::clearedStrokesDoNotComeBack() {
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
    // Read after a repaint on purpose: a clear that wiped just the canvas would show black here
    // again.
    QCOMPARE(QColor(dialog.canvas().pixel(150, 100)), QColor(255, 255, 224));
    QCOMPARE(dialog.gilines(), 1);  // clearing keeps the release count
    // What was cleared signs nobody.
    dialog.EDTExpect->setText(QStringLiteral("Aoife"));
    dialog.cmdOKClick();
    QCOMPARE(ui.messages.value(0).text, QStringLiteral("Please sign your name"));
    QVERIFY(!QFile::exists(programFile("temp.bmp")));
}

// The figures follow from dividing by the factor and then multiplying by the physical size. At
// 160: 16000 / 160 * 4 = 400 wide and 8000 / 160 * 2 = 100 high. The division drops its remainder,
// so 8100 / 160 gives 50 and lands at 200 like 8000 does; at factor 80 it gives 101 and lands at
// 404.
void TestCapture::padSizesTheDrawing_data() {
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

void TestCapture::padSizesTheDrawing() {
    QFETCH(QString, factor);
    QFETCH(QSize, drawing);
    QFETCH(QPoint, at8000);
    QFETCH(QPoint, at8100);
    TestFolder folder;
    // With an empty factor no config.ini is written, so the row tests the default and not an empty
    // setting. It has to be written before the dialog reads it.
    if (!factor.isEmpty()) folder.writeConfig({{"setting/factor", factor}});
    PadScript script;
    TfrmSignPad dialog;
    dialog.wpConnectPad();
    QCOMPARE(dialog.bitmap().size(), drawing);
    QCOMPARE(dialog.imgSign->size(), drawing);
    // Never narrower than designed, so "Confirm" stays in view.
    QCOMPARE(dialog.size(), QSize(qMax(drawing.width() + 54, 970), drawing.height() + 129 + 220));
    // The diagnostics are one line for each step of the search; the first line is the text the
    // memo holds beforehand. They are gathered even when a pad is found, but are then hidden.
    QCOMPARE(
        dialog.memCon->toPlainText().split('\n'),
        QStringList({"memCon", "Providers 1", "{pad}", "Pad {pad}", "found: 1", "px: 4", "py: 2"}));
    QVERIFY(dialog.memCon->isHidden());
    QVERIFY(dialog.lblNoPad->text().isEmpty());
    // A lifted pen (z = 0) still moves gpLast. The two samples differ by 100 units, which shows
    // how coarse the mapping is for the row's factor.
    script.pad()->sample(8000, 4000, 0);
    QCOMPARE(dialog.gpLast, at8000);
    script.pad()->sample(8100, 4100, 0);
    QCOMPARE(dialog.gpLast, at8100);
}

// Four corners are visited with the pen lifted on the way to the third. Of the possible sides just
// A to B may be drawn, and the midpoint of each side tells whether it was.
void TestCapture::padDrawsOnlyWhileThePenTouches() {
    TestFolder folder;
    PadScript script;
    TfrmSignPad dialog;
    dialog.wpConnectPad();  // 400 x 100; one drawing pixel is 40 data units across, 80 down
    const QPoint A(40, 20), B(320, 20), C(320, 80), D(40, 80);
    auto sample = [&](QPoint p, int z) { script.pad()->sample(p.x() * 40, p.y() * 80, z); };
    sample(QPoint(0, 0), 0);
    sample(A, 5);
    // glFirst is true while the next touching sample would start a new line. The touch at A clears
    // it and the lifted sample at C sets it again, so D starts afresh and is not joined to B or C.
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

void TestCapture::padConfirmAndClear() {
    ScriptedUi ui;
    TestFolder folder;
    PadScript script;
    script.blueprint.providers.clear();  // no pad attached
    // Set before the dialog is made, since the headings are checked before wpConnectPad is called.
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
        // Without a pad the window keeps this height. The sum that padSizesTheDrawing expects, 278
        // + 129 + 220, would make it 627.
        QCOMPARE(dialog.size(), QSize(970, 546));
        // Nothing drawn: with or without a name, it stays open and writes nothing.
        for (const char *name : {"", "Ewa Lis"}) {
            dialog.EDTExpect->setText(QString::fromLatin1(name));
            dialog.cmdFinishClick();
            QCOMPARE(ui.messages.last().text, QStringLiteral("Please sign your name"));
            QCOMPARE(ui.messages.last().caption, QStringLiteral("Brannow"));
            // Rejected is also the result a new dialog starts with, so this says that the dialog
            // was not accepted, not that it was closed.
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY(!QFile::exists(programFile("temp.bmp")));
        }
    }
    // A provider without a pad, or one that does not open: the diagnostics stay.
    script.blueprint.providers = {{"{a}", false, 1}, {"{b}", true, 0}};
    TfrmSignPad noPad;
    // "{a}" refuses to open, so no "found" line follows it and the search goes on. "{b}" opens but
    // counts 0 devices, which ends in the same state as having no provider.
    noPad.wpConnectPad();
    QCOMPARE(
        noPad.memCon->toPlainText().split('\n'),
        QStringList({"memCon", "Providers 2", "{a}", "Pad {a}", "{b}", "Pad {b}", "found: 0"}));
    QVERIFY(!noPad.memCon->isHidden());
    QVERIFY(!noPad.lblNoPad->text().isEmpty());
    // "Clear" ends the dialog cancelled.
    QSignalSpy cancelled(&noPad, &QDialog::rejected);
    // The signal is counted because the result alone proves nothing: it is Rejected before the
    // click as well.
    noPad.BitBtn1->click();
    QCOMPARE(cancelled.size(), 1);
}

// Follows a whole sign-off by pad, from the three signatures to the filed record. onModal stands
// in for the user: it is handed each dialog the form opens and gives back that dialog's result.
void TestCapture::signingWithThePad() {
    Signoff s;
    PadScript script;
    // The setting must be saved before s.form() makes the form, which takes its check box from it.
    IniFile config(gsIniFile);
    config.writeBool("usepad", "on", true);
    config.save();
    auto form = s.form();
    QVERIFY(form->cbxPad->isChecked());
    QStringList expected;
    // Returns a handler for one signer. The typed name is captured by value, because the outer
    // lambda's parameter is gone by the time a dialog opens; the rest are locals of the test and
    // outlive the handler.
    auto signOnPad = [&](const QString &typed) {
        return [&, typed](QDialog *dialog) {
            auto *pad = qobject_cast<TfrmSignPad *>(dialog);
            // A dialog that is not the pad is turned down, so an unexpected question cannot pass
            // as signed.
            if (!pad) return int(QDialog::Rejected);
            expected << pad->lblExpect->text() + "|" + pad->EDTExpect->text() + "|" +
                            pad->EDTExpectStaff->text();
            // The lifted sample comes first, then a line from (1600, 1600) to (12800, 4000). At
            // the default factor that is (40, 20) to (320, 50) in the drawing.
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
    // The names kept are those typed, not the fuller ones the dialog showed as expected.
    QCOMPARE(gsManagerName, QStringLiteral("Alex M."));
    QCOMPARE(gsTranslatorName, QStringLiteral("Tomas Translator"));
    const QImage trainer(signerImagePath("man"));
    QCOMPARE(trainer.size(), QSize(400, 100));
    QVERIFY(isInk(trainer, 180, 35));  // on the line from (40, 20) to (320, 50)

    // "Clear" on a new signing leaves the translator signed as before, image and all.
    const QDateTime translatorSigned = form->gdTranslator;
    // The bytes are taken before the cancelled signing, so the comparison further down also
    // notices an image rewritten with the same look.
    const QByteArray image = readWholeFile(signerImagePath("trans"));
    int cleared = 0;
    s.ui.onModal = [&](QDialog *dialog) {
        auto *pad = qobject_cast<TfrmSignPad *>(dialog);
        if (!pad) return int(QDialog::Accepted);
        QSignalSpy cancelled(pad, &QDialog::rejected);
        // A value that is neither Accepted nor Rejected. Without it a Rejected result could be the
        // one the dialog started with and not the work of the click.
        pad->setResult(-1);
        pad->BitBtn1->click();
        cleared += int(cancelled.size());
        return pad->result();
    };
    form->cmdTransNoClick();
    // Proves that the handler met the pad dialog; had none opened, the checks below would pass
    // without testing anything.
    QCOMPARE(cleared, 1);
    QCOMPARE(form->gdTranslator, translatorSigned);
    // isVisibleTo() asks whether the button would show if the form did, so it works for a form
    // that is not on screen.
    QVERIFY(form->cmdTransYes->isVisibleTo(form.get()));
    QFile after(signerImagePath("trans"));
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), image);

    form->cmdFinishClick();
    QVERIFY2(s.ui.messages.isEmpty(), qPrintable(s.ui.messages.value(0).text));
    // Finishing files the record under the staff number and key 1; the translator's name is looked
    // for on its fourth page.
    QCOMPARE(pdfPages(s.record("1001", 1)), 4);
    QVERIFY(pdfText(s.record("1001", 1), 4).contains(QStringLiteral("Tomas Translator")));
    // The leading blank belongs to the expected value. It fits a trainer text made of number,
    // blank and name when there is no number.
    QCOMPARE(loadTrainingHistory("1001").value(0).trainer, QStringLiteral(" Alex M."));
}

// The control turns tablet events on a widget into pad samples of 160 units a pixel. First the
// samples are checked on a plain widget, then the same control is put into the pad dialog.
void TestCapture::tabletInputIsAPad() {
    TestFolder folder;
    QPointingDevice pen(QStringLiteral("Test pen"), 4711, QInputDevice::DeviceType::Stylus,
                        QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1,
                        3);
    // The control asks through the callback each time, so filling this list later has the effect
    // of plugging in a tablet.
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
    // At a physical size of 1, the dialog's sum 200 * 160 / 160 * 1 gives back the widget's 200
    // pixels, so with the default factor one pixel of pen travel is one pixel of drawing.
    QCOMPARE(control.ConnGetDataRangeMaxX(), 200 * 160);
    QCOMPARE(control.ConnGetDataRangeMaxY(), 100 * 160);
    QCOMPARE(control.ConnGetPhysicalX(), 1.0);

    QSignalSpy samples(&control, &PadControl::OnPadData);
    auto send = [&](QEvent::Type type, QPointF at, qreal pressure, Qt::MouseButtons buttons) {
        QTabletEvent event(type, &pen, at, surface.mapToGlobal(at), pressure, 0, 0, 0, 0, 0,
                           Qt::NoModifier, Qt::LeftButton, buttons);
        QCoreApplication::sendEvent(&surface, &event);
        // An event not accepted would be offered again by Qt as a mouse event, and the pen would
        // draw twice.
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
    // 10.5 * 160 = 1680, so half pixels survive the conversion; a pressure of 0.5 becomes 512 of
    // 1024. Hovering and release both come out as z = 0, which ends a line.
    QCOMPARE(sampleAt(1), QList<int>({1680, 3200, 512}));
    QCOMPARE(sampleAt(2), QList<int>({4800, 6400, 256}));
    QCOMPARE(sampleAt(3), QList<int>({4800, 6400, 0}));

    // In the pad dialog the pen draws where it writes, whatever the factor makes of the size.
    for (const int factor : {160, 80}) {
        folder.writeConfig({{"setting/factor", QString::number(factor)}});
        // The factory receives the dialog's own drawing widget, which is where the events are sent
        // below.
        setPadControlFactory([&](QWidget *drawing) {
            return std::make_unique<TabletPadControl>(drawing, [&] { return tablets; });
        });
        TfrmSignPad dialog;
        dialog.wpConnectPad();
        // Removed as soon as the dialog has its pad: the lambda refers to a local of this test and
        // must not stay for later dialogs.
        setPadControlFactory({});
        // The widget's design size at factor 160, and twice that, 1870 x 400, at factor 80.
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
        // The pen goes from (100, 50) to (300, 50), so (200, 50) must be inked at either factor.
        // If the larger drawing doubled the positions too, the line would run from (200, 100) to
        // (600, 100); the two points after it would then be black.
        QVERIFY2(isInk(dialog.bitmap(), 200, 50), qPrintable(QString::number(factor)));
        QVERIFY(!isInk(dialog.bitmap(), 200, 100));
        QVERIFY(!isInk(dialog.bitmap(), 400, 100));
    }
}

// The variant that makes a QApplication, without which no widget may be created.
QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
