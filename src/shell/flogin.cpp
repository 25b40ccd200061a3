/*
 * Asks for a user name and password and, once they match a known user, runs the workspace in place
 * of the login window. The OK button and Enter in the password field both go through cmdOKClick,
 * which checks the login, stores the name for next time and calls openWorkspace. The login ends
 * with accept once the workspace has closed; an exception on the way brings the login window back
 * instead.
 */
#include "shell/flogin.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <memory>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/dMain.h"
#include "data/userlookup.h"
#include "widgets/busycursor.h"
#include "widgets/emblem.h"
#include "workspace/fSelEmp.h"

TfrmLogin::TfrmLogin(const QStringList &arguments, QWidget *parent)
    : TfrmBasDialog(parent), m_arguments(arguments) {
    setWindowTitle(QStringLiteral("Training Program Login"));
    resize(662, 245);
    imgBack->hide();
    cmdExit->hide();
    lblCaption->setStyleSheet(QStringLiteral("color: black; background: transparent;"));

    Image1 = new QLabel(this);
    Image1->setGeometry(12, 44, 130, 131);
    Image1->setScaledContents(true);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setPixmap(QPixmap::fromImage(emblemPicture(QSize(130, 131))));

    Label1 = new QLabel(QStringLiteral("Username"), this);
    Label1->setGeometry(170, 60, 120, 26);
    edtLogin = new QLineEdit(this);
    edtLogin->setGeometry(300, 58, 320, 28);
    Label2 = new QLabel(QStringLiteral("Password"), this);
    Label2->setGeometry(170, 104, 120, 26);
    edtPassword = new QLineEdit(this);
    edtPassword->setGeometry(300, 102, 320, 28);
    edtPassword->setEchoMode(QLineEdit::Password);
    lblVer = new QLabel(this);
    lblVer->setGeometry(12, 215, 250, 22);
    setTabOrder(edtLogin, edtPassword);

    makeDragHandle(Image1);
    edtPassword->installEventFilter(this);
    Image1->installEventFilter(this);
    // Comes last because it writes into lblVer and edtLogin.
    FormCreate();
}

void TfrmLogin::FormCreate() {
    lblVer->setText(QStringLiteral("Version 1.3.0.0"));
    // The name cmdOKClick saved at the last successful login; FormShow may replace it.
    edtLogin->setText(
        IniFile::read(gsIniFile, QStringLiteral("lastuser"), QStringLiteral("login")));
    TfrmBasDialog::FormCreate();
}

void TfrmLogin::FormShow() {
    TfrmBasDialog::FormShow();
    // Started as "quillet /code anything": the code, less its first character and quotes.
    const QString hint = m_arguments.value(1);
    // Past the end of the list value gives an empty string, so no count is checked. Both arguments
    // must be there: "/code" followed by anything enters "code".
    if (!hint.isEmpty() && !m_arguments.value(2).isEmpty())
        edtLogin->setText(hint.mid(1).remove(QLatin1Char('"')));
    edtLogin->setFocus();
}

bool TfrmLogin::eventFilter(QObject *watched, QEvent *event) {
    // The type is tested before the cast, which is valid for key events only. Returning true stops
    // the key here, so one press does not also reach the field itself.
    if (watched == edtPassword && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {  // edtPasswordKeyDown
            cmdOKClick();
            return true;
        }
    }
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::RightButton) {
        Image1MouseUp();
        return true;
    }
    return TfrmBasDialog::eventFilter(watched, event);
}

void TfrmLogin::Image1MouseUp() {
    // A synchronisation before anyone logs in: the working copy is brought up to date.
    runGuarded([] {
        if (dmMain->wpGetInfo()) uiseam::showMessage(TdmMain::describe(dmMain->lastSync()));
    });
}

bool TfrmLogin::wfCheckLogin(const QString &tsLogin, const QString &tspassword) {
    const std::optional<UserRecord> user = lookupUser(tsLogin);
    if (!user) return false;
    if (user->password.toUpper() != tspassword.toUpper()) return false;
    // Reached only after both checks, so a failed attempt leaves the globals alone.
    applyUserToGlobals(*user);
    return true;
}

void TfrmLogin::cmdOKClick() {
    runGuarded([this] {
        setFocus();  // take the focus off the edit fields
        if (!wfCheckLogin(edtLogin->text(), edtPassword->text())) {
            uiseam::showMessage(QStringLiteral("Login Failed"), QStringLiteral("Brannow"));
            // Typing again goes into the password, which a new one replaces.
            edtPassword->setFocus();
            edtPassword->selectAll();
            return;
        }
        // Written after the check, so a name that failed is not offered next time.
        IniFile::write(gsIniFile, QStringLiteral("lastuser"), QStringLiteral("login"),
                       edtLogin->text());
        gsLogin = edtLogin->text();
        openWorkspace();
    });
}

void TfrmLogin::openWorkspace() {
    const QSize before = size();
    // The login stays the main window but shows nothing while the workspace is open.
    setMinimumSize(0, 0);
    // The minimum size has to be lowered first, as a resize cannot go below it.
    resize(0, 0);
    hide();
    try {
        std::unique_ptr<TfrmSelEmp> workspace;
        {
            BusyCursor busy;
            // Without a Qt parent the unique_ptr alone owns the workspace. It is destroyed when
            // the try block ends, so before accept, and on an exception before the login is shown
            // again.
            workspace = std::make_unique<TfrmSelEmp>(nullptr);
            workspace->lblCaption->setText(QStringLiteral("Welcome ") + gsUserName);
            workspace->lblCaption->adjustSize();
        }
        uiseam::runModal(workspace.get());
    } catch (...) {
        // The login stays open for another try.
        resize(before);
        show();
        // Passed on to the runGuarded in cmdOKClick, which also skips the accept below.
        throw;
    }
    accept();
}

void TfrmLogin::cmdCancelClick() {
    reject();
}
