// Windows on a real X display under a window manager (tests/windowing/run-under-wm.sh): where
// pop-ups of the framed dialogs open, and whether the signature window fits a plant PC's
// screen. Positions are read from the X server itself, not from Qt's idea of them.
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "samplepdf.h"
#include "scriptedui.h"
#include "signoff/fSignoff.h"
#include "testfolder.h"
#include "widgets/datepicker.h"
#include "widgets/fBasDialog.h"
#include "workspace/recordview.h"

namespace {

// Where the X server has the window's top left corner, in screen coordinates.
QPoint truePosition(const QWidget *window) {
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const xcb_window_t id = xcb_window_t(window->winId());
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, screen->root, 0, 0), nullptr);
    if (!reply) return {-1, -1};
    const QPoint at(reply->dst_x, reply->dst_y);
    free(reply);
    return at;
}

// A dialog of the frame with a drop-down list and a date, as the entry and details dialogs are.
class EntryDialog : public TfrmBasDialog {
public:
    explicit EntryDialog(QWidget *parent) : TfrmBasDialog(parent) {
        setWindowTitle(QStringLiteral("Entry"));
        auto *layout = new QVBoxLayout(body());
        course = new QComboBox(body());
        course->setEditable(true);
        course->addItems({QStringLiteral("Boots"), QStringLiteral("Knives")});
        date = new DatePicker(body());
        layout->addWidget(course);
        layout->addWidget(date);
        FormCreate();
    }
    QComboBox *course;
    DatePicker *date;
};

// The offset of the pop-up's true position from where it belongs: under the field.
struct Placement {
    QPoint popup = {-1, -1};
    QPoint field = {-1, -1};  // the field's bottom left corner, true position
};

}  // namespace

class TestWindowing : public QObject {
    Q_OBJECT
private slots:
    void popupsOpenUnderTheirFields();
    void signatureWindowFitsTheScreen();
    void recordViewerFitsTheScreen();
};

void TestWindowing::popupsOpenUnderTheirFields() {
    TfrmBasDialog workspace;
    workspace.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&workspace));
    EntryDialog entry(&workspace);
    Placement list, calendar;
    bool active = false;
    QTimer::singleShot(0, &entry, [&] {
        active = QTest::qWaitForWindowActive(&entry);
        QTest::qWait(300);  // the window manager has framed and placed it
        const QPoint dialog = truePosition(&entry);
        entry.course->showPopup();
        QTest::qWait(300);
        list.popup = truePosition(entry.course->view()->window());
        list.field = dialog + entry.course->mapTo(&entry, QPoint(0, entry.course->height()));
        entry.course->hidePopup();
        QLineEdit *dateField = entry.date->findChild<QLineEdit *>();
        calendar.field = dialog + dateField->mapTo(&entry, QPoint(0, dateField->height()));
        QTimer::singleShot(300, &entry, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                calendar.popup = truePosition(menu);
                menu->close();
            }
            QTimer::singleShot(100, &entry, [&] { entry.reject(); });
        });
        entry.date->findChild<QToolButton *>()->click();  // opens the calendar, and waits
    });
    entry.exec();
    QVERIFY(active);
    // A drop-down list opens under its field or over it, never elsewhere on the screen.
    QVERIFY2(qAbs(list.popup.x() - list.field.x()) <= 4 &&
                 qAbs(list.popup.y() - list.field.y()) <= entry.course->height() + 4,
             qPrintable(QStringLiteral("list at %1,%2, field at %3,%4")
                            .arg(list.popup.x())
                            .arg(list.popup.y())
                            .arg(list.field.x())
                            .arg(list.field.y())));
    QVERIFY2((calendar.popup - calendar.field).manhattanLength() <= 8,
             qPrintable(QStringLiteral("calendar at %1,%2, field at %3,%4")
                            .arg(calendar.popup.x())
                            .arg(calendar.popup.y())
                            .arg(calendar.field.x())
                            .arg(calendar.field.y())));
}

void TestWindowing::signatureWindowFitsTheScreen() {
    ScriptedUi ui;
    TestFolder folder;
    TfrmSignoff capture;
    capture.show();
    QVERIFY(QTest::qWaitForWindowExposed(&capture));
    QTest::qWait(300);
    const QRect workArea = capture.screen()->availableGeometry();
    const QPoint at = truePosition(&capture);
    // The title bar above it on the screen, "Confirm" within the work area.
    QVERIFY2(capture.frameGeometry().top() >= workArea.top(),
             qPrintable(QString::number(capture.frameGeometry().top())));
    const QPoint confirm =
        at + capture.BitBtn2->mapTo(&capture, capture.BitBtn2->rect().bottomRight());
    QVERIFY2(workArea.contains(confirm),
             qPrintable(QStringLiteral("Confirm ends at %1,%2 in a work area of %3 x %4")
                            .arg(confirm.x())
                            .arg(confirm.y())
                            .arg(workArea.width())
                            .arg(workArea.height())));
    QVERIFY(at.y() + capture.height() <= workArea.bottom() + 1);
}

void TestWindowing::recordViewerFitsTheScreen() {
    TestFolder folder;
    const QString record = folder.path(QStringLiteral("record.pdf"));
    writeSamplePdf(record, 2);
    TfrmRecordView view;
    QString why;
    QVERIFY2(view.load(record, &why), qPrintable(why));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(300);
    // Its title bar, with the cross that closes it, and its buttons on the screen.
    const QRect workArea = view.screen()->availableGeometry();
    QVERIFY2(view.frameGeometry().top() >= workArea.top(),
             qPrintable(QString::number(view.frameGeometry().top())));
    const QPoint close =
        truePosition(&view) + view.cmdClose->mapTo(&view, view.cmdClose->rect().bottomRight());
    QVERIFY(workArea.contains(close));
}

QTEST_MAIN(TestWindowing)
#include "tst_windowing.moc"
