#include "report/matrixqueries.h"

#include "app/uglobal.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/userlookup.h"

namespace {

// The staff numbers of current employees within the view restriction, as a subquery.
QString currentStaffNumbers() {
    return QStringLiteral(
               "select m.staffno from master m where Upper(m.absclass) = "
               "Upper(:class)%1")
        .arg(gsRestrictClause);
}

void bindCurrent(SqlQuery &query) {
    query.bind(QStringLiteral(":class"), gsCurrentClass);
    bindRestriction(query.query());
}

QString column(const QString &name, const char *setting) {
    return requireIdentifier(name, QStringLiteral("The setting %1").arg(QLatin1String(setting)));
}

// The database compares text padded with blanks: trailing blanks never tell two values apart.
QString withoutTrailingBlanks(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QLatin1Char(' ')) --end;
    text.truncate(end);
    return text;
}

QDateTime dateOrInvalid(const QVariant &value) {
    return value.isNull() ? QDateTime() : value.toDateTime();
}

// On the same DDATE the higher key counts as the newer row. A missing date is older than any.
bool newer(const QDateTime &date, qint64 key, const QDateTime &thanDate, qint64 thanKey) {
    if (date.isValid() != thanDate.isValid()) return date.isValid();
    if (date != thanDate) return date > thanDate;
    return key > thanKey;
}

}  // namespace

QStringList currentSubjects() {
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral("select distinct ASUBJECT from TRAINING where STAFFNO in (%1) "
                                 "order by 1")
                      .arg(currentStaffNumbers()));
    bindCurrent(query);
    query.exec();
    QStringList subjects;
    while (query.next()) subjects.append(query.value(0).toString());
    return subjects;
}

QStringList currentSectors(const QString &sectorColumn) {
    const QString sector = column(sectorColumn, "\"master\"/\"dept\"");
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral("select distinct %1 from master where Upper(absclass) = "
                                 "Upper(:class)%2 order by 1")
                      .arg(sector, gsRestrictClause));
    bindCurrent(query);
    query.exec();
    QStringList sectors;
    while (query.next()) sectors.append(query.value(0).toString());
    return sectors;
}

QList<ReportEmployee> currentEmployees(const QString &jobColumn, const QString &sectorColumn) {
    const QString job = column(jobColumn, "\"database\"/\"field\"");
    const QString sector = column(sectorColumn, "\"master\"/\"dept\"");
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral("select staffno, forenames, surname, %1, %2 from master "
                                 "where Upper(absclass) = Upper(:class)%3 order by surname")
                      .arg(job, sector, gsRestrictClause));
    bindCurrent(query);
    query.exec();
    QList<ReportEmployee> employees;
    while (query.next())
        employees.append({query.value(0).toString(), query.value(1).toString(),
                          query.value(2).toString(), query.value(3).toString(),
                          query.value(4).toString()});
    return employees;
}

namespace {
// The trainings a cell can show: passed ones ("Yes"), those after which no further training is
// required ("No"), and trainings held elsewhere, which are entered without an assessment. An
// archived training (assessment "No", its subject prefixed "A ") is none of these.
constexpr char kCountedTraining[] =
    "(Upper(ASSESSMENT) = :yes or ((Upper(ASSESSMENT) = :no or ACOURSETYPE = :external) and "
    "ASUBJECT not starting with :archived))";

void bindCounted(SqlQuery &query) {
    query.bind(QStringLiteral(":yes"), QStringLiteral("YES"));
    query.bind(QStringLiteral(":no"), QStringLiteral("NO"));
    query.bind(QStringLiteral(":external"), QStringLiteral("External"));
    query.bind(QStringLiteral(":archived"), QStringLiteral("A "));
}
}  // namespace

// ---- one query per cell ----

struct QueryPerCellLookup::Statement {
    SqlQuery query{gsConnection};
};

QueryPerCellLookup::QueryPerCellLookup() : m_statement(std::make_unique<Statement>()) {
    m_statement->query.prepare(
        QStringLiteral("select first 1 ASUBJECT, DDATE, EXPIRYDATE, ACOURSETYPE, ASSESSMENT "
                       "from TRAINING where STAFFNO = cast(:staffno as varchar(%1)) "
                       "and Upper(ASUBJECT) = Upper(cast(:subject as varchar(%1))) "
                       "and %2 order by DDATE desc, IKEY desc")
            .arg(kLongestBoundText)
            .arg(QLatin1String(kCountedTraining)));
}

QueryPerCellLookup::~QueryPerCellLookup() = default;

std::optional<QualifyingTraining> QueryPerCellLookup::latest(const QString &staffNo,
                                                             const QString &subject) {
    if (staffNo.size() > kLongestBoundText || subject.size() > kLongestBoundText)
        return std::nullopt;
    SqlQuery &query = m_statement->query;
    query.bind(QStringLiteral(":staffno"), staffNo);
    query.bind(QStringLiteral(":subject"), subject);
    bindCounted(query);
    query.exec();
    if (!query.next()) return std::nullopt;
    QualifyingTraining training{query.value(0).toString(), dateOrInvalid(query.value(1)),
                                dateOrInvalid(query.value(2)), query.value(3).toString(),
                                query.value(4).toString()};
    query.query().finish();
    return training;
}

// ---- one read of every qualifying row ----

void PreloadedLookup::load() {
    SqlQuery query(gsConnection);
    query.query().setForwardOnly(true);
    query.prepare(QStringLiteral("select STAFFNO, Upper(ASUBJECT), ASUBJECT, DDATE, EXPIRYDATE, "
                                 "ACOURSETYPE, ASSESSMENT, IKEY from TRAINING where %1")
                      .arg(QLatin1String(kCountedTraining)));
    bindCounted(query);
    query.exec();
    while (query.next()) {
        if (query.value(2).isNull()) continue;  // no subject: equal to none
        const QString key = withoutTrailingBlanks(query.value(0).toString()) + QLatin1Char('\x1f') +
                            withoutTrailingBlanks(query.value(1).toString());
        const QDateTime date = dateOrInvalid(query.value(3));
        const qint64 ikey = query.value(7).toLongLong();
        const auto found = m_latest.constFind(key);
        if (found != m_latest.constEnd() && !newer(date, ikey, found->training.date, found->key))
            continue;
        m_latest.insert(key, Latest{{query.value(2).toString(), date, dateOrInvalid(query.value(4)),
                                     query.value(5).toString(), query.value(6).toString()},
                                    ikey});
    }
    m_loaded = true;
}

QString PreloadedLookup::subjectKey(const QString &subject) {
    const auto found = m_subjectKeys.constFind(subject);
    if (found != m_subjectKeys.constEnd()) return *found;
    QString folded;
    if (subject.size() <= kLongestBoundText) {
        SqlQuery query(gsConnection);
        query.prepare(QStringLiteral("select Upper(cast(:subject as varchar(%1))) from "
                                     "rdb$database")
                          .arg(kLongestBoundText));
        query.bind(QStringLiteral(":subject"), subject);
        query.exec();
        if (query.next()) folded = withoutTrailingBlanks(query.value(0).toString());
    } else {
        folded = QStringLiteral("\x1f<too long>");  // no stored subject is that long
    }
    m_subjectKeys.insert(subject, folded);
    return folded;
}

std::optional<QualifyingTraining> PreloadedLookup::latest(const QString &staffNo,
                                                          const QString &subject) {
    if (!m_loaded) load();
    const auto found = m_latest.constFind(withoutTrailingBlanks(staffNo) + QLatin1Char('\x1f') +
                                          subjectKey(subject));
    if (found == m_latest.constEnd()) return std::nullopt;
    return found->training;
}
