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
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
thread_local WaitReason t_lastReason = WaitReason::Unknown;

// ---- what a statement past its limit is doing ----

// How to reach an attachment's database, and its number there (MON$ATTACHMENT_ID).
struct Reach {
    std::string database, user, password;
    qint64 attachmentId = 0;
};

std::mutex g_reachMutex;
std::map<isc_db_handle, std::shared_ptr<const Reach>> g_reach;

std::shared_ptr<const Reach> reachOf(isc_db_handle handle) {
    const std::lock_guard<std::mutex> hold(g_reachMutex);
    const auto found = g_reach.find(handle);
    return found == g_reach.end() ? nullptr : found->second;
}

// One look at the attachment in the monitoring tables: its page fetches, and the record waits
// of its statements that are running.
struct Look {
    bool found = false;
    qint64 fetches = 0;
    qint64 waits = 0;
};

class Monitor {
public:
    explicit Monitor(const Reach &reach) {
        std::string dpb = {char(isc_dpb_version1)};
        const auto add = [&](char item, const std::string &value) {
            dpb.push_back(item);
            dpb.push_back(char(value.size()));
            dpb += value;
        };
        add(isc_dpb_user_name, reach.user.substr(0, 255));
        add(isc_dpb_password, reach.password.substr(0, 255));
        const char timeout[] = {char(isc_dpb_connect_timeout), 4, 5, 0, 0, 0};
        dpb.append(timeout, sizeof timeout);
        ISC_STATUS_ARRAY status;
        if (isc_attach_database(status, 0, reach.database.c_str(), &m_db, short(dpb.size()),
                                dpb.data()))
            m_db = 0;
    }
    ~Monitor() {
        ISC_STATUS_ARRAY status;
        if (m_db) isc_detach_database(status, &m_db);
    }
    bool ok() const { return m_db != 0; }

    // Each look in a transaction of its own: the monitoring tables are a snapshot per
    // transaction.
    Look look(qint64 attachmentId) {
        Look seen;
        ISC_STATUS_ARRAY status;
        isc_tr_handle transaction = 0;
        static char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                             isc_tpb_rec_version, isc_tpb_nowait};
        if (isc_start_transaction(status, &transaction, 1, &m_db, short(sizeof tpb), tpb))
            return seen;
        const std::string sql =
            "select i.MON$PAGE_FETCHES, (select coalesce(sum(r.MON$RECORD_WAITS), 0) from "
            "MON$STATEMENTS s join MON$RECORD_STATS r on r.MON$STAT_ID = s.MON$STAT_ID where "
            "s.MON$ATTACHMENT_ID = a.MON$ATTACHMENT_ID and s.MON$STATE = 1) from MON$ATTACHMENTS "
            "a join MON$IO_STATS i on i.MON$STAT_ID = a.MON$STAT_ID where a.MON$ATTACHMENT_ID = " +
            std::to_string(attachmentId);
        alignas(8) char buffer[XSQLDA_LENGTH(2)] = {};
        auto *out = reinterpret_cast<XSQLDA *>(buffer);
        out->version = SQLDA_VERSION1;
        out->sqln = 2;
        qint64 values[2] = {0, 0};
        short nulls[2] = {0, 0};
        isc_stmt_handle statement = 0;
        bool fine = !isc_dsql_allocate_statement(status, &m_db, &statement) &&
                    !isc_dsql_prepare(status, &transaction, &statement, 0, sql.c_str(),
                                      SQL_DIALECT_V6, out) &&
                    out->sqld == 2;
        if (fine) {
            for (int c = 0; c < 2; ++c) {
                out->sqlvar[c].sqltype = SQL_INT64 + 1;
                out->sqlvar[c].sqlscale = 0;
                out->sqlvar[c].sqllen = sizeof(qint64);
                out->sqlvar[c].sqldata = reinterpret_cast<char *>(&values[c]);
                out->sqlvar[c].sqlind = &nulls[c];
            }
            fine = !isc_dsql_execute(status, &transaction, &statement, SQL_DIALECT_V6, nullptr);
        }
        if (fine && isc_dsql_fetch(status, &statement, SQL_DIALECT_V6, out) == 0) {
            seen.found = true;
            seen.fetches = values[0];
            seen.waits = values[1];
        }
        if (statement) isc_dsql_free_statement(status, &statement, DSQL_drop);
        isc_commit_transaction(status, &transaction);
        return seen;
    }

private:
    isc_db_handle m_db = 0;
};

// Two looks a moment apart: fetches that grow are work going on; standing still with a record
// wait is a wait for a held row; standing still without one is no answer.
WaitReason judge(const Reach &reach) {
    Monitor monitor(reach);
    if (!monitor.ok()) return WaitReason::Unknown;
    const Look first = monitor.look(reach.attachmentId);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const Look second = monitor.look(reach.attachmentId);
    if (!first.found || !second.found) return WaitReason::Unknown;
    // The looks themselves are another attachment's: the watched one's fetches grow only by
    // its own work.
    if (second.fetches > first.fetches) return WaitReason::StillWorking;
    if (second.waits > 0) return WaitReason::HeldRows;
    return WaitReason::NoAnswer;
}

