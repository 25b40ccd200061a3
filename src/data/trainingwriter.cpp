/*
 * Builds TRAINING rows and writes them, together with the checks, the key counter and the index
 * that this needs. Signed and internal entries pass through `signedTrainingRow`, external ones
 * through `externalTrainingRow`; both mark the row with `kProviderAdded` and leave its key at 0
 * for the caller to set. `insertTrainingRow` then checks the text lengths and stores the row,
 * asking `TrainingRow::value` for each name in `trainingColumns`. The column list is therefore
 * what ties a row's fields to the SQL. `madeHereCondition` finds the marked rows again.
 */
#include "data/trainingwriter.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>

#include "core/errors.h"
#include "core/uglobal.h"
#include "data/ownobjects.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"

// `insertTrainingRow` derives the column names, the placeholders and the bound values from this
// one list. A column added here is inserted as null until `TrainingRow::value` has a branch for
// it.
const QStringList &trainingColumns() {
    static const QStringList columns = {
        QStringLiteral("STAFFNO"),     QStringLiteral("IKEY"),        QStringLiteral("DDATE"),
        QStringLiteral("ACOURSE"),     QStringLiteral("ASUBJECT"),    QStringLiteral("PROVIDER"),
        QStringLiteral("ALOCATION"),   QStringLiteral("NDURATION"),   QStringLiteral("NCOST"),
        QStringLiteral("COMPLETED"),   QStringLiteral("ASSESSMENT"),  QStringLiteral("MNOTES"),
        QStringLiteral("SDAY"),        QStringLiteral("DAYNAME"),     QStringLiteral("SMONTH"),
        QStringLiteral("SYEAR"),       QStringLiteral("EXPIRYDATE"),  QStringLiteral("ACOURSETYPE"),
        QStringLiteral("NADDCOST"),    QStringLiteral("NEMPCONTRIB"), QStringLiteral("ACURRENCY"),
        QStringLiteral("LGRANTAIDED"), QStringLiteral("AFASGRANT"),   QStringLiteral("ILEVEL"),
        QStringLiteral("IGCOURSEID"),  QStringLiteral("NCALCCOST"),   QStringLiteral("USERDEF1"),
        QStringLiteral("USERDEF2"),    QStringLiteral("USERDEF3"),    QStringLiteral("USERDATE1"),
        QStringLiteral("USERDATE2"),   QStringLiteral("GEMP"),        QStringLiteral("GMAN"),
        QStringLiteral("AMANSIGN"),    QStringLiteral("AEMPSIGN")};
    return columns;
}

namespace {

// Gives 1 for a marked row and null for any other. The index and the condition both take their
// text from here, because the engine uses an expression index only for a matching expression.
QString madeHereExpression(const QString &alias) {
    return QStringLiteral("iif(%1PROVIDER = '%2', 1, null)")
        .arg(alias, QLatin1String(kProviderAdded));
}

}  // namespace

// With alias "t." this yields "iif(t.PROVIDER = 'Added', 1, null) = 1". For unmarked rows the
// comparison is with null, so they are not picked.
QString madeHereCondition(const QString &alias) {
    return madeHereExpression(alias) + QStringLiteral(" = 1");
}

// The expression is built without an alias, as an index definition can only name the columns of
// its own table.
void ensureMadeHereIndex() {
    // Every other row's entry is a null, which costs the index next to nothing.
    tryOwnIndex(
        gsConnection, QStringLiteral("QUILLET_TRAINING_MADEHERE"),
        QStringLiteral("create index QUILLET_TRAINING_MADEHERE on TRAINING computed by (%1)")
            .arg(madeHereExpression(QString())),
        2);
}

int expiryDaysFor(const QString &courseType) {
    // Exact comparison on purpose: only the program's own "First" is a first training.
    return courseType == QLatin1String("First") ? 28 : 365 + 365;
}

// Maps a column name to the field that fills it; names are matched exactly, in upper case. ACOURSE
// and ASUBJECT share one field, so a new row always holds the same text in both.
QVariant TrainingRow::value(const QString &column) const {
    if (column == QLatin1String("STAFFNO")) return staffNo;
    if (column == QLatin1String("IKEY")) return iKey;
    if (column == QLatin1String("DDATE")) return dDate;
    if (column == QLatin1String("EXPIRYDATE")) return expiryDate;
    if (column == QLatin1String("ILEVEL")) return iLevel;
    if (column == QLatin1String("ACOURSE") || column == QLatin1String("ASUBJECT")) return course;
    if (column == QLatin1String("ACOURSETYPE")) return courseType;
    if (column == QLatin1String("NDURATION")) return nDuration;
    if (column == QLatin1String("ASSESSMENT")) return assessment;
    if (column == QLatin1String("PROVIDER")) return provider;
    if (column == QLatin1String("USERDEF1")) return userDef1;
    if (column == QLatin1String("USERDEF2")) return userDef2;
    // A null of string type, which is bound as SQL null for the columns that have no field.
    return QVariant(QMetaType::fromType<QString>());
}

