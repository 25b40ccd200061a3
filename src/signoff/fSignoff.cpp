/*
 * Lets a person sign with the mouse and saves the drawing on confirmation. The signature is held
 * twice: as strokes in m_store and as pixels in m_canvas. SignatureArea passes its mouse events to
 * the dialog, which draws each segment on the canvas at once and adds it to the store;
 * PaintBox1Paint rebuilds the canvas from the store, and the canvas is what gets saved. The layout
 * is computed by arrangeFor, which also records where the drawing area lies so that paintEvent can
 * frame it.
 */
#include "signoff/fSignoff.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "core/errors.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "signoff/signerimages.h"

namespace {
// The frame in paintEvent is drawn from this value, while arrangeFor places PaintBox1 at a literal
// 28; the two have to stay equal.
constexpr int kAreaLeft = 28;

QFont tahoma(int pixels, bool bold = false) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont arial(int pixels) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}
}  // namespace

TfrmSignoff::TfrmSignoff(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Signoff"));
    setFont(tahoma(16));
    // Labels get no position here; arrangeFor places and measures them once all of them exist.
    auto label = [this](const QString &text) { return new QLabel(text, this); };
    Label1 = label(QStringLiteral("Health & Safety Manual"));
    Label1->setFont(tahoma(21, true));
    Label2 = label(QString());
    Label4 = label(QString());
    Label3 = label(QStringLiteral("Acknowledgement"));
    Label3->setFont(tahoma(16, true));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    // Wrapped at the box's width: no font or screen cuts the acknowledgement at the right.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setPlainText(QStringLiteral(
        "I hereby acknowledge that I have received, read and understand the work instructions on\n"
        "overview of Trimming Stations. I also acknowledge that I have received adequate "
        "instruction and\n"
        "partook in training on how to carry out this procedure. I have been issued with a copy "
        "of the risk\n"
        "assessment and made aware of the hazards and controls associated with this task. I am "
        "aware\n"
        "that an additional copy of this training can be received from my Department Manager or\n"
        "Supervisor."));
    PaintBox1 = new SignatureArea(this);
    Label5 = label(QStringLiteral("Please Enter the name of the person Signing"));
    EDTExpect = new QLineEdit(this);
    lblExpect = label(QString());
    Label6 = label(QStringLiteral("Please Enter the Employee number of the person Signing"));
    EDTExpectStaff = new QLineEdit(this);
    BitBtn1 = new QPushButton(QStringLiteral("clear"), this);
    BitBtn1->setFont(arial(19));
    BitBtn1->setStyleSheet(QStringLiteral("color: red;"));
    BitBtn2 = new QPushButton(QStringLiteral("Confirm"), this);
    BitBtn2->setFont(arial(19));
    BitBtn2->setStyleSheet(QStringLiteral("color: rgb(62, 198, 43);"));
    cmdOK = new QPushButton(QStringLiteral("Ok"), this);
    cmdOK->setGeometry(741, 44, 75, 25);
    cmdOK->hide();
    // An auto-default button takes over Enter while it has the focus, which would let Enter wipe
    // the drawing.
    BitBtn1->setAutoDefault(false);
    BitBtn2->setAutoDefault(false);
    // Enter in the name or number confirms, as "Confirm" does.
    BitBtn2->setDefault(true);
    // Needs every widget with its font and text, because it measures them. With no screen known,
    // the height of 10000 selects the designed layout.
    arrangeFor(screen() ? screen()->availableGeometry().size() : QSize(kDesignWidth, 10000));

    connect(BitBtn1, &QPushButton::clicked, this, &TfrmSignoff::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmSignoff::cmdOKClick);
    connect(cmdOK, &QPushButton::clicked, this, &TfrmSignoff::cmdOKClick);
    FormCreate();
}

