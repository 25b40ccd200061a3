/*
 * The match is case-sensitive: "First" gives "Refresher", while "first" or an empty type gives
 * "Training".
 */
#include "workspace/followup.h"

QString followupCourseType(const QString &previousType) {
    return previousType == QLatin1String("First") ? QStringLiteral("Refresher")
                                                  : QStringLiteral("Training");
}
