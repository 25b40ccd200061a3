#include "widgets/Progress.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

TfrmProgress::TfrmProgress(QWidget *parent) : TfrmBasDialog(parent) {
    resize(673, 157);
    cmdOK->hide();
    cmdCancel->hide();
    lblMessage = new QLabel(this);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    lblMessage->setFont(font);
    lblMessage->setGeometry(24, 47, 625, 24);
    Meter = new QProgressBar(this);
    Meter->setGeometry(32, 81, 633, 33);
    Meter->setTextVisible(false);
    Meter->setRange(0, 100);
    Meter->setValue(0);
    FormCreate();
    lblMessage->clear();
}

void TfrmProgress::stepIt() {
    if (Meter->value() < Meter->maximum()) Meter->setValue(Meter->value() + 1);
    pump();
}

void TfrmProgress::pump() {
    processEventsOrStop();
}

namespace {
// Other windows take no input while it is shown. Tens of thousands of steps are counted
// each, but painted and given to the window system a few dozen times a second: painting the
// bar per row would cost more than the copy itself.
class DialogSink final : public ProgressSink {
public:
    DialogSink() { m_dialog.setWindowModality(Qt::ApplicationModal); }
    void begin(const QString &caption, int maximum) override {
        m_dialog.setCaption(caption);
        m_dialog.lblMessage->clear();
        m_dialog.Meter->setRange(0, qMax(maximum, 0));
        m_dialog.Meter->setValue(0);
        m_done = 0;
        m_sinceShown.invalidate();
    }
    void step(const QString &message) override {
        ++m_done;
        const int maximum = m_dialog.Meter->maximum();
        if (!message.isNull()) m_dialog.lblMessage->setText(message);
        // The last step of a known count is always shown; an open count (maximum 0, a busy
        // bar) is shown at the same pace, with the number so far.
        if (m_sinceShown.isValid() && m_sinceShown.elapsed() < 40 &&
            (maximum == 0 || m_done < maximum))
            return;
        m_sinceShown.start();
        if (maximum == 0 && message.isNull())
            m_dialog.lblMessage->setText(QStringLiteral("%1 rows").arg(m_done));
        m_dialog.Meter->setValue(qMin(m_done, maximum));
        m_dialog.show();
        m_dialog.pump();
    }

private:
    TfrmProgress m_dialog;
    int m_done = 0;
    QElapsedTimer m_sinceShown;
};
}  // namespace

std::unique_ptr<ProgressSink> makeProgressWindow() {
    return std::make_unique<DialogSink>();
}
