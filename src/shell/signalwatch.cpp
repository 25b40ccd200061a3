#include "shell/signalwatch.h"

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "core/childsignals.h"
#include "core/termination.h"

namespace {

pthread_t watcherThread;
std::atomic<int> graceMs{SignalWatch::kGraceMs};

// Only the watcher takes the signals; a thread that lets them through for a moment (to start
// a program, see EndSignalsForChildren) passes one that arrives then on to it.
extern "C" void passToWatcher(int signalNumber) {
    pthread_kill(watcherThread, signalNumber);
}

}  // namespace

void holdEndSignals() {
    const sigset_t set = endSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SignalWatch::setGraceMs(int ms) {
    graceMs = ms;
}

SignalWatch::SignalWatch() : m_graceMs(graceMs) {
    // Held here too, for threads started from now on; the watcher inherits the mask and takes
    // the signals with sigwait.
    const sigset_t set = endSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &m_previousMask);
    m_watcher = std::thread([this] { watch(); });
    watcherThread = m_watcher.native_handle();
    struct sigaction action {};
    action.sa_handler = passToWatcher;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kEndSignals[i], &action, &m_previousActions[i]);
}

SignalWatch::~SignalWatch() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    for (int i = 0; i < 3; ++i) sigaction(kEndSignals[i], &m_previousActions[i], nullptr);
    pthread_kill(m_watcher.native_handle(), SIGHUP);  // wakes sigwait; m_stopping says why
    m_watcher.join();
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

void SignalWatch::watch() {
    const sigset_t set = endSignalSet();
    int signalNumber = 0;
    while (sigwait(&set, &signalNumber) != 0) {
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return;
    }
    QMetaObject::invokeMethod(
        qApp, [signalNumber] { termination::request(signalNumber); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped.wait_for(lock, std::chrono::milliseconds(m_graceMs),
                           [this] { return m_stopping; }))
        return;
    std::fprintf(stderr, "Quillet was asked to end and did not finish in time; ended at once.\n");
    ::_exit(128 + signalNumber);
}

#else

void holdEndSignals() {}
void SignalWatch::setGraceMs(int) {}
SignalWatch::SignalWatch() = default;
SignalWatch::~SignalWatch() = default;

#endif
