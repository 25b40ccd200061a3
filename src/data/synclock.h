#pragma once

// One synchronisation per working database at a time, whatever the number of program folders,
// processes or windows that reach it: while a SyncLock lives, this process holds the lock row
// of the working database's table QUILLET_SYNC in a transaction of a connection of its own.
// A second synchronisation waits for it up to the wait limit, then gives up with a plain
// message. The server lets go of the row when the holder ends, however it ends. Nested locks
// in one process take the row once.
class SyncLock {
public:
    SyncLock();  // throws QuilletError when another synchronisation holds the row
    ~SyncLock();
    SyncLock(const SyncLock &) = delete;
    SyncLock &operator=(const SyncLock &) = delete;
};
