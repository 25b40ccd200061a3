/*
 * Reads the subject list and the expiry periods from the HR database, with a fresh query on each
 * call.
 */
#include "data/subjectqueries.h"

#include "data/dMain.h"
#include "data/sqlrun.h"

namespace {
constexpr int kDefaultPeriod = 365;
}

QStringList listSubjects() {
    SqlQuery query(QString::fromLatin1(kConnGlobalHR));
    query.exec(QStringLiteral("select asubject from TCMPTSUB order by asubject"));
    QStringList subjects;
    while (query.next()) subjects.append(query.value(0).toString());
    return subjects;
}

int subjectExpiryPeriod(const QString &subject) {
    // Both sides upper-cased the same way, accented letters included: the list is short.
    SqlQuery query(QString::fromLatin1(kConnGlobalHR));
    query.exec(QStringLiteral("select asubject, IEXPIRYPERIOD from TCMPTSUB"));
    const QString wanted = subject.toUpper();
    while (query.next()) {
        // The first matching row decides, even when its period is empty.
        if (query.value(0).toString().toUpper() != wanted) continue;
        // A null period converts to 0 and so gets the default of 365, as an unlisted subject does.
        const int days = query.value(1).toInt();
        return days == 0 ? kDefaultPeriod : days;
    }
    return kDefaultPeriod;
}
