/*
 * Sets TZ for the process unless the environment has it, even empty.
 */
#include "core/timezone.h"

#include <QByteArray>
#include <QtGlobal>
#include <ctime>

void loadTimeZoneOnce() {
#if defined(Q_OS_LINUX)
    if (!qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", QByteArray(":/etc/localtime"));
        tzset();
    }
#endif
}
