#pragma once

#include <QString>
#include <functional>

// One synchronisation per working database at a time, whatever the number of program folders,
// processes or windows that reach it: while a SyncLock lives, this process holds the lock row
// of the working database's table QUILLET_SYNC in a transaction of a connection of its own.
// A second synchronisation waits for it up to the wait limit, then gives up with a plain
// message. The server lets go of the row when the holder ends, however it ends. Nested locks
// in one process take the row once.
class SyncLock {
public:
    // Throws QuilletError when another synchronisation holds the row all through the wait
    // limit; whileWaiting is called between the short attempts (to keep a window served).
    explicit SyncLock(const std::function<void()> &whileWaiting = {});
    ~SyncLock();
    SyncLock(const SyncLock &) = delete;
    SyncLock &operator=(const SyncLock &) = delete;

    // A message for the person, shown once the outermost lock is let go (at once when none is
    // held), so that nobody's unanswered message box keeps another synchronisation waiting.
    static void tellAfterwards(const QString &text, const QString &caption = QString());
};
