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

    QLabel *Label2 = nullptr;
    QLineEdit *edtTime = nullptr;
    QLabel *Label1 = nullptr;
    QPlainTextEdit *memComments = nullptr;

public slots:
    void cmdOKClick() override;
};
