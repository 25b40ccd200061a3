/*
 * Shows a dialog in which pen samples from a signature pad are drawn into an in-memory picture,
 * which is saved on confirmation. The pad control emits each sample through OnPadData;
 * sigProvPadData scales it and joins it to the previous one in m_bitmap, and PadDrawing paints
 * that picture. wpConnectPad has to find a pad first: both scale factors start at 0, so until then
 * every sample lands on the origin and no line is drawn.
 */
#include "signoff/fSignPad.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "signoff/signerimages.h"

namespace {

constexpr int kDesignWidth = 970;
constexpr int kDesignHeight = 546;

// Sizes are in pixels, not points, because the controls stand at fixed pixel positions.
QFont pixelFont(const char *family, int pixels, bool bold) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The number in general decimal form, as the diagnostics show it.
QString general(double value) {
    return QString::number(value, 'g', 15);
}

}  // namespace

TfrmSignPad::TfrmSignPad(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Sign Pad"));
    resize(kDesignWidth, kDesignHeight);
    setFont(pixelFont("Tahoma", 16, false));
    // adjustSize measures with the font in force at that moment, here the one inherited from the
    // dialog. A label given another font or text afterwards has to be measured again or it is cut
    // off.
    auto label = [this](const QString &text, int x, int y) {
        auto *l = new QLabel(text, this);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    Label1 = label(QStringLiteral("Health & Safety Manual"), 28, 8);
    Label1->setFont(pixelFont("Tahoma", 21, true));
    Label1->adjustSize();
    Label3 = label(QStringLiteral("Safe Systems of Work"), 28, 39);
    Label3->setFont(pixelFont("Tahoma", 21, true));
    Label3->adjustSize();
    Label2 = label(
        QStringLiteral("Title: Safe working procedure for use of portable and fixed Grinders"), 28,
        79);
    Label4 = label(QStringLiteral("Area: Maintenance."), 28, 104);
    imgSign = new PadDrawing(this);
    // The box is 935 x 200 while the picture starts as 410 x 278, so painting stretches it until
    // wpConnectPad makes both the same size.
    imgSign->setGeometry(kImageLeft, kImageTop, 935, 200);
    Label5 = label(QStringLiteral("Please Enter the name of the person Signing"), 27, 338);
    EDTExpect = new QLineEdit(this);
    EDTExpect->setGeometry(27, 353, 800, 21);
    lblExpect = label(QString(), 28, 377);
    // An empty label shrinks to almost nothing; the minimum width leaves room for text set later.
    lblExpect->setMinimumWidth(800);
    Label6 =
        label(QStringLiteral("Please Enter the Employee number of the person Signing"), 28, 396);
    EDTExpectStaff = new QLineEdit(this);
    EDTExpectStaff->setGeometry(27, 416, 800, 21);
    lblNoPad = label(QString(), 27, 443);
    lblNoPad->setMinimumWidth(935);
    lblNoPad->setStyleSheet(QStringLiteral("color: red;"));
    memCon = new QPlainTextEdit(QStringLiteral("memCon"), this);
    memCon->setGeometry(27, 463, 935, 23);
    memCon->setReadOnly(true);
    BitBtn1 = new QPushButton(QStringLiteral("Clear"), this);
    BitBtn1->setGeometry(28, 489, 111, 49);
    BitBtn1->setFont(pixelFont("Arial", 19, true));
    BitBtn1->setStyleSheet(QStringLiteral("color: red;"));
    BitBtn2 = new QPushButton(QStringLiteral("Confirm"), this);
    BitBtn2->setGeometry(806, 492, 156, 46);
    BitBtn2->setFont(pixelFont("Arial", 19, true));
    BitBtn2->setStyleSheet(QStringLiteral("color: rgb(62, 198, 43);"));
    int hiddenLeft = 700;
    // Looping over the addresses of the fields lets one body create all four buttons, at x 700,
    // 764, 828 and 892.
    for (QPushButton **hidden : {&cmdConnect, &cmdClear, &cmdCancel, &cmdFinish}) {
        *hidden = new QPushButton(this);
        (*hidden)->setGeometry(hiddenLeft, 4, 60, 22);
        (*hidden)->hide();
        hiddenLeft += 64;
    }
    cmdConnect->setText(QStringLiteral("Connect"));
    cmdClear->setText(QStringLiteral("Clear"));
    cmdCancel->setText(QStringLiteral("Cancel"));
    cmdFinish->setText(QStringLiteral("Finish"));
    spWidth = new QSpinBox(this);
    spWidth->setValue(3);
    spWidth->hide();
    // Qt makes the push buttons of a dialog auto-default, so Enter in a name field would press one
    // of them.
    for (QPushButton *b : {BitBtn1, BitBtn2, cmdConnect, cmdClear, cmdCancel, cmdFinish})
        b->setAutoDefault(false);

    // m_pad is a member, so it is destroyed before the QWidget base deletes imgSign, the child
    // widget it was created with.
    m_pad = createPadControl(imgSign);
    connect(m_pad.get(), &PadControl::OnPadData, this,
            [this](qint32 x, qint32 y, qint32 z) { sigProvPadData(x, y, z); });
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmSignPad::cmdCancelClick);
    connect(cmdClear, &QPushButton::clicked, this, &TfrmSignPad::cmdCancelClick);
    connect(cmdCancel, &QPushButton::clicked, this, &TfrmSignPad::cmdCancelClick);
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmSignPad::cmdFinishClick);
    connect(cmdFinish, &QPushButton::clicked, this, &TfrmSignPad::cmdFinishClick);
    connect(cmdConnect, &QPushButton::clicked, this, &TfrmSignPad::cmdConnectClick);
    // Runs last because it writes to Label2 and Label4, which must exist by then.
    FormCreate();
}

