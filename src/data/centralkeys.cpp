#include "data/centralkeys.h"

#include "data/dMain.h"
#include "data/ownobjects.h"
#include "data/sqlrun.h"

namespace offline {
namespace {
QString central() {
    return QString::fromLatin1(kConnGlobal);
}
QString sequence() {
    return QString::fromLatin1(kCentralKeySequence);
}
qint64 advance(qint64 by) {
    SqlQuery query(central());
    query.exec(QStringLiteral("select gen_id(%1, %2) from rdb$database").arg(sequence()).arg(by));
    query.next();
    return query.value(0).toLongLong();
}
}  // namespace

void prepareCentralKeys() {
    ensureOwnSequence(central(), sequence());
    // One read of the highest key per upload: quick where the administrator added the
    // descending index on IKEY (see the README), a scan of the table where not.
    SqlQuery highest(central());
    highest.exec(QStringLiteral("select max(IKEY) from TRAINING"));
    const qint64 top = highest.next() ? highest.value(0).toLongLong() : 0;
    const qint64 current = advance(0);
    // Two workstations doing this at once both add the difference: the sequence then lies
    // further ahead, which leaves a gap and nothing worse.
    if (top > current) advance(top - current);
}

qint64 takeCentralKey(const QString &staffNo) {
    SqlQuery held(central());
    held.prepare(QStringLiteral("select 1 from TRAINING where STAFFNO = :staff and IKEY = :key"));
    for (;;) {
        const qint64 key = advance(1);
        held.bind(QStringLiteral(":staff"), staffNo);
        held.bind(QStringLiteral(":key"), key);
        held.exec();
        const bool taken = held.next();
        held.query().finish();
        if (!taken) return key;
    }
}

}  // namespace offline
