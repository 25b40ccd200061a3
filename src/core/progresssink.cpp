#include "core/progresssink.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/errors.h"
#include "core/termination.h"

void processEventsOrStop() {
    QCoreApplication::processEvents();
    // A long run stops between two items when the system ends the program.
    if (termination::requested())
        throw QuilletError(
            QStringLiteral("Quillet was asked to end; the work in progress "
                           "stopped before it was complete."));
}

namespace {

// Shows nothing. Events are processed at the pace the dialog is painted at, a few dozen times
// a second; the end of the program is looked for at every step.
class WindowlessSink final : public ProgressSink {
public:
    void begin(const QString &caption, int maximum) override {
        Q_UNUSED(caption);
        Q_UNUSED(maximum);
        m_sincePumped.invalidate();
    }
    void step(const QString &message) override {
        Q_UNUSED(message);
        if (m_sincePumped.isValid() && m_sincePumped.elapsed() < 40 && !termination::requested())
            return;
        m_sincePumped.start();
        processEventsOrStop();
    }

private:
    QElapsedTimer m_sincePumped;
};

std::unique_ptr<ProgressSink> (*dialogMaker)() = nullptr;

}  // namespace

std::unique_ptr<ProgressSink> makeProgressDialog() {
    if (dialogMaker) return dialogMaker();
    return std::make_unique<WindowlessSink>();
}

void setProgressDialogMaker(std::unique_ptr<ProgressSink> (*maker)()) {
    dialogMaker = maker;
}
