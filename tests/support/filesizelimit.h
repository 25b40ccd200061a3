#pragma once

#include <sys/resource.h>

#include <csignal>

// While it lives, no file can grow past bytes: a disk that takes a write only in part, for any
// user, root included. Writes beyond it fail instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : m_handler(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit tight = m_old;
        tight.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isSet() const { return m_set; }

private:
    struct rlimit m_old {};
    void (*m_handler)(int);
    bool m_set = false;
};
