#pragma once

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <pthread.h>

#include <csignal>
#endif

#ifdef Q_OS_UNIX
// The signals by which the system asks the program to end.
inline constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

inline sigset_t endSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kEndSignals) sigaddset(&set, signalNumber);
    return set;
}
#endif

// The program keeps SIGTERM, SIGINT and SIGHUP from its threads (one watching thread takes
// them), and a started program inherits that: the system could then not end it. While this
// lives, the calling thread lets them through, so that a program it starts takes them as usual;
// a signal arriving meanwhile is passed on to the watching thread.
class EndSignalsForChildren {
public:
#ifdef Q_OS_UNIX
    EndSignalsForChildren() {
        const sigset_t set = endSignalSet();
        pthread_sigmask(SIG_UNBLOCK, &set, &m_previous);
    }
    ~EndSignalsForChildren() {
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
#else
    EndSignalsForChildren() = default;
#endif
    EndSignalsForChildren(const EndSignalsForChildren &) = delete;
    EndSignalsForChildren &operator=(const EndSignalsForChildren &) = delete;

private:
#ifdef Q_OS_UNIX
    sigset_t m_previous{};
#endif
};
