#pragma once

#include <QString>

class QSqlDriver;

// How long one statement may wait before it is given up: for a row that another transaction
// holds, for a stalled server, for a slow fetch. Set from config.ini ("database"/"locktimeout",
// seconds) when the data module starts; 30 seconds until then.
int waitLimitSeconds();
void setWaitLimitSeconds(int seconds);

// While alive, statements of this thread wait at most `milliseconds` instead, for a wait made of
// short attempts with the window served between them.
class ShortWaits {
public:
    explicit ShortWaits(int milliseconds);
    ~ShortWaits();
    ShortWaits(const ShortWaits &) = delete;
    ShortWaits &operator=(const ShortWaits &) = delete;

private:
    int m_previous;
};

// Puts the statement that runs on a connection while this lives under the wait limit: past it,
// the engine is asked to cancel the statement, which then fails; a statement on a server that
// still runs a few seconds later has its connection cut on the client's side (a dead network
// never delivers the request). A closed connection is not watched. Once the limit fired, the
// connection must be closed: a late request may still be pending on it.
// An attachment of the client's own (directreader.h), by its handle's value.
struct OwnAttachment {
    unsigned long long handle = 0;
};

class WaitLimit {
public:
    WaitLimit(const QSqlDriver *driver, bool remote);
    WaitLimit(OwnAttachment attachment, bool remote);
    ~WaitLimit();
    WaitLimit(const WaitLimit &) = delete;
    WaitLimit &operator=(const WaitLimit &) = delete;

    // Stops watching; true when the limit fired.
    bool end();
    bool expired() const;
    bool aborted() const;  // the connection was cut

private:
    unsigned long long m_id = 0;
    bool m_fired = false;
    bool m_aborted = false;
};

// What a statement was doing when its wait limit ran out, as the engine's monitoring tables
// (MON$STATEMENTS, MON$RECORD_STATS, MON$IO_STATS) tell it from a connection of their own: a
// wait for a row that another transaction holds, work still going on (its page fetches grow),
// neither, or not known (the engine could not be asked). A statement still working is given
// more time, up to kWorkLimitFactor times the limit.
enum class WaitReason { Unknown, HeldRows, StillWorking, NoAnswer };
inline constexpr int kWorkLimitFactor = 10;
// Of the last wait limit of this thread that ran out.
WaitReason lastWaitReason();
// Makes it this thread's, for a wait limit that ran out on another thread.
void setLastWaitReason(WaitReason reason);

// Notes how to reach the database of an attachment just opened from a connection of the
// watch's own, and which attachment it is there, so that a statement of it that runs past the
// limit can be looked at.
void rememberAttachment(const QSqlDriver *driver, const QString &databaseName, const QString &user,
                        const QString &password);
void rememberAttachment(OwnAttachment attachment, const QString &databaseName, const QString &user,
                        const QString &password);
// Before an attachment of the client's own is let go.
void forgetAttachment(OwnAttachment attachment);

// The database name names a server ("host:path", "host/port:path").
bool isRemoteDatabase(const QString &databaseName);

// Opening a database on a server cannot be cancelled once the client library has begun, and it
// waits for an unreachable host as long as the system lets a connection attempt run. So before
// a database named "host:path" or "host/port:path" is opened, the server's port is tried with
// the wait limit: false (and why) when it does not answer. A local file is not tried.
bool serverAnswers(const QString &databaseName, QString *why);
