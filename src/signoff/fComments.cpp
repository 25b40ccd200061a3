/*
 * Collects a comment and, while edtTime is not hidden, a length of training, and closes with OK
 * once that length is filled in.
 */
#include "signoff/fComments.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "core/uiseam.h"

TfrmComments::TfrmComments(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("Comments"));
    resize(477, 413);
    Label2 = new QLabel(QStringLiteral("How Many on the job training days?"), this);
    Label2->move(8, 49);
    edtTime = new QLineEdit(this);
    edtTime->setGeometry(19, 74, 439, 27);
    Label1 = new QLabel(QStringLiteral("Please enter any comments you may have"), this);
    Label1->move(8, 126);
    memComments = new QPlainTextEdit(this);
    memComments->setGeometry(8, 151, 461, 180);
    // Setting the cut text fires textChanged again; the second pass finds 500 characters, not
    // more, and stops. A paste making 620 keeps the first 500.
    connect(memComments, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = memComments->toPlainText();
        if (text.size() > kMaxComment) memComments->setPlainText(text.left(kMaxComment));
    });
    FormCreate();
}

void TfrmComments::cmdOKClick() {
    // isVisibleTo ignores whether the dialog itself is shown, so only hiding edtTime waives the
    // entry.
    if (edtTime->isVisibleTo(this) && edtTime->text().isEmpty()) {
        uiseam::showMessage(QStringLiteral("Please enter a length of training"));
        return;
    }
    accept();
}
