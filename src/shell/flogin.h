#pragma once

#include <QStringList>

#include "widgets/fBasDialog.h"

class QLabel;
class QLineEdit;

// The login dialog: the main window of the interactive run. Checks a user code and password
// against users, remembers the code as typed, then opens the workspace modally; when the
// workspace closes, the login closes and the program ends.
class TfrmLogin : public TfrmBasDialog {
    Q_OBJECT
public:
    // arguments: the command line; with arguments 1 and 2 both given, 1 pre-fills the user code.
    explicit TfrmLogin(const QStringList &arguments, QWidget *parent = nullptr);

    // True when the user exists for this system and the password matches without regard to
    // letter case; then the user name and view restriction are set. Throws DbError when the
    // database cannot be asked.
    bool wfCheckLogin(const QString &tsLogin, const QString &tspassword);

    QLabel *Image1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *edtLogin = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *edtPassword = nullptr;
    QLabel *lblVer = nullptr;

public slots:
    void cmdOKClick() override;
    void cmdCancelClick() override;
    // A right click on the picture synchronises the working copy.
    void Image1MouseUp();

protected:
    void FormCreate() override;
    void FormShow() override;
    // Esc never cancels the login: that would end the program.
    bool escapeCancels() const override { return false; }
    // Enter logs in from the password alone; in the user field it does nothing.
    bool enterAccepts() const override { return false; }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openWorkspace();

    QStringList m_arguments;
};
