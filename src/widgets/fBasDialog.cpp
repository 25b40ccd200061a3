#include "widgets/fBasDialog.h"

#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

#include "core/uglobal.h"
#include "widgets/columngrid.h"
#include "widgets/gridtools.h"

namespace {

constexpr int kTitleHeight = 40;
constexpr int kButtonMargin = 8;

QFrame *frameLine(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::Box);
    line->setStyleSheet(QStringLiteral("background: #202020; border: none;"));
    return line;
}

QToolButton *pictureButton(QWidget *parent, QStyle::StandardPixmap icon, const QString &text,
                           const QString &hint, QSize size) {
    auto *button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(32, 32));
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setFixedSize(size);
    button->setToolTip(hint);
    return button;
}

}  // namespace

TfrmBasDialog::TfrmBasDialog(QWidget *parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    setPalette(QPalette(palette().color(QPalette::Button)));
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(16);
    setFont(font);

    imgBack = new QLabel(this);
    imgBack->setScaledContents(true);
    imgBack->setAutoFillBackground(true);
    imgBack->setStyleSheet(
        QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
                       "stop:0 #1f3b5c, stop:1 #4f7fae);"));
    lblCaption = new QLabel(this);
    QFont captionFont(QStringLiteral("Tahoma"));
    captionFont.setPixelSize(19);
    captionFont.setBold(true);
    lblCaption->setFont(captionFont);
    lblCaption->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    Shape1 = frameLine(this);
    shpLeft = frameLine(this);
    shpRight = frameLine(this);
    shpBottom = frameLine(this);

    cmdExit = new QToolButton(this);
    cmdExit->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    cmdExit->setFixedSize(28, 28);
    cmdExit->setAutoRaise(true);
    cmdOK = pictureButton(this, QStyle::SP_DialogApplyButton, QStringLiteral("Accept"),
                          QStringLiteral("Accept"), QSize(56, 68));
    cmdCancel = pictureButton(this, QStyle::SP_DialogCancelButton, QStringLiteral("Cancel"),
                              QStringLiteral("Cancel"), QSize(57, 68));

    m_body = new QWidget(this);
    m_gridTools = new GridTools(this);

    connect(cmdOK, &QToolButton::clicked, this, &TfrmBasDialog::cmdOKClick);
    connect(cmdCancel, &QToolButton::clicked, this, &TfrmBasDialog::cmdCancelClick);
    connect(cmdExit, &QToolButton::clicked, this, &TfrmBasDialog::cmdExitClick);
    // The caption lies over the picture and receives its own mouse presses, so both must be
    // handles for the whole bar to drag.
    makeDragHandle(imgBack);
    makeDragHandle(lblCaption);

    resize(673, 373);
}

void TfrmBasDialog::setCaption(const QString &caption) {
    setWindowTitle(caption);
    lblCaption->setText(caption);
    // No layout manages the label, so it has to be resized to its new text here or a longer
    // caption would be cut off.
    lblCaption->adjustSize();
}

void TfrmBasDialog::FormCreate() {
    m_created = true;
    if (const QScreen *screen = this->screen()) setMaximumSize(screen->availableGeometry().size());
    setCaption(windowTitle());
    const QString back = programFile(QStringLiteral("back.jpg"));
    if (QFile::exists(back)) {
        const QPixmap picture(back);
        if (!picture.isNull()) imgBack->setPixmap(picture);
    }
    for (ColumnGrid *grid : findChildren<ColumnGrid *>()) m_gridTools->attach(grid);
    frameButtonsLastInTabOrder();
    layoutFrame();
}

void TfrmBasDialog::makeDragHandle(QWidget *widget) {
    m_dragHandles.insert(widget);  // the dialog's own pictures: they live as long as it
    widget->installEventFilter(this);
}

// isVisible() is true only while the dialog itself is on screen, so this answers for the current
// state, not for how the form was set up.
bool TfrmBasDialog::escapeCancels() const {
    return cmdCancel->isVisible() && cmdCancel->isEnabled();
}

bool TfrmBasDialog::enterAccepts() const {
    return cmdOK->isVisible() && cmdOK->isEnabled();
}

void TfrmBasDialog::keyPressEvent(QKeyEvent *event) {
    // A dialog closes on Esc by default, whatever it is; here only as its Cancel button would.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (escapeCancels()) cmdCancel->click();
        return;
    }
    // Enter that no field took for itself (a line of text, a list) accepts, as the Accept
    // picture button would: it is no push button, so the dialog has no default of its own.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && enterAccepts()) {
        event->accept();
        cmdOK->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmBasDialog::frameButtonsLastInTabOrder() {
    // The frame's buttons are made before the dialog's own fields, so they would come first:
    // the first field takes the focus when the dialog opens, and Tab reaches them last.
    const QList<QWidget *> frame = {cmdOK, cmdCancel, cmdExit};
    QWidget *last = nullptr;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && !frame.contains(w) && w->focusPolicy() != Qt::NoFocus) last = w;
    if (!last) return;
    for (QWidget *button : frame) {
        setTabOrder(last, button);
        last = button;
    }
}

