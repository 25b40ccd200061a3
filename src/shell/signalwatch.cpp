#include "shell/signalwatch.h"

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>

#include "app/termination.h"

namespace {

sigset_t endSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signalNumber);
    return set;
}

}  // namespace

void holdEndSignals() {
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch() {
    // Held here too, for threads started from now on; the watcher inherits the mask and takes
    // the signals with sigwait.
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_BLOCK, &set, &m_previousMask);
    m_watcher = std::thread([this] { watch(); });
}

SignalWatch::~SignalWatch() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    pthread_kill(m_watcher.native_handle(), SIGHUP);  // wakes sigwait; m_stopping says why
    m_watcher.join();
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

void SignalWatch::watch() {
    const sigset_t set = endSignals();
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
    if (m_stopped.wait_for(lock, std::chrono::milliseconds(kGraceMs),
                           [this] { return m_stopping; }))
        return;
    std::fprintf(stderr, "Quillet was asked to end and did not finish in time; ended at once.\n");
    ::_exit(128 + signalNumber);
}
