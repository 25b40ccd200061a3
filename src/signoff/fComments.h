#pragma once

#include "widgets/fBasDialog.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// "Comments": the trainer's comments on a record and, for on-the-job training, its length.
class TfrmComments : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmComments(QWidget *parent = nullptr);

    static constexpr int kMaxComment = 500;

    // Whether the dialog takes these comments: no longer than the limit, and drawn whole in the
    // acknowledgement page's comment box.
    static bool takes(const QString &comments);
    // How many more characters it takes after these, counted in wide letters ("W"): as many
    // narrower ones fit too, but a line break, or a word wrapped to the next line, leaves the
    // rest of its line unused.
    static int charactersLeft(const QString &comments);

    QLabel *Label2 = nullptr;
    QLineEdit *edtTime = nullptr;
    QLabel *Label1 = nullptr;
    QPlainTextEdit *memComments = nullptr;
    QLabel *lblLeft = nullptr;

public slots:
    void cmdOKClick() override;

private:
    void commentsChanged();

    QString m_taken;  // the comments as last taken
};
