#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

// The login dialog: the main window of the interactive run. Checks a user code and password
// against users, remembers the code, then opens the workspace modally; closing it ends the run.
class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(const QStringList &arguments, QWidget *parent = nullptr);

    // True when the user exists for this system and the password matches (letter case ignored);
    // then the user name and view restriction are set.
    bool wfCheckLogin(const QString &tsLogin, const QString &tspassword);

    QLineEdit *edtLogin = nullptr;
    QLineEdit *edtPassword = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;
    QLabel *lblVer = nullptr;

public slots:
    void cmdOKClick();
    void cmdCancelClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void openWorkspace();

    QStringList m_arguments;
};
