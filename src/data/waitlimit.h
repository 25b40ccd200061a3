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
// the engine is asked to cancel the statement, which then fails; expired() tells that the
// failure came from the limit. A closed connection is not watched.
class WaitLimit {
public:
    explicit WaitLimit(const QSqlDriver *driver);
    ~WaitLimit();
    WaitLimit(const WaitLimit &) = delete;
    WaitLimit &operator=(const WaitLimit &) = delete;

    bool expired() const;

private:
    unsigned long long m_id = 0;
};

// Opening a database on a server cannot be cancelled once the client library has begun, and it
// waits for an unreachable host as long as the system lets a connection attempt run. So before
// a database named "host:path" or "host/port:path" is opened, the server's port is tried with
// the wait limit: false (and why) when it does not answer. A local file is not tried.
bool serverAnswers(const QString &databaseName, QString *why);
