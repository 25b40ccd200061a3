/*
 * Reads and changes TRAINING rows on the working connection `gsConnection`: an employee's history,
 * two counts, archiving one row and expiring a document's trainings. Starting a course goes
 * through the history, whose newest row of that course settles the next course type. Both updates
 * run inside `inEditTransaction` and follow one order: read the affected columns, update, read
 * them again, then pass both states to `noteEdits`. The count of trainings to expire and the
 * update that expires them share one condition and one way of binding it.
 */
#include "data/trainingqueries.h"

#include "core/errors.h"
#include "core/uglobal.h"
#include "data/localedits.h"
#include "data/sqlrun.h"
#include "data/trainingwriter.h"

// The columns are read by position, so the select list and the indexes 0 to 11 below must change
// together.
QList<HistoryRow> loadTrainingHistory(const QString &staffNo) {
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral(
        "select asubject, acoursetype, ASSESSMENT, NDURATION, expirydate, DDATE, ilevel, "
        "USERDEF1, USERDEF2, USERDEF3, ikey, PROVIDER from TRAINING where staffno = :staffno "
        "order by ddate desc"));
    query.bind(QStringLiteral(":staffno"), staffNo);
    query.exec();
    QList<HistoryRow> rows;
    while (query.next()) {
        HistoryRow row;
        row.subject = query.value(0).toString();
        row.courseType = query.value(1).toString();
        row.assessment = query.value(2).toString();
        // Kept as a QVariant so that a null duration stays distinct from 0.
        row.duration = query.value(3);
        row.expiry = query.value(4).toDateTime();
        row.date = query.value(5).toDateTime();
        row.level = query.value(6).toInt();
        row.trainer = query.value(7).toString();
        row.translator = query.value(8).toString();
        row.revised = query.value(9).toString();
        row.key = query.value(10).toString();
        row.provider = query.value(11).toString();
        rows.append(row);
    }
    return rows;
}

// A chain of passed trainings runs First, Refresher, Training and then stays at Training, because
// only "First" leads to "Refresher".
QString followupCourseType(const QString &previousType) {
    return previousType == QLatin1String("First") ? QStringLiteral("Refresher")
                                                  : QStringLiteral("Training");
}

QString courseTypeToStart(const QString &staffNo, const QString &course) {
    // The history is newest first: the first row of the course decides.
    for (const HistoryRow &row : loadTrainingHistory(staffNo)) {
        // An archived row carries "A " before its subject, so it does not match here and an older
        // row of the course, if there is one, decides instead.
        if (row.subject != course) continue;
        // Only the newest matching row counts: when it was not passed the answer is "First", even
        // if an older one was. The assessment is compared without regard to case.
        return row.assessment.toUpper() == QLatin1String("YES") ? followupCourseType(row.courseType)
                                                                : QStringLiteral("First");
    }
    return QStringLiteral("First");
}

int countPendingUploads() {
    SqlQuery query(gsConnection);
    query.exec(
        QStringLiteral("select count(staffno) from TRAINING where %1").arg(madeHereCondition()));
    return query.next() ? query.value(0).toInt() : 0;
}

