#include "signoff/fComments.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "core/uiseam.h"
#include "signoff/ackpage.h"

namespace {

// The longest start of `added` that, put between `before` and `after`, the dialog takes; with
// nothing of it taken when even that is too much. Never cuts a character in two.
qsizetype takenOf(const QString &before, const QString &added, const QString &after) {
    qsizetype lo = 0, hi = added.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (TfrmComments::takes(before + added.left(mid) + after))
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo > 0 && lo < added.size() && added[lo - 1].isHighSurrogate()) --lo;
    return lo;
}

}  // namespace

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
    // Beside the buttons, which take the bottom right corner.
    lblLeft = new QLabel(this);
    lblLeft->setGeometry(8, 335, 330, 22);
    QFont small = lblLeft->font();
    small.setPixelSize(13);
    lblLeft->setFont(small);
    connect(memComments, &QPlainTextEdit::textChanged, this, &TfrmComments::commentsChanged);
    commentsChanged();
    FormCreate();
}

bool TfrmComments::takes(const QString &comments) {
    return comments.size() <= kMaxComment && AckPage::commentFits(comments);
}

int TfrmComments::charactersLeft(const QString &comments) {
    int lo = 0, hi = qMax(0, kMaxComment - int(comments.size()));
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (takes(comments + QString(mid, QLatin1Char('W'))))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

void TfrmComments::commentsChanged() {
    const QString now = memComments->toPlainText();
    if (now != m_taken && !takes(now)) {
        // Keep what was there, and as much of what came in as fits, where it was put: what
        // is typed or pasted beyond that is refused here rather than lost on the page.
        qsizetype head = 0, tail = 0;
        while (head < now.size() && head < m_taken.size() && now[head] == m_taken[head]) ++head;
        while (tail < now.size() - head && tail < m_taken.size() - head &&
               now[now.size() - 1 - tail] == m_taken[m_taken.size() - 1 - tail])
            ++tail;
        const QString before = now.left(head), after = now.right(tail);
        qsizetype from = 0, to = now.size();  // the part to take out
        if (takes(before + after)) {
            const QString added = now.mid(head, now.size() - head - tail);
            from = head + takenOf(before, added, after);
            to = head + added.size();
        } else {
            from = takenOf(QString(), now, QString());
        }
        QTextCursor cursor = memComments->textCursor();
        cursor.setPosition(int(from));
        cursor.setPosition(int(to), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();  // comes back here with what fits
        memComments->setTextCursor(cursor);
        return;
    }
    m_taken = now;
    const int left = charactersLeft(now);
    lblLeft->setText(left == 1 ? QStringLiteral("1 character left")
                               : QStringLiteral("%1 characters left").arg(left));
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
