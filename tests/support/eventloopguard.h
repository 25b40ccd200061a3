#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

// Ends an event loop that a test runs (the application's or a modal dialog's) if it has not
// ended by itself in time, so that a fault fails the test instead of hanging it. fired() tells
// whether it had to. Generous: the machine may be busy.
class EventLoopGuard {
public:
    explicit EventLoopGuard(int milliseconds = 60000) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_fired = true;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                    dialog->reject();
            QCoreApplication::quit();
        });
        m_timer.start(milliseconds);
    }
    bool fired() const { return m_fired; }

private:
    QTimer m_timer;
    bool m_fired = false;
};
