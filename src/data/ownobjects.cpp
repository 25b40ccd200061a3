#include "data/ownobjects.h"

#include "core/errors.h"
#include "data/sqlrun.h"

namespace {

bool objectExists(const QString &connection, const QString &statement, const QString &name) {
    SqlQuery query(connection);
    query.prepare(statement);
    query.bind(QStringLiteral(":name"), name.toUpper());
    query.exec();
    return query.next();
}

bool sequenceExists(const QString &connection, const QString &sequence) {
    return objectExists(connection,
                        QStringLiteral("select 1 from rdb$generators where rdb$generator_name = "
                                       ":name"),
                        sequence);
}

// Runs the DDL on its own (committed at once); a failure is accepted when the object is there
// afterwards, which is how the loser of a race to create it sees it.
template <typename Exists>
void createRaceFree(const QString &connection, const QString &ddl, Exists exists) {
    if (exists()) return;
    try {
        SqlQuery create(connection);
        create.exec(ddl);
    } catch (const DbError &) {
        if (!exists()) throw;
    }
}

}  // namespace

bool tableExists(const QString &connection, const QString &table) {
    return objectExists(connection,
                        QStringLiteral("select 1 from rdb$relations where rdb$relation_name = "
                                       ":name"),
                        table);
}

void ensureOwnTable(const QString &connection, const QString &table, const QString &ddl) {
    createRaceFree(connection, ddl, [&] { return tableExists(connection, table); });
}

void ensureOwnSequence(const QString &connection, const QString &sequence) {
    createRaceFree(connection, QStringLiteral("create sequence %1").arg(sequence),
                   [&] { return sequenceExists(connection, sequence); });
}
