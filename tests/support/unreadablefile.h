#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>

// While it lives, the file cannot be opened by this thread: its permissions are taken away and,
// when the tests run as root, so are the capabilities that let root pass permissions. Both come
// back when it goes. isSet() says whether the file really is unreadable.
class UnreadableFile {
public:
    explicit UnreadableFile(const QString &path) : m_path(QFile::encodeName(path)) {
        struct stat info {};
        if (::stat(m_path.constData(), &info) != 0) return;
        m_mode = info.st_mode & 07777;
        m_changedMode = ::chmod(m_path.constData(), 0) == 0;
        if (::syscall(SYS_capget, &m_header, m_saved) == 0) {
            __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
            const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
            reduced[0].effective &= ~mask;
            m_droppedCaps = ::syscall(SYS_capset, &m_header, reduced) == 0;
        }
        const int fd = ::open(m_path.constData(), O_RDONLY);
        if (fd >= 0) ::close(fd);
        m_set = m_changedMode && fd < 0;
    }
    ~UnreadableFile() {
        if (m_droppedCaps) ::syscall(SYS_capset, &m_header, m_saved);
        if (m_changedMode) ::chmod(m_path.constData(), m_mode);
    }
    UnreadableFile(const UnreadableFile &) = delete;
    UnreadableFile &operator=(const UnreadableFile &) = delete;
    bool isSet() const { return m_set; }

private:
    QByteArray m_path;
    mode_t m_mode = 0;
    bool m_changedMode = false;
    bool m_droppedCaps = false;
    bool m_set = false;
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
};
