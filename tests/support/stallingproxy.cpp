/*
 * Relays TCP bytes between local clients and one target port from a single background thread. The
 * constructor binds the listener and reads its port before it starts the thread, so the port is
 * fixed by the time a caller can ask for it. The loop in run() then accepts clients, opens a
 * matching connection to the target for each and copies bytes until the destructor raises
 * m_stopping. Caller and thread signal each other through two atomic flags, read between polls.
 */
#include "stallingproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

StallingProxy::StallingProxy(int targetPort) : m_target(targetPort) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one and getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 16);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

StallingProxy::~StallingProxy() {
    m_stopping = true;
    // Joining comes before closing, as run() uses the listener until it sees the flag.
    m_thread.join();
    ::close(m_listener);
}

void StallingProxy::run() {
    std::vector<int> fds;  // pairs: client, server
    char buffer[65536];
    while (!m_stopping) {
        // The listener takes slot 0, so fds[0] is watched[1].
        std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
        if (!m_stalled)
            for (int fd : fds) watched.push_back({fd, POLLIN, 0});
        ::poll(watched.data(), watched.size(), 50);
        if (watched[0].revents & POLLIN) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            const int server = connectTo(m_target);
            if (client >= 0 && server >= 0) {
                fds.push_back(client);
                fds.push_back(server);
            }
        }
        if (m_stalled) continue;
        for (size_t i = 1; i < watched.size(); ++i) {
            if (!(watched[i].revents & (POLLIN | POLLHUP))) continue;
            const size_t index = i - 1;
            // Partners differ in the lowest bit: 2 pairs with 3, and 3 with 2.
            const int from = fds[index], to = fds[index ^ 1];
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got > 0) {
                ssize_t sent = 0;
                while (sent < got) {
                    const ssize_t n = ::write(to, buffer + sent, size_t(got - sent));
                    if (n <= 0) break;
                    sent += n;
                }
            } else {
                ::shutdown(to, SHUT_WR);
                // Erasing the slot instead would shift later pairs.
                fds[index] = -1;  // poll passes it over from now on
                ::close(from);
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}
