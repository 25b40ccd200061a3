#include "workspace/fSetDetails.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include "core/uiseam.h"
#include "widgets/datepicker.h"

namespace {
constexpr int kMaxText = 50;

// The limit is on typing: a longer value read from the catalogue is shown and kept whole, and
// may be shortened, but no text grows past the limit by typing.
class TypingLimit : public QValidator {
public:
    explicit TypingLimit(QLineEdit *edit) : QValidator(edit) {
        // Once shortened, a long value cannot grow back: typing stays within the limit.
        connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) {
            m_ceiling = qMax<qsizetype>(kMaxText, qMin(m_ceiling, text.size()));
        });
    }
    // A stored value may be longer than the limit: it is shown whole.
    void allow(qsizetype length) { m_ceiling = qMax<qsizetype>(kMaxText, length); }
    State validate(QString &input, int &) const override {
        return input.size() <= m_ceiling ? Acceptable : Invalid;
    }

private:
    qsizetype m_ceiling = kMaxText;
};

QLineEdit *textEdit(QWidget *parent) {
    auto *edit = new QLineEdit(parent);
    edit->setValidator(new TypingLimit(edit));
    return edit;
}
}  // namespace

TfrmSetDetails::TfrmSetDetails(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("Set Details"));
    resize(560, 390);
    auto *form = new QFormLayout(body());
    form->setContentsMargins(16, 12, 16, 4);
    lblCourse = new QLabel(QStringLiteral("Course\r\n"), body());
    edtCourse = textEdit(body());
    form->addRow(lblCourse, edtCourse);
    lblArea = new QLabel(QStringLiteral("Area"), body());
    edtArea = textEdit(body());
    form->addRow(lblArea, edtArea);
    lblVersion = new QLabel(QStringLiteral("Version"), body());
    edtVersion = textEdit(body());
    form->addRow(lblVersion, edtVersion);
    edtSection = textEdit(body());
    form->addRow(QStringLiteral("Section"), edtSection);
    edtApproved = textEdit(body());
    form->addRow(QStringLiteral("Approved by"), edtApproved);
    dtpIssued = new DatePicker(body());
    form->addRow(QStringLiteral("Date Issued"), dtpIssued);
    FormCreate();
}

void TfrmSetDetails::fill(QLineEdit *edit, const QString &stored) {
    if (auto *limit = dynamic_cast<const TypingLimit *>(edit->validator()))
        const_cast<TypingLimit *>(limit)->allow(stored.size());
    edit->setText(stored);
}

void TfrmSetDetails::cmdOKClick() {
    if (!dtpIssued->date().isValid()) {
        uiseam::showMessage(QStringLiteral("\"%1\" is not a date. Please enter the issue date "
                                           "as dd/mm/yyyy, for example 15/12/2026.")
                                .arg(dtpIssued->text()));
        return;
    }
    accept();
}
