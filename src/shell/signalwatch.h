#pragma once

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#endif

// On Unix-like systems only; elsewhere both do nothing.

// Keeps SIGTERM, SIGINT and SIGHUP from every thread started after the call, so that only the
// watch below receives them: a signal landing in a database engine thread would break the
// engine's own waits. Called first thing in main, before any thread exists.
void holdEndSignals();

// While it lives, SIGTERM, SIGINT and SIGHUP (shutdown, logout, Ctrl-C) end the program: the
// request reaches the user-interface thread as an event, whatever window is open, and the
// program unwinds as when its last window closes (open transactions rolled back, connections
// closed, scratch files removed). Should that thread not come back to an event loop within the
// grace time, the process ends at once: the system does not wait long, and what was committed
// is in the database already.
class SignalWatch {
public:
    static constexpr int kGraceMs = 1500;
    // For test hosts only: a slow (instrumented) build needs longer to unwind, and a test of
    // the hard end wants it sooner. Takes effect for watches made afterwards.
    static void setGraceMs(int graceMs);

    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

#ifdef Q_OS_UNIX
private:
    void watch();

    sigset_t m_previousMask{};
    struct sigaction m_previousActions[3]{};
    std::thread m_watcher;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    int m_graceMs = kGraceMs;
#endif
};