bool TfrmBasDialog::event(QEvent *event) {
    // A window manager that frames windows without a border (openbox does) can leave Qt's
    // window believing it sits at the screen's corner while the dialog is where it was put:
    // every pop-up of the dialog (a drop-down list, the calendar, a message) would then open
    // displaced by the dialog's own position. When the dialog first becomes active after being
    // shown, its window is told again where the dialog is, which brings the two back together.
    // A maximised window is where the window manager put it.
    if (event->type() == QEvent::WindowActivate && m_placeOnActivation) {
        m_placeOnActivation = false;
        if (windowHandle() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
            windowHandle()->position() != pos())
            windowHandle()->setPosition(pos());
    }
    return QDialog::event(event);
}

bool TfrmBasDialog::eventFilter(QObject *watched, QEvent *event) {
    // windowHandle() is null until the native window exists, and the move needs it. Other buttons
    // and other widgets fall through to the normal handling.
    if (event->type() == QEvent::MouseButtonPress && windowHandle() &&
        m_dragHandles.contains(watched)) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            windowHandle()->startSystemMove();
            // The press is consumed, as the window system takes over the mouse from here.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmBasDialog::showEvent(QShowEvent *event) {
    if (!m_created) FormCreate();
    if (!event->spontaneous()) m_placeOnActivation = true;
    QDialog::showEvent(event);
    // Typing goes into the dialog's first field, never to a button of the frame; the dialog's
    // own show step may put the focus elsewhere.
    const QList<QWidget *> frame = {cmdOK, cmdCancel, cmdExit};
    if (!event->spontaneous() && (!focusWidget() || frame.contains(focusWidget()))) {
        for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            if (isAncestorOf(w) && !frame.contains(w) && (w->focusPolicy() & Qt::TabFocus) &&
                w->isVisibleTo(this) && w->isEnabled()) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    // The show step runs when the program shows the window, not when the window system shows
    // it again (restored from minimised).
    if (!event->spontaneous()) FormShow();
}

void TfrmBasDialog::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    layoutFrame();
}

// Positions build on each other: Cancel is anchored to the bottom right corner, Accept to Cancel,
// and the body ends above them. At 673 x 373, Cancel lands at (608, 297), Accept at (548, 297),
// and the body is 665 x 251 from (4, 42).
void TfrmBasDialog::layoutFrame() {
    const int w = width(), h = height();
    imgBack->setGeometry(0, 0, w, kTitleHeight);
    lblCaption->move(19, 11);
    lblCaption->adjustSize();
    Shape1->setGeometry(0, 0, w, 1);
    shpLeft->setGeometry(0, 0, 2, h);
    shpRight->setGeometry(w - 2, 0, 2, h);
    shpBottom->setGeometry(0, h - 1, w, 1);
    cmdExit->move(w - cmdExit->width() - 6, 6);
    cmdCancel->move(w - cmdCancel->width() - kButtonMargin,
                    h - cmdCancel->height() - kButtonMargin);
    cmdOK->move(cmdCancel->x() - cmdOK->width() - 4, cmdCancel->y());
    // isVisibleTo() tells whether a button would show along with the dialog, so this also works
    // before the first show, when isVisible() is false for both. With both hidden the body reaches
    // down to h - 4.
    const bool buttons = cmdOK->isVisibleTo(this) || cmdCancel->isVisibleTo(this);
    const int bottom = buttons ? cmdCancel->y() - 4 : h - 4;
    m_body->setGeometry(4, kTitleHeight + 2, w - 8, bottom - kTitleHeight - 2);
    const QList<QWidget *> onTop = {imgBack, lblCaption, cmdExit,  Shape1,
                                    shpLeft, shpRight,   shpBottom};
    // Order matters: each raise() puts its widget above the earlier ones, so the picture goes
    // first and the caption, exit button and lines end up over it.
    for (QWidget *top : onTop) top->raise();
}

void TfrmBasDialog::cmdOKClick() {
    accept();
}
void TfrmBasDialog::cmdCancelClick() {
    reject();
}
// Gives the same result as Cancel but doesn't depend on that button, so a form with Cancel hidden
// can still be closed here.
void TfrmBasDialog::cmdExitClick() {
    reject();
}