// Measures the acknowledgement, picks one of two sets of spacings and stacks everything from top
// to bottom. Strokes and canvas are left alone, as the drawing area keeps its size, so it can run
// again on a dialog already in use.
void TfrmSignoff::arrangeFor(const QSize &workArea) {
    // Room for the window manager's title bar and border, which the window does not know
    // before it is shown.
    constexpr int kWindowFrame = 40;
    const int width = kDesignWidth;
    const int textWidth = width - 2 * 28;
    Memo1->setFixedWidth(textWidth);
    // The acknowledgement's height when wrapped at the box's width, inside the box's margins.
    const QFontMetrics memoMetrics(Memo1->font());
    // The 10000 is only a height the text will not reach; the width of 777 decides where lines
    // break.
    const int wrapped = memoMetrics
                            .boundingRect(QRect(0, 0, textWidth - 16, 10000), Qt::TextWordWrap,
                                          Memo1->toPlainText())
                            .height();
    // One spare line and 16 pixels of margin are added: text 114 high with a line spacing of 19
    // gives a box of 149. Shorter text still gets the designed 124.
    const int memoHeight = std::max(124, wrapped + memoMetrics.lineSpacing() + 16);
    // 736 is the designed window height with a memo box of 124. With a box of 149 the window needs
    // 761 plus 40 for the frame, so a work area 768 high gets the compact layout and one 1040 high
    // the designed one.
    const bool roomy = 736 - 124 + memoHeight + kWindowFrame <= workArea.height();
    m_compact = !roomy;

    // The designed layout where it fits (the acknowledgement box grown where its text needs
    // it); on a short screen the lines closer together and the buttons beside the fields.
    struct Spacing {
        int titles[4];  // tops of the heading, title, area and "Acknowledgement"
        int memoTop, gap, fieldWidth;
        int name, nameField, expected, number, numberField;  // below the drawing area
        QRect clear, confirm;                                // the same
        int bottom;
    };
    // The 736 above is the sum of this set: 143 + 124 + 6 + 250 + 6 + 207. A change to memoTop,
    // gap or bottom has to be made there as well.
    static const Spacing designed{
        {8, 50, 79, 118},         143, 6, 800, 0, 25, 58, 84, 109, QRect(28, 142, 111, 49),
        QRect(672, 145, 156, 46), 207};
    // Fields 620 wide end at x 648, which leaves room for both buttons at 672. With a memo box of
    // 149 the window is 639 high.
    static const Spacing compact{
        {4, 32, 54, 78},         100, 4, 620, 0, 22, 51, 73, 95, QRect(672, 16, 156, 46),
        QRect(672, 76, 156, 46), 132};
    const Spacing &at = roomy ? designed : compact;
    auto place = [](QLabel *label, int x, int y) {
        label->move(x, y);
        label->adjustSize();
    };
    // In order from top to bottom, matching the four tops in Spacing, not in order of the labels'
    // numbers.
    const QList<QLabel *> titles = {Label1, Label2, Label4, Label3};
    for (int i = 0; i < titles.size(); ++i) place(titles[i], 28, at.titles[i]);
    Memo1->setGeometry(28, at.memoTop, textWidth, memoHeight);
    // Kept in a member because paintEvent draws the frame around this position.
    m_areaTop = at.memoTop + memoHeight + at.gap;
    PaintBox1->setGeometry(28, m_areaTop, kAreaWidth, kAreaHeight);
    // Everything under the drawing area is placed relative to this y, the button rectangles
    // included.
    const int y = m_areaTop + kAreaHeight + at.gap;
    place(Label5, 28, y + at.name);
    EDTExpect->setGeometry(28, y + at.nameField, at.fieldWidth, 27);
    place(lblExpect, 28, y + at.expected);
    place(Label6, 28, y + at.number);
    EDTExpectStaff->setGeometry(28, y + at.numberField, at.fieldWidth, 27);
    BitBtn1->setGeometry(at.clear.translated(0, y));
    BitBtn2->setGeometry(at.confirm.translated(0, y));
    lblExpect->setMinimumWidth(EDTExpect->width());
    // The size is fixed, so the positions set here hold without a resize handler.
    setFixedSize(width, y + at.bottom);
}

void TfrmSignoff::FormCreate() {
    m_gilines = 0;
    m_store.clear();
    // The canvas must exist before PaintBox1Paint, which fills its uninitialised pixels with the
    // background.
    m_canvas = QImage(kAreaWidth, kAreaHeight, QImage::Format_RGB32);
    PaintBox1Paint();
    Label4->setText(QStringLiteral("Area: ") + gsArea);
    Label2->setText(QStringLiteral("Title: ") + gsCourse);
    Label2->adjustSize();
    Label4->adjustSize();
}

// Rebuilds from the store, so strokes survive hiding and showing the dialog again.
void TfrmSignoff::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    PaintBox1Paint();
}

void TfrmSignoff::paintEvent(QPaintEvent *event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    const int left = kAreaLeft, top = m_areaTop, width = kAreaWidth, height = kAreaHeight;
    // Draws two nested one-pixel rectangles just outside the area, which covers x 28 to 827: the
    // outer one at 26 and 829, the inner one at 27 and 828. The dark lines come second and so take
    // the corners they share with the light ones.
    for (int i = 0; i <= 1; ++i) {
        const int x1 = left - 2 + i, y1 = top - 2 + i;
        const int x2 = left + width + 1 - i, y2 = top + height + 1 - i;
        painter.setPen(QColor(128, 255, 128));
        painter.drawLine(x1, y1, x2, y1);
        painter.drawLine(x1, y1, x1, y2);
        painter.setPen(QColor(0, 128, 0));
        painter.drawLine(x1, y2, x2, y2);
        painter.drawLine(x2, y1, x2, y2);
    }
}

