#pragma once

#include <ibase.h>

#include <QSqlDriver>
#include <QVariant>

// The Firebird attachment behind an open Qt connection, for the client calls the driver does not
// offer (cancelling a statement, a transaction with a lock time-out of its own); 0 when there is
// none. For the data layer's own sources: the client's headers are on no other include path.
inline isc_db_handle nativeAttachment(const QSqlDriver *driver) {
    if (!driver || !driver->isOpen()) return 0;
    const QVariant handle = driver->handle();
    if (!handle.isValid() || handle.metaType().sizeOf() != int(sizeof(isc_db_handle))) return 0;
    return *static_cast<const isc_db_handle *>(handle.constData());
}