// The key arrives as the text that `loadTrainingHistory` put into `HistoryRow::key`. Text that is
// not an int, including an empty one, is refused before the transaction starts.
void archiveTraining(const QString &staffNo, const QString &ikey, const QString &subject) {
    bool numeric = false;
    const int key = ikey.toInt(&numeric);
    if (!numeric)
        throw QuilletError(QStringLiteral("This training has no key and cannot be archived."));
    const centralsync::EditedRow row{QStringLiteral("TRAINING"), staffNo, key};
    const QStringList columns = {QStringLiteral("ASSESSMENT"), QStringLiteral("ASUBJECT")};
    centralsync::inEditTransaction([&] {
        // Must be read before the update, since afterwards the old assessment and subject are gone
        // from the row.
        const QVariantList before = centralsync::rowText(row, columns);
        SqlQuery query(gsConnection);
        query.prepare(
            QStringLiteral("update TRAINING set ASSESSMENT = :no, asubject = :subject "
                           "where staffno = :staffno and ikey = :ikey"));
        query.bind(QStringLiteral(":staffno"), staffNo);
        query.bind(QStringLiteral(":no"), QStringLiteral("No"));
        query.bind(QStringLiteral(":subject"), QStringLiteral("A ") + subject);
        query.bind(QStringLiteral(":ikey"), key);
        query.exec();
        // Throwing here leaves the block before `noteEdits`, so an update that did not hit exactly
        // one row is never noted as an edit.
        if (query.numRowsAffected() != 1)
            throw QuilletError(
                QStringLiteral("The training to archive was not found; the history "
                               "may be out of date. Please choose the employee "
                               "again."));
        centralsync::noteEdits(row, columns, before, centralsync::rowText(row, columns));
    });
}

namespace {

// The trainings on a document not yet expired: what the revision's question counts and what it
// then expires, in one place so that the two never differ.
QString notYetExpired() {
    return QStringLiteral("ACOURSE = :course and EXPIRYDATE > :after");
}

// The limit is midnight at the start of today and the comparison is strict: an expiry today at
// 08:00 still counts, one at today 00:00 does not, and a null expiry never matches.
void bindNotYetExpired(SqlQuery &query, const QString &course, const QDate &today) {
    query.bind(QStringLiteral(":course"), course);
    query.bind(QStringLiteral(":after"), QDateTime(today, QTime(0, 0)));
}

}  // namespace

int countTrainingsToExpire(const QString &course, const QDate &today) {
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral("select count(*) from TRAINING where ") + notYetExpired());
    bindNotYetExpired(query, course, today);
    query.exec();
    return query.next() ? query.value(0).toInt() : 0;
}

int expireTrainingsOnDocument(const QString &course, const QDate &today) {
    const QDateTime midnight(today, QTime(0, 0));
    const QStringList columns = {QStringLiteral("EXPIRYDATE"), QStringLiteral("USERDEF3")};
    int changed = 0;
    centralsync::inEditTransaction([&] {
        // The rows first, each read as it was, so that each change can be noted. The central
        // side takes the change row by row, for the rows this copy knows: a training on the
        // document that reaches the central side from elsewhere later was given on whatever
        // revision that workstation had, and expiring it unseen would be a guess.
        SqlQuery affected(gsConnection);
        affected.prepare(QStringLiteral("select STAFFNO, IKEY from TRAINING where ") +
                         notYetExpired());
        bindNotYetExpired(affected, course, today);
        affected.exec();
        // The rows must be collected before the update: it sets EXPIRYDATE to midnight, after
        // which the condition no longer finds them. For the same reason a second run on the same
        // day changes nothing.
        QList<centralsync::EditedRow> rows;
        QList<QVariantList> before;
        while (affected.next())
            rows.append({QStringLiteral("TRAINING"), affected.value(0).toString(),
                         affected.value(1).toLongLong()});
        // `before` runs parallel to `rows`: entry i holds the old texts of row i, which the last
        // loop relies on.
        for (const centralsync::EditedRow &row : rows)
            before.append(centralsync::rowText(row, columns));

        SqlQuery query(gsConnection);
        query.prepare(
            QStringLiteral("update TRAINING set EXPIRYDATE = :today, USERDEF3 = :yes where ") +
            notYetExpired());
        query.bind(QStringLiteral(":today"), midnight);
        query.bind(QStringLiteral(":yes"), QStringLiteral("Yes"));
        bindNotYetExpired(query, course, today);
        query.exec();
        changed = query.numRowsAffected();
        for (int i = 0; i < rows.size(); ++i)
            centralsync::noteEdits(rows[i], columns, before[i],
                                   centralsync::rowText(rows[i], columns));
    });
    return changed;
}
