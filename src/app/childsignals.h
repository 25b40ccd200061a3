#pragma once

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <pthread.h>

#include <csignal>
#endif

// The program keeps SIGTERM, SIGINT and SIGHUP from its threads (one watching thread takes
// them), and a started program inherits that: the system could then not end it. While this
// lives, the calling thread lets them through, so that a program it starts takes them as usual;
// a signal arriving meanwhile is passed on to the watching thread.
class EndSignalsForChildren {
public:
#ifdef Q_OS_UNIX
    EndSignalsForChildren() {
        sigset_t set;
        sigemptyset(&set);
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signalNumber);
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
