/*
 * Asks for a user code and password and lets the user through to the workspace. The constructor
 * fills in the code remembered in the ini file, and showing the dialog may replace it with one
 * from the program arguments. Accept runs wfCheckLogin, which sets the user's globals; only then
 * is the code remembered and the workspace opened, which reads those globals.
 */
#include "app/flogin.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/errors.h"
#include "app/inifile.h"
#include "app/uglobal.h"
#include "app/uiseam.h"
#include "data/userlookup.h"

TfrmLogin::TfrmLogin(const QStringList &arguments, QWidget *parent)
    : QDialog(parent), m_arguments(arguments) {
    setWindowTitle(QStringLiteral("Training Program Login"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Username"), this), 0, 0);
    edtLogin = new QLineEdit(this);
    grid->addWidget(edtLogin, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password"), this), 1, 0);
    edtPassword = new QLineEdit(this);
    edtPassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(edtPassword, 1, 1);
    lblVer = new QLabel(this);
    grid->addWidget(lblVer, 2, 0);
    cmdOK = new QPushButton(QStringLiteral("Accept"), this);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    grid->addWidget(cmdOK, 2, 1);
    grid->addWidget(cmdCancel, 2, 2);
    cmdOK->setDefault(true);

    connect(cmdOK, &QPushButton::clicked, this, &TfrmLogin::cmdOKClick);
    connect(cmdCancel, &QPushButton::clicked, this, &TfrmLogin::cmdCancelClick);
    FormCreate();
}

void TfrmLogin::FormCreate() {
    lblVer->setText(QStringLiteral("Version 1.3.0.0"));
    edtLogin->setText(
        IniFile::read(gsIniFile, QStringLiteral("lastuser"), QStringLiteral("login")));
}

void TfrmLogin::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, such as a restored window; skipping it
    // keeps what the user has typed since.
    if (!event->spontaneous()) FormShow();
}

void TfrmLogin::FormShow() {
    const QString hint = m_arguments.value(1);
    // Both arguments must be present and not empty; value() gives empty text past the end of the
    // list. The first character is dropped and every double quote removed, so /"SMITH" becomes
    // SMITH.
    if (!hint.isEmpty() && !m_arguments.value(2).isEmpty())
        edtLogin->setText(hint.mid(1).remove(QLatin1Char('"')));
}

bool TfrmLogin::wfCheckLogin(const QString &tsLogin, const QString &tspassword) {
    const std::optional<UserRecord> user = lookupUser(tsLogin);
    if (!user) return false;
    if (user->password.toUpper() != tspassword.toUpper()) return false;
    // Reached only after both checks, so a failed attempt leaves the globals as they were.
    applyUserToGlobals(*user);
    return true;
}

void TfrmLogin::cmdOKClick() {
    runGuarded([this] {
        setFocus();
        if (!wfCheckLogin(edtLogin->text(), edtPassword->text())) {
            uiseam::showMessage(QStringLiteral("Login Failed"), QStringLiteral("Brannow"));
            return;
        }
        // Written after the check, so a mistyped code never replaces the remembered one that
        // FormCreate reads.
        IniFile::write(gsIniFile, QStringLiteral("lastuser"), QStringLiteral("login"),
                       edtLogin->text());
        gsLogin = edtLogin->text();
        openWorkspace();
    });
}

void TfrmLogin::openWorkspace() {
    // Stand-in until the workspace screen exists: a window that greets the user.
    QDialog workspace(this);
    workspace.setWindowTitle(QStringLiteral("Welcome ") + gsUserName);
    auto *layout = new QVBoxLayout(&workspace);
    layout->addWidget(new QLabel(QStringLiteral("Welcome ") + gsUserName, &workspace));
    auto *close = new QPushButton(QStringLiteral("Close"), &workspace);
    layout->addWidget(close);
    connect(close, &QPushButton::clicked, &workspace, &QDialog::accept);
    // The login is only hidden while the workspace runs. accept() waits until runModal returns, so
    // the login finishes when the workspace closes.
    hide();
    uiseam::runModal(&workspace);
    accept();
}

void TfrmLogin::cmdCancelClick() {
    reject();
}
