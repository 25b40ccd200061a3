#include "data/waitlimit.h"

#include <ibase.h>

#include <QRegularExpression>
#include <QSqlDriver>
#include <QTcpSocket>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "data/nativeattachment.h"

// Why a watch and not a lock timeout: Qt's Firebird driver starts every transaction with the
// engine's defaults (wait for a held row as long as its holder lives) and has no way to pass a
// transaction parameter such as a lock timeout. The engine's own cancel request
// (fb_cancel_operation), which is made to be sent from another thread, ends whatever the
// attachment is doing, a lock wait included, with an error ("operation was cancelled") and
// leaves the attachment and its transaction usable for a rollback. A cancel that arrives after
// the statement ended finds nothing to cancel and does no harm.

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<int> g_limitSeconds{30};
thread_local int t_shortWaitMs = 0;

class Watch {
public:
    ~Watch() {
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    unsigned long long arm(isc_db_handle handle, std::chrono::milliseconds limit, bool remote) {
        const std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        const unsigned long long id = m_nextId++;
        const Clock::time_point deadline = Clock::now() + limit;
        m_armed.emplace(id, Armed{handle, deadline, remote});
        // The watch looks at least every kTick anyway; it is woken only for a deadline before
        // its next look, so that the many short statements of a copy cost no thread switch.
        if (deadline < m_nextLook) m_wake.notify_all();
        return id;
    }

    // What became of the statement; its entry is gone afterwards. Waits while a request for
    // it is on its way, so that its connection outlives the request.
    struct Outcome {
        bool fired = false;
        bool aborted = false;
    };
    Outcome disarm(unsigned long long id) {
        std::unique_lock<std::mutex> hold(m_mutex);
        auto found = m_armed.find(id);
        if (found == m_armed.end()) return {};
        m_sent.wait(hold, [&] { return !found->second.sending; });
        const Outcome outcome{found->second.fired, found->second.aborted};
        m_armed.erase(found);
        return outcome;
    }

    bool fired(unsigned long long id) {
        const std::lock_guard<std::mutex> hold(m_mutex);
        const auto found = m_armed.find(id);
        return found != m_armed.end() && found->second.fired;
    }

private:
    struct Armed {
        isc_db_handle handle;
        Clock::time_point deadline;
        bool remote;           // on a server: the connection may be cut
        bool fired = false;    // the cancel request went out
        bool aborted = false;  // the client's side of the connection was cut
        bool sending = false;  // a request is on its way
    };

    // A cancel request travels to the server. Over a dead network it never arrives, so a
    // statement on a server still running a while after it is cut off on the client's side
    // (the server rolls its transaction back when it notices). A local database is never cut:
    // its engine answers the cancel at its next look, however long a scan takes.
    static constexpr std::chrono::seconds kAbortAfter{5};
    static constexpr std::chrono::milliseconds kTick{200};

    void run() {
        std::unique_lock<std::mutex> hold(m_mutex);
        while (!m_stopping) {
            const Clock::time_point now = Clock::now();
            for (auto &[id, armed] : m_armed) {
                if (armed.aborted || armed.sending || armed.deadline > now) continue;
                if (armed.fired && !armed.remote) continue;
                const bool abort = armed.fired;
                armed.fired = true;
                armed.aborted = abort;
                armed.deadline = now + kAbortAfter;
                armed.sending = true;
                isc_db_handle handle = armed.handle;
                // Sent without the lock, so that a request the network holds up stops no other
                // statement's arming; the owner's disarm waits for it (see disarm).
                hold.unlock();
                ISC_STATUS_ARRAY status;
                fb_cancel_operation(status, &handle, abort ? fb_cancel_abort : fb_cancel_raise);
                hold.lock();
                const auto entry = m_armed.find(id);
                if (entry != m_armed.end()) entry->second.sending = false;
                m_sent.notify_all();
                break;  // the map may have changed meanwhile: look again
            }
            Clock::time_point next = Clock::time_point::max();
            for (const auto &[id, armed] : m_armed)
                if (!armed.aborted && !armed.sending && !(armed.fired && !armed.remote))
                    next = std::min(next, armed.deadline);
            m_nextLook = std::min(next, Clock::now() + kTick);
            if (next <= Clock::now()) continue;
            m_wake.wait_until(hold, m_nextLook);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_sent;
    std::map<unsigned long long, Armed> m_armed;
    unsigned long long m_nextId = 1;
    bool m_stopping = false;
    Clock::time_point m_nextLook = Clock::time_point::min();
    std::thread m_thread;
};

// "host:path" or "host/port:path"; a single letter before the colon is a Windows drive.
const QRegularExpression &remoteDatabase() {
    static const QRegularExpression remote(
        QStringLiteral("^([^:/\\\\]{2,}|\\[[^\\]]+\\])(?:/(\\d+))?:"));
    return remote;
}

Watch &watch() {
    static Watch instance;
    return instance;
}

}  // namespace

int waitLimitSeconds() {
    return g_limitSeconds;
}

void setWaitLimitSeconds(int seconds) {
    g_limitSeconds = seconds > 0 ? seconds : 30;
}

WaitLimit::WaitLimit(const QSqlDriver *driver, bool remote) {
    const isc_db_handle native = nativeAttachment(driver);
    if (!native) return;
    const std::chrono::milliseconds limit = t_shortWaitMs > 0
                                                ? std::chrono::milliseconds(t_shortWaitMs)
                                                : std::chrono::seconds(g_limitSeconds.load());
    m_id = watch().arm(native, limit, remote);
}

WaitLimit::~WaitLimit() {
    end();
}

bool WaitLimit::end() {
    if (m_id) {
        const auto outcome = watch().disarm(m_id);
        m_id = 0;
        m_fired = outcome.fired;
        m_aborted = outcome.aborted;
    }
    return m_fired;
}

bool WaitLimit::aborted() const {
    return m_aborted;
}

bool isRemoteDatabase(const QString &databaseName) {
    return remoteDatabase().match(databaseName).hasMatch();
}

ShortWaits::ShortWaits(int milliseconds) : m_previous(t_shortWaitMs) {
    t_shortWaitMs = milliseconds;
}

ShortWaits::~ShortWaits() {
    t_shortWaitMs = m_previous;
}

bool serverAnswers(const QString &databaseName, QString *why) {
    const QRegularExpression &remote = remoteDatabase();
    const QRegularExpressionMatch match = remote.match(databaseName);
    if (!match.hasMatch()) return true;
    QString host = match.captured(1);
    if (host.startsWith(QLatin1Char('['))) host = host.mid(1, host.size() - 2);
    const quint16 port = match.captured(2).isEmpty() ? 3050 : match.captured(2).toUShort();
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (socket.waitForConnected(waitLimitSeconds() * 1000)) return true;
    if (why)
        *why = QStringLiteral(
                   "The database server %1 (port %2) did not answer within %3 "
                   "seconds: %4")
                   .arg(host)
                   .arg(port)
                   .arg(waitLimitSeconds())
                   .arg(socket.errorString());
    return false;
}