// Fills the row from one signer's training. `tdStart` becomes DDATE, while the expiry is counted
// from `now`: a "First" begun three days ago expires 28 days from now, which is 31 days after its
// start.
TrainingRow signedTrainingRow(const SignedTraining &training, int tiFile, const QDateTime &tdStart,
                              const QDateTime &now) {
    TrainingRow row;
    row.staffNo = training.employee.staffNo;
    row.dDate = tdStart;
    row.expiryDate = now.addDays(expiryDaysFor(training.courseType));
    row.iLevel = tiFile;
    row.course = training.document.course;
    row.courseType = training.courseType;
    row.nDuration = training.durationMinutes;
    row.assessment = training.assessment;
    row.provider = QString::fromLatin1(kProviderAdded);
    // Number and name share one column, so the length check applies to the joined text: a
    // 5-character number and a 20-character name take 26 characters.
    row.userDef1 = training.trainer.staffNo + QLatin1Char(' ') + training.trainer.name;
    row.userDef2 = training.translator.staffNo + QLatin1Char(' ') + training.translator.name;
    return row;
}

// Copies the globals as they stand at the moment of the call; later changes to them do not reach
// the returned training, so they must be complete beforehand.
SignedTraining trainingFromGlobals() {
    SignedTraining training;
    training.document.course = gsCourse;
    training.document.area = gsArea;
    training.document.section = gsSection;
    training.document.approved = gsApproved;
    training.document.revision = gsRevision;
    training.document.issued = gsIssued;
    training.employee = {gsEmpNo, gsEmpName};
    training.trainer = {gsManagerNo, gsManagerName};
    training.translator = {gsTranslatorNo, gsTranslatorName};
    training.courseType = gsCourseType;
    training.assessment = gsAssessment;
    training.durationMinutes = giDuration;
    return training;
}

TrainingRow internalTrainingRow(int tiFile, const QDateTime &tdStart, const QDateTime &now) {
    return signedTrainingRow(trainingFromGlobals(), tiFile, tdStart, now);
}

// Answers from the declared lengths in the engine's system tables, held per database name so that
// a change of working database gets its own set. The column name may be given in any case.
int trainingTextLimit(const QString &column) {
    // Read once per working database: its declared lengths do not change during a run.
    static QHash<QString, QHash<QString, int>> limits;
    // The `false` keeps this lookup from opening the connection just to learn the database's name.
    const QString database = QSqlDatabase::database(gsConnection, false).databaseName();
    if (!limits.contains(database)) {
        QHash<QString, int> lengths;
        try {
            SqlQuery query(gsConnection);
            // Columns that are not text have a null character length and are left out, so they
            // later give 0, as does an unknown name. The trim removes the padding of the system
            // table's names, without which the lookup by name would fail.
            query.exec(QStringLiteral(
                "select trim(rf.RDB$FIELD_NAME), f.RDB$CHARACTER_LENGTH from RDB$RELATION_FIELDS "
                "rf "
                "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where "
                "rf.RDB$RELATION_NAME = 'TRAINING' and f.RDB$CHARACTER_LENGTH is not null"));
            while (query.next())
                lengths.insert(query.value(0).toString().toUpper(), query.value(1).toInt());
        } catch (const QuilletError &) {
            // Nothing is stored in `limits` on this path, so the next call asks the database
            // again.
            return 0;  // no database to ask (yet): the insert itself still refuses the row
        }
        limits.insert(database, lengths);
    }
    return limits.value(database).value(column.toUpper(), 0);
}

int trainingTextLimit(const QStringList &columns) {
    int limit = 0;
    for (const QString &column : columns) {
        const int length = trainingTextLimit(column);
        // A 0 means no limit and is passed over rather than taken as the smallest: limits of 0, 50
        // and 30 give 30.
        if (length > 0) limit = limit > 0 ? qMin(limit, length) : length;
    }
    return limit;
}

// Measures each text as `value` would hand it to the insert, so the joined trainer and translator
// texts are checked in the form in which they are stored.
QStringList overlongTrainingTexts(const TrainingRow &row) {
    const struct {
        const char *column, *what;
    } texts[] = {{"STAFFNO", "the staff number"},
                 {"ASUBJECT", "the course"},
                 {"ACOURSE", "the course"},
                 {"ACOURSETYPE", "the course type"},
                 {"ASSESSMENT", "the assessment"},
                 {"USERDEF1", "the trainer (staff number and name)"},
                 {"USERDEF2", "the translator (staff number and name)"}};
    QStringList overlong;
    for (const auto &text : texts) {
        const QString column = QString::fromLatin1(text.column);
        const int limit = trainingTextLimit(column);
        const qsizetype length = row.value(column).toString().size();
        const QString said = QStringLiteral("%1 (%2 characters, at most %3)")
                                 .arg(QLatin1String(text.what))
                                 .arg(length)
                                 .arg(limit);
        // ASUBJECT and ACOURSE hold the same text under the same description. With equal limits
        // both give the same sentence, which is listed once; with different limits, each one
        // exceeded is listed.
        if (limit > 0 && length > limit && !overlong.contains(said)) overlong.append(said);
    }
    return overlong;
}