// Used both for live drawing and for replaying the store. The round cap closes the gaps where
// segments meet at an angle.
void TfrmSignoff::drawLine(QPoint from, QPoint to, QRgb color, int width) {
    QPainter painter(&m_canvas);
    painter.setPen(QPen(QColor(color), width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(from, to);
}

// Starts from a blank background, so with an empty store this is also how the drawing is cleared.
void TfrmSignoff::PaintBox1Paint() {
    m_canvas.fill(background());
    m_store.replay([this](QPoint from, QPoint to, QRgb color, int width) {
        drawLine(from, to, color, width);
    });
    PaintBox1->update();
}

void TfrmSignoff::PaintBox1MouseDown(int X, int Y) {
    // When the store refuses a stroke, m_drawing is not set, so the moves that follow draw
    // nothing.
    if (!m_store.beginStroke(X, Y)) {
        uiseam::showMessage(QStringLiteral("no buffer space"));
        return;
    }
    m_drawing = true;
    m_last = QPoint(X, Y);
}

void TfrmSignoff::PaintBox1MouseMove(int X, int Y) {
    // Moves outside the area still arrive while the button is held. They are ignored and m_last
    // stays put: after (795, 100), a trip to x 810 and a return at (790, 120), one straight line
    // joins the two inside points.
    if (X < 0 || Y < 0 || X >= kAreaWidth || Y >= kAreaHeight || !m_drawing) return;
    const QPoint to(X, Y);
    if (to == m_last) return;
    // Black and width 2 have to agree with the colour and width the store hands back in replay, or
    // a rebuilt drawing would look different.
    drawLine(m_last, to, qRgb(0, 0, 0), 2);
    PaintBox1->update();
    if (m_store.addLine(m_last.x(), m_last.y(), X, Y) == StrokeStore::AddResult::Added) {
        m_last = to;
    } else {
        // Ends the stroke before the message appears, so further moves are ignored and the message
        // is not repeated for each of them.
        m_drawing = false;
        uiseam::showMessage(QStringLiteral("buffer full"));
    }
}

// m_gilines counts button releases, not strokes: it also rises after a press that the store
// refused. Nothing is ended while the store is empty.
void TfrmSignoff::PaintBox1MouseUp() {
    ++m_gilines;
    m_drawing = false;
    if (m_store.count() > 0) m_store.endStroke();
}

// m_gilines keeps its value here, so it cannot tell whether a drawing is left; cmdOKClick
// therefore asks the store too.
void TfrmSignoff::BitBtn1Click() {
    m_store.clear();
    PaintBox1Paint();
}

void TfrmSignoff::cmdOKClick() {
    // Counted from the strokes on the canvas, so that a signature cleared again is none.
    if (!signatureComplete(m_gilines != 0 && m_store.count() != 0, EDTExpect->text())) return;
    runGuarded([this] {
        // Saving comes first: if it throws, accept is not reached.
        cmdBitmapClick();
        accept();
    });
}

void TfrmSignoff::cmdBitmapClick() {
    // The green frame is painted on the dialog, not on the canvas, so it is not part of the saved
    // picture.
    saveCapturedImage(m_canvas);
}

SignatureArea::SignatureArea(TfrmSignoff *owner) : QWidget(owner), m_owner(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
}

void SignatureArea::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Canvas and widget are both 800 x 250 and drawn unscaled, so mouse positions serve as canvas
    // pixels without conversion. This also covers the whole widget, as an opaque one must.
    painter.drawImage(0, 0, m_owner->canvas());
}

void SignatureArea::mousePressEvent(QMouseEvent *event) {
    m_owner->PaintBox1MouseDown(event->position().toPoint().x(), event->position().toPoint().y());
}

// Without mouse tracking, Qt sends moves only while a button is held.
void SignatureArea::mouseMoveEvent(QMouseEvent *event) {
    m_owner->PaintBox1MouseMove(event->position().toPoint().x(), event->position().toPoint().y());
}

// Qt delivers the release to the widget that was pressed, even when the pointer has left it, so a
// stroke does not stay open.
void SignatureArea::mouseReleaseEvent(QMouseEvent *) {
    m_owner->PaintBox1MouseUp();
}
