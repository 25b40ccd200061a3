// signalhost FOLDER WHERE: the program, run from FOLDER (config.ini and a working database with
// the user trainer/secret prepared there), logged in through its real login with the workspace
// open and the employee selection over it. There it commits one training row (staff number
// 9001), leaves a second one (9002) uncommitted in an open transaction, puts a signature image
// in the program folder, and prints "ready". WHERE says what it does then:
//   selection  waits in the employee selection
//   message    shows a message box over it and waits there
//   busy       stays busy without ever returning to an event loop
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "core/uglobal.h"
#include "core/uiseam.h"
#include "selection/fSelect.h"
#include "shell/flogin.h"
#include "shell/signalwatch.h"
#include "shell/startup.h"

namespace {

void fail(const QString &what) {
    std::fprintf(stderr, "signalhost: %s\n", qPrintable(what));
    std::fflush(stderr);
    std::_Exit(3);
}

void insertRow(QSqlDatabase &db, const char *staffNo) {
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("insert into TRAINING (STAFFNO, IKEY, ACOURSE) values (?, 1, ?)"));
    insert.addBindValue(QString::fromLatin1(staffNo));
    insert.addBindValue(QStringLiteral("Knife safety"));
    if (!insert.exec()) fail(insert.lastError().text());
}

void say(const char *line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Runs inside the employee selection's event loop.
void whileSelectionIsOpen(const QString &where) {
    QSqlDatabase db = QSqlDatabase::database(gsConnection, false);
    if (!db.transaction()) fail(db.lastError().text());
    insertRow(db, "9001");
    if (!db.commit()) fail(db.lastError().text());
    if (!db.transaction()) fail(db.lastError().text());
    insertRow(db, "9002");  // never committed
    QFile image(programFile(QStringLiteral("temp.bmp")));
    if (!image.open(QIODevice::WriteOnly) || image.write("BM") != 2) fail("no temp.bmp");
    image.close();
    if (where == QLatin1String("message")) {
        QTimer::singleShot(100, [] { say("ready"); });
        uiseam::showMessage(QStringLiteral("Waiting for the system to end the program."));
        return;
    }
    say("ready");
    if (where == QLatin1String("busy"))
        for (;;) QThread::msleep(50);
}

}  // namespace

int main(int argc, char *argv[]) {
    holdEndSignals();
    QApplication app(argc, argv);
    if (argc != 3) return 2;
    setProgramFolder(QString::fromLocal8Bit(argv[1]));
    const QString where = QString::fromLatin1(argv[2]);
    // Unwinding may take long in an instrumented build; the busy case is meant to hit the end.
    SignalWatch::setGraceMs(where == QLatin1String("busy") ? 300 : 30000);

    // Once the selection is on screen, act from inside its event loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (qobject_cast<TfrmSelect *>(window) && window->isVisible()) {
                poll.stop();
                whileSelectionIsOpen(where);
                return;
            }
    });
    QTimer::singleShot(0, [&] {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *login = qobject_cast<TfrmLogin *>(window); login && login->isVisible()) {
                login->edtLogin->setText(QStringLiteral("trainer"));
                login->edtPassword->setText(QStringLiteral("secret"));
                poll.start(20);
                login->cmdOKClick();  // returns when the workspace closes
                return;
            }
        fail(QStringLiteral("no login on screen"));
    });
    return Startup({QStringLiteral("quillet")}).run();
}
