#include "workspace/fSetDetails.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include "core/uiseam.h"
#include "data/trainingwriter.h"
#include "widgets/datepicker.h"

namespace {
constexpr int kMaxText = 50;

// The limit is on typing: a longer value read from the catalogue is shown and kept whole, and
// may be shortened, but no text grows past the limit by typing.
class TypingLimit : public QValidator {
public:
    TypingLimit(QLineEdit *edit, int limit) : QValidator(edit), m_limit(limit), m_ceiling(limit) {
        // Once shortened, a long value cannot grow back: typing stays within the limit.
        connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) {
            m_ceiling = qMax<qsizetype>(m_limit, qMin(m_ceiling, text.size()));
        });
    }
    // A stored value may be longer than the limit: it is shown whole.
    void allow(qsizetype length) { m_ceiling = qMax<qsizetype>(m_limit, length); }
    State validate(QString &input, int &) const override {
        return input.size() <= m_ceiling ? Acceptable : Invalid;
    }

private:
    qsizetype m_limit;
    qsizetype m_ceiling;
};

QLineEdit *textEdit(QWidget *parent, int limit = kMaxText) {
    auto *edit = new QLineEdit(parent);
    edit->setValidator(new TypingLimit(edit, limit));
    edit->setToolTip(QStringLiteral("At most %1 characters").arg(limit));
    return edit;
}

// How much of its limit an edit uses, beside it, red when a stored value passes it.
QLabel *counterOf(QLineEdit *edit, int limit, QWidget *parent) {
    auto *counter = new QLabel(parent);
    counter->setMinimumWidth(130);
    const auto show = [counter, limit](const QString &text) {
        counter->setText(QStringLiteral("%1 of %2 characters").arg(text.size()).arg(limit));
        counter->setStyleSheet(text.size() > limit ? QStringLiteral("color: red;") : QString());
    };
    QObject::connect(edit, &QLineEdit::textChanged, counter, show);
    show(edit->text());
    return counter;
}

QHBoxLayout *withCounter(QLineEdit *edit, QLabel *counter) {
    auto *row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(counter);
    return row;
}

// At most 50 characters, and no more than a training row keeps of the course (both its course
// columns) where the database says less.
int courseColumnLimit() {
    const int kept =
        trainingTextLimit(QStringList{QStringLiteral("ASUBJECT"), QStringLiteral("ACOURSE")});
    return kept > 0 ? qMin(kMaxText, kept) : kMaxText;
}
}  // namespace

TfrmSetDetails::TfrmSetDetails(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("Set Details"));
    resize(640, 390);
    auto *form = new QFormLayout(body());
    form->setContentsMargins(16, 12, 16, 4);
    lblCourse = new QLabel(QStringLiteral("Course\r\n"), body());
    m_courseLimit = courseColumnLimit();
    edtCourse = textEdit(body(), m_courseLimit);
    lblCourseLimit = counterOf(edtCourse, m_courseLimit, body());
    form->addRow(lblCourse, withCounter(edtCourse, lblCourseLimit));
    lblArea = new QLabel(QStringLiteral("Area"), body());
    edtArea = textEdit(body());
    form->addRow(lblArea, withCounter(edtArea, counterOf(edtArea, kMaxText, body())));
    lblVersion = new QLabel(QStringLiteral("Version"), body());
    edtVersion = textEdit(body());
    form->addRow(lblVersion, withCounter(edtVersion, counterOf(edtVersion, kMaxText, body())));
    edtSection = textEdit(body());
    form->addRow(QStringLiteral("Section"),
                 withCounter(edtSection, counterOf(edtSection, kMaxText, body())));
    edtApproved = textEdit(body());
    form->addRow(QStringLiteral("Approved by"),
                 withCounter(edtApproved, counterOf(edtApproved, kMaxText, body())));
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