// A judgement on its way, from a thread of its own: the engine may not answer at all.
struct Judgement {
    std::atomic<bool> done{false};
    std::atomic<WaitReason> reason{WaitReason::Unknown};
};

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

    unsigned long long arm(isc_db_handle handle, std::chrono::milliseconds limit, bool remote,
                           bool shortWait) {
        const std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        const unsigned long long id = m_nextId++;
        const Clock::time_point deadline = Clock::now() + limit;
        Armed armed{};
        armed.handle = handle;
        armed.deadline = deadline;
        armed.remote = remote;
        armed.shortWait = shortWait;
        m_armed.emplace(id, armed);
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
        WaitReason reason = WaitReason::Unknown;
    };
    Outcome disarm(unsigned long long id) {
        std::unique_lock<std::mutex> hold(m_mutex);
        auto found = m_armed.find(id);
        if (found == m_armed.end()) return {};
        m_sent.wait(hold, [&] { return !found->second.sending; });
        const Outcome outcome{found->second.fired, found->second.aborted, found->second.reason};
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
        bool remote;             // on a server: the connection may be cut
        bool shortWait = false;  // a short attempt of a longer wait: not looked at
        bool fired = false;      // the cancel request went out
        bool aborted = false;    // the client's side of the connection was cut
        bool sending = false;    // a request is on its way
        WaitReason reason = WaitReason::Unknown;
        int extensions = 0;  // limits added because the statement was still working
        std::shared_ptr<Judgement> judging;
        Clock::time_point judgingSince;
    };

    // A look at what the statement does goes on this long at most before it counts as no
    // answer.
    static constexpr std::chrono::seconds kJudgeAfter{3};
    static constexpr std::chrono::milliseconds kJudgingLook{50};

    // At the limit, before anything is cancelled: what is the statement doing? Started on a
    // thread of its own; true while it runs.
    bool judging(Armed &armed, Clock::time_point now) {
        if (armed.fired) return false;
        if (!armed.judging) {
            const std::shared_ptr<const Reach> reach = reachOf(armed.handle);
            if (!reach) return false;
            armed.judging = std::make_shared<Judgement>();
            armed.judgingSince = now;
            armed.deadline = now + kJudgingLook;
            std::thread([reach, judgement = armed.judging] {
                judgement->reason = judge(*reach);
                judgement->done = true;
            }).detach();
            return true;
        }
        if (!armed.judging->done && now - armed.judgingSince < kJudgeAfter) {
            armed.deadline = now + kJudgingLook;
            return true;
        }
        armed.reason = armed.judging->done ? armed.judging->reason.load() : WaitReason::NoAnswer;
        armed.judging.reset();
        if (armed.reason == WaitReason::StillWorking && armed.extensions + 1 < kWorkLimitFactor) {
            ++armed.extensions;
            armed.deadline = now + std::chrono::seconds(g_limitSeconds.load());
            return true;
        }
        return false;
    }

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
                if (armed.shortWait) {
                    armed.reason = WaitReason::Unknown;
                } else if (judging(armed, now)) {
                    continue;
                }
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

WaitReason lastWaitReason() {
    return t_lastReason;
}

void setLastWaitReason(WaitReason reason) {
    t_lastReason = reason;
}

namespace {

isc_db_handle handleOf(OwnAttachment attachment) {
    return isc_db_handle(attachment.handle);
}

}  // namespace

void rememberAttachment(const QSqlDriver *driver, const QString &databaseName, const QString &user,
                        const QString &password) {
    const isc_db_handle handle = nativeAttachment(driver);
    if (!handle) return;
    rememberAttachment(OwnAttachment{static_cast<unsigned long long>(handle)}, databaseName, user,
                       password);
}

void forgetAttachment(OwnAttachment attachment) {
    const std::lock_guard<std::mutex> hold(g_reachMutex);
    g_reach.erase(handleOf(attachment));
}

void rememberAttachment(OwnAttachment attachment, const QString &databaseName, const QString &user,
                        const QString &password) {
    const isc_db_handle handle = handleOf(attachment);
    if (!handle) return;
    ISC_STATUS_ARRAY status;
    const char ask[] = {isc_info_attachment_id};
    char answer[32] = {};
    isc_db_handle asked = handle;
    qint64 id = 0;
    if (!isc_database_info(status, &asked, sizeof ask, ask, sizeof answer, answer) &&
        answer[0] == isc_info_attachment_id) {
        const short length = short(isc_vax_integer(answer + 1, 2));
        id = isc_portable_integer(reinterpret_cast<const ISC_UCHAR *>(answer + 3), length);
    }
    const std::lock_guard<std::mutex> hold(g_reachMutex);
    if (id <= 0) {
        g_reach.erase(handle);
        return;
    }
    auto reach = std::make_shared<Reach>();
    reach->database = databaseName.toStdString();
    reach->user = user.toStdString();
    reach->password = password.toStdString();
    reach->attachmentId = id;
    g_reach[handle] = std::move(reach);
}

int waitLimitSeconds() {
    return g_limitSeconds;
}

void setWaitLimitSeconds(int seconds) {
    g_limitSeconds = seconds > 0 ? seconds : 30;
}

WaitLimit::WaitLimit(const QSqlDriver *driver, bool remote)
    : WaitLimit(OwnAttachment{static_cast<unsigned long long>(nativeAttachment(driver))}, remote) {}

WaitLimit::WaitLimit(OwnAttachment attachment, bool remote) {
    const isc_db_handle native = handleOf(attachment);
    if (!native) return;
    const std::chrono::milliseconds limit = t_shortWaitMs > 0
                                                ? std::chrono::milliseconds(t_shortWaitMs)
                                                : std::chrono::seconds(g_limitSeconds.load());
    m_id = watch().arm(native, limit, remote, t_shortWaitMs > 0);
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
        if (m_fired) t_lastReason = outcome.reason;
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
