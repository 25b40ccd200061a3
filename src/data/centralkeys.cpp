#include "data/centralkeys.h"

#include <limits>

#include "core/errors.h"
#include "data/dMain.h"
#include "data/ownobjects.h"
#include "data/sqlrun.h"

namespace centralsync {
namespace {
QString sequence() {
    return QString::fromLatin1(kCentralKeySequence);
}
qint64 advance(qint64 by) {
    SqlQuery query(centralConnection());
    query.exec(QStringLiteral("select gen_id(%1, %2) from rdb$database").arg(sequence()).arg(by));
    query.next();
    return query.value(0).toLongLong();
}
}  // namespace

void prepareCentralKeys(int rowsToCome) {
    ensureOwnSequence(centralConnection(), sequence());
    SqlQuery type(centralConnection());
    type.exec(QStringLiteral(
        "select 1 from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = "
        "rf.rdb$field_source where rf.rdb$relation_name = 'TRAINING' and rf.rdb$field_name = "
        "'IKEY' and f.rdb$field_type = 8"));
    const bool integer = type.next();
    // One read of the highest key per upload: quick with the descending index on IKEY, which
    // the program makes itself where the account may (as the README tells an administrator);
    // a scan of the whole table otherwise, which many workstations uploading at once would
    // each pay for.
    tryOwnIndex(centralConnection(), QString::fromLatin1(kCentralKeyIndex),
                QStringLiteral("create descending index %1 on TRAINING (IKEY)")
                    .arg(QLatin1String(kCentralKeyIndex)),
                2);
    SqlQuery highest(centralConnection());
    highest.exec(QStringLiteral("select max(IKEY) from TRAINING"));
    const qint64 top = highest.next() ? highest.value(0).toLongLong() : 0;
    const qint64 current = advance(0);
    // Two workstations doing this at once both add the difference: the sequence then lies
    // further ahead, which leaves a gap and nothing worse.
    if (top > current) advance(top - current);
    // The keys of an INTEGER column end at 2^31 - 1; a floating-point one holds more.
    if (integer && qMax(top, current) + rowsToCome > std::numeric_limits<qint32>::max())
        throw QuilletError(QStringLiteral(
            "The central training keys have reached the largest number the central TRAINING "
            "table can hold (its IKEY column is an INTEGER), so no training can be uploaded. "
            "Please tell IT."));
}

QString nextCentralKey() {
    return QStringLiteral("gen_id(%1, 1)").arg(sequence());
}

}  // namespace centralsync
