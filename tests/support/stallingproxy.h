#pragma once

#include <atomic>
#include <thread>
#include <vector>

// A TCP relay on 127.0.0.1 to another local port, which can be made to go silent: while
// stalled it passes no byte either way and closes nothing, as a network that died under an
// open connection does.
class StallingProxy {
public:
    explicit StallingProxy(int targetPort);
    ~StallingProxy();
    int port() const { return m_port; }
    void stall(bool stalled) { m_stalled = stalled; }

private:
    void run();

    int m_target;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
