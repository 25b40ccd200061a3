#include "workspace/fSetDetails.h"

#include <QFormLayout>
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

// What a training row keeps of the course (both its course columns); the catalogue's own limit
// where the database does not say.
int courseColumnLimit() {
    int limit = 0;
    for (const char *column : {"ASUBJECT", "ACOURSE"}) {
        const int length = trainingTextLimit(QString::fromLatin1(column));
        if (length > 0) limit = limit > 0 ? qMin(limit, length) : length;
    }
    return limit > 0 ? limit : kMaxText;
}
}  // namespace

TfrmSetDetails::TfrmSetDetails(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("Set Details"));
    resize(560, 390);
    auto *form = new QFormLayout(body());
    form->setContentsMargins(16, 12, 16, 4);
    lblCourse = new QLabel(QStringLiteral("Course\r\n"), body());
    m_courseLimit = courseColumnLimit();
    edtCourse = textEdit(body(), m_courseLimit);
    form->addRow(lblCourse, edtCourse);
    lblCourseLimit = new QLabel(body());
    form->addRow(QString(), lblCourseLimit);
    connect(edtCourse, &QLineEdit::textChanged, this, &TfrmSetDetails::showCourseLimit);
    showCourseLimit();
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

void TfrmSetDetails::showCourseLimit() {
    const qsizetype used = edtCourse->text().size();
    lblCourseLimit->setText(QStringLiteral("%1 of %2 characters").arg(used).arg(m_courseLimit));
    lblCourseLimit->setStyleSheet(used > m_courseLimit ? QStringLiteral("color: red;") : QString());
}

void TfrmSetDetails::cmdOKClick() {
    if (edtCourse->text().size() > m_courseLimit) {
        uiseam::showMessage(QStringLiteral("The course has %1 characters, but a training keeps "
                                           "at most %2. Please shorten it.")
                                .arg(edtCourse->text().size())
                                .arg(m_courseLimit));
        return;
    }
    if (!dtpIssued->date().isValid()) {
        uiseam::showMessage(QStringLiteral("\"%1\" is not a date. Please enter the issue date "
                                           "as dd/mm/yyyy, for example 15/12/2026.")
                                .arg(dtpIssued->text()));
        return;
    }
    accept();
}