TfrmSignPad::~TfrmSignPad() = default;

void TfrmSignPad::FormCreate() {
    giFactor = qint32(
        IniFile(gsIniFile).readInteger(QStringLiteral("setting"), QStringLiteral("factor"), 160));
    // A factor of 0 or less would divide by zero at the first sample: the default stands.
    if (giFactor <= 0) giFactor = 160;
    glFirst = true;
    m_bitmap = QImage(410, 278, QImage::Format_RGB32);  // the design picture
    // A new QImage holds uninitialised pixels, so the fill is needed before anything is painted.
    m_bitmap.fill(Qt::white);
    // The document being signed, not the design's sample text.
    Label2->setText(QStringLiteral("Title: ") + gsCourse);
    Label2->adjustSize();
    Label4->setText(QStringLiteral("Area: ") + gsArea);
    Label4->adjustSize();
}

// Walks through all providers without stopping at the first hit, so each one with a device
// replaces the scale and size set by the one before. The log in memCon is shown during the search
// and hidden once a device is found; with none it stays visible beside the message in lblNoPad.
void TfrmSignPad::wpConnectPad() {
    const int providers = m_pad->GetNumProviders();
    memCon->appendPlainText(QStringLiteral("Providers ") + QString::number(providers));
    memCon->show();
    bool found = false;
    for (int i = 0; i < providers; ++i) {
        const QString classId = m_pad->GetProviderClassID(i);
        memCon->appendPlainText(classId);
        memCon->appendPlainText(m_pad->GetProviderDescription(classId));
        // A provider that does not open is passed over, but its id and description stay in the
        // log.
        if (!m_pad->OpenProvider(classId)) continue;
        const int devices = m_pad->GetNumDevices();
        memCon->appendPlainText(QStringLiteral("found: ") + QString::number(devices));
        if (devices <= 0) continue;
        found = true;
        // The first device is used, however many were counted. The physical sizes and data ranges
        // are read after this call.
        m_pad->OpenConnection(0);
        memCon->appendPlainText(QStringLiteral("px: ") + general(m_pad->ConnGetPhysicalX()));
        memCon->appendPlainText(QStringLiteral("py: ") + general(m_pad->ConnGetPhysicalY()));
        gfxFactor = m_pad->ConnGetPhysicalX();
        gfyFactor = m_pad->ConnGetPhysicalY();
        // With giFactor 160, a data range of 9600 gives 60 units; a physical width of 10 then
        // makes the picture 600 pixels wide.
        const qint32 w = (m_pad->ConnGetDataRangeMaxX() - m_pad->ConnGetDataRangeMinX()) / giFactor;
        const qint32 h = (m_pad->ConnGetDataRangeMaxY() - m_pad->ConnGetDataRangeMinY()) / giFactor;
        // Either side can come out as 0, and an image without area cannot be painted on;
        // expandedTo raises each side to at least 1.
        const QSize size(int(w * gfxFactor), int(h * gfyFactor));
        // The drawing keeps what it had; new room is white.
        QImage resized(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        resized.fill(Qt::white);
        {
            // The inner scope ends the painter before the image is assigned to m_bitmap, so
            // nothing is still painting on it when it is shared.
            QPainter painter(&resized);
            painter.drawImage(0, 0, m_bitmap);
        }
        m_bitmap = resized;
        // With box and picture the same size, the drawing is shown unscaled. The dialog's height
        // is the box plus 129 above and 220 below; resizeEvent then moves the lower controls,
        // which keeps Label5 12 pixels under the box for any picture height.
        imgSign->resize(m_bitmap.size());
        // Never narrower than designed: "Confirm" stands at the design's right edge.
        resize(qMax(imgSign->width() + 2 * kImageLeft, kDesignWidth),
               imgSign->height() + kImageTop + 220);
        memCon->hide();
    }
    lblNoPad->setText(found ? QString()
                            : QStringLiteral("No signature pad was found. Check that it is "
                                             "plugged in and press Connect, or cancel and sign "
                                             "with the mouse."));
    lblNoPad->adjustSize();
    imgSign->update();
}

// Turns one pad sample into a drawing position and extends the current line to it. With giFactor
// 160 and gfxFactor 10, abs_x 3200 and 3359 both give 20 and so pixel 200, while 3360 gives 210.
void TfrmSignPad::sigProvPadData(qint32 abs_x, qint32 abs_y, qint32 abs_z) {
    // The division comes first, so positions move in steps of the scale; the range's minimum is
    // not subtracted.
    const QPoint at(int((abs_x / giFactor) * gfxFactor), int((abs_y / giFactor) * gfyFactor));
    // glFirst prevents a line from the end of one stroke to the start of the next, and abs_z > 0
    // prevents one to the sample that reports the pen lifted.
    if (!glFirst && abs_z > 0) {
        QPainter painter(&m_bitmap);
        painter.setPen(QPen(Qt::black, spWidth->value()));
        painter.drawLine(gpLast, at);
        m_signed |= at != gpLast;  // a tap without a move draws nothing
        imgSign->update();
    }
    // Set after the drawing, since the test above needs the state left by the previous sample.
    // gpLast follows even samples that drew nothing, so a new stroke starts where the pen came
    // down.
    glFirst = abs_z == 0;
    gpLast = at;
}

void TfrmSignPad::cmdFinishClick() {
    // An empty drawing is no signature.
    if (!signatureComplete(m_signed, EDTExpect->text())) return;
    runGuarded([this] {
        // Saving comes before accept: if it throws, accept is not reached and the dialog does not
        // end with OK.
        saveCapturedImage(m_bitmap);
        accept();
    });
}

void TfrmSignPad::cmdCancelClick() {
    reject();
}

void TfrmSignPad::cmdConnectClick() {
    wpConnectPad();
}

void TfrmSignPad::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    // BitBtn2 is the last created of the widgets moved below, so once it is set the others exist
    // too.
    if (!BitBtn2) return;  // still being built
    // The controls below the drawing follow the bottom edge.
    const int shift = height() - kDesignHeight;
    // These tops repeat the ones in the constructor and must change with them. Working from the
    // design tops, not the current positions, keeps repeated resizes from adding up: at height 627
    // the shift is 81 and Label5 stands at 419, however often this runs.
    const QList<QPair<QWidget *, int>> below = {
        {Label5, 338},   {EDTExpect, 353}, {lblExpect, 377}, {Label6, 396}, {EDTExpectStaff, 416},
        {lblNoPad, 443}, {memCon, 463},    {BitBtn1, 489},   {BitBtn2, 492}};
    for (const auto &[widget, top] : below) widget->move(widget->x(), top + shift);
}

PadDrawing::PadDrawing(TfrmSignPad *owner) : QWidget(owner), m_owner(owner) {
    // Qt does not clear the background for an opaque widget, so paintEvent has to cover the whole
    // box, as it does by drawing into rect().
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tablet move events arrive even while the pen is not touching.
    setAttribute(Qt::WA_TabletTracking);
}

void PadDrawing::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), m_owner->bitmap());
}
