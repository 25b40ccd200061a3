#pragma once

#include <QString>

// Connection names; every query names its database through one of them.
inline constexpr char kConnEmp[] = "PayrollEmp";        // working database
inline constexpr char kConnGlobal[] = "PayrollGlobal";  // central side, during synchronisation
inline QString centralConnection() {
    return QString::fromLatin1(kConnGlobal);
}
inline constexpr char kConnGlobalHR[] = "extglobalHR";  // HR subject catalogue
inline constexpr char kConnCent[] = "CentDB";           // never opened
// The working database again, holding the synchronisation's lock row (synclock.h).
inline constexpr char kConnSyncLock[] = "QuilletSyncLock";