void requireTrainingTextsFit(const TrainingRow &row) {
    const QStringList overlong = overlongTrainingTexts(row);
    if (overlong.isEmpty()) return;
    throw QuilletError(QStringLiteral("The training of %1 cannot be recorded: %2 is longer than "
                                      "the database keeps. Please shorten it.")
                           .arg(row.staffNo, overlong.join(QStringLiteral(", "))));
}

// Takes the employee from `gsEmpNo` but the course and both dates from the caller, so
// `expiryDaysFor` plays no part. Trainer and translator are not set and stay null.
TrainingRow externalTrainingRow(int tiFile, const QString &course, const QDateTime &start,
                                const QDateTime &end) {
    TrainingRow row;
    row.staffNo = gsEmpNo;
    row.dDate = start;
    row.expiryDate = end;
    row.iLevel = tiFile;
    row.course = course;
    row.courseType = QStringLiteral("External");
    row.nDuration = 1;
    row.assessment = QString(QLatin1String(""));
    // Marked like every row made here: the refresh brings the working table to what the central
    // one holds, so an unmarked row would be lost before it reached the central database.
    row.provider = QString::fromLatin1(kProviderAdded);
    return row;
}

// A number made up only of blanks counts as none.
void requireEmployee(const QString &staffNo) {
    if (staffNo.trimmed().isEmpty())
        throw QuilletError(QStringLiteral(
            "No employee is selected, so the training cannot be recorded. Please select the "
            "employee first."));
}

// The statement returns the counter after the advance. The advance commits in its own transaction,
// so a key is used up even when the insert that wanted it fails later: gaps in the keys are
// normal.
int takeUniqueNo(const QString &connectionName, const QString &counterColumn) {
    // The name is put into the SQL as text, since a column cannot be a bound parameter;
    // `requireIdentifier` therefore has to come first.
    const QString column =
        requireIdentifier(counterColumn, QStringLiteral("The key counter column"));
    SqlQuery query(connectionName);
    // Advance and read in one statement; the stored value before the advance is the key. The
    // update runs in its own short transaction, retried inside the statement when another
    // program advanced the counter meanwhile, so that the counter row is never held long and a
    // concurrent advance costs a retry, not an attempt.
    query.exec(QStringLiteral(
                   "execute block returns (k integer) as "
                   "declare variable tries integer = 0; "
                   "declare variable found integer = 1; "
                   "begin "
                   "  k = null; "
                   "  while (k is null and found = 1 and tries < 100) do "
                   "  begin "
                   "    tries = tries + 1; "
                   "    begin "
                   "      in autonomous transaction do "
                   "      begin "
                   "        update sysno set %1 = %1 + 1 returning %1 into :k; "
                   "        if (row_count = 0) then found = 0; "
                   "      end "
                   "      when gdscode update_conflict, gdscode deadlock, gdscode lock_conflict do "
                   "        k = null; "
                   "    end "
                   "  end "
                   "  suspend; "
                   "end")
                   .arg(column));
    // Covers both ways to end without a key: no row came back, or the block gave up with a null.
    if (!query.next() || query.value(0).isNull())
        throw QuilletError(QStringLiteral("The key counter (sysno) could not be advanced."));
    // The block returned the value after the advance: with 41 stored, the counter becomes 42 and
    // the key handed out is 41.
    return query.value(0).toInt() - 1;
}

// The row must be complete, its key included, before this call. `alongside` shares the transaction
// only for work done on `connectionName`, and must leave committing to this function.
void insertTrainingRow(const QString &connectionName, const TrainingRow &row,
                       const std::function<void()> &alongside) {
    const QStringList &columns = trainingColumns();
    QStringList placeholders;
    for (const QString &column : columns) placeholders.append(QLatin1String(":NEW_") + column);

    // Checked before the transaction begins, so a text that is too long is reported with nothing
    // to undo.
    requireTrainingTextsFit(row);
    QSqlDatabase db = openConnection(connectionName);
    beginTransaction(db, connectionName);
    try {
        SqlQuery insert(connectionName);
        insert.prepare(
            QStringLiteral("INSERT INTO TRAINING (%1) VALUES (%2)")
                .arg(columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", "))));
        for (const QString &column : columns)
            insert.bind(QLatin1String(":NEW_") + column, row.value(column));
        insert.exec();
        if (insert.numRowsAffected() != 1)
            throw DbError(
                QStringLiteral("The database did not store the training of %1.").arg(row.staffNo),
                QString());
        // Runs only once the row is known to be stored and before the commit, so an exception from
        // it takes the row back as well.
        if (alongside) alongside();
        commitTransaction(db, connectionName);
    } catch (...) {
        // Reached for a failure of the insert, of `alongside` or of the commit. The original
        // exception goes on to the caller after the rollback.
        rollbackTransaction(db);
        throw;
    }
}
