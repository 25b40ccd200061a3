#include "report/matrixqueries.h"

#include "core/uglobal.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/userlookup.h"

#include <QSqlDatabase>
#include <QThread>
#include <atomic>
#include <cmath>

namespace {

// The staff numbers of current employees within a view restriction (the user's unless given),
// as a subquery.
QString currentStaffNumbers(const QString &restrictClause = gsRestrictClause) {
    return QStringLiteral(
               "select m.staffno from master m where Upper(m.absclass) = "
               "Upper(:class)%1")
        .arg(restrictClause);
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

// A DATE column as wall-clock milliseconds since 30/12/1899, computed by the engine: no
// QDateTime is made for it, and no time zone moves or drops it.
QString storedTime(const char *column) {
    return QStringLiteral("datediff(millisecond from timestamp '1899-12-30 00:00' to %1)")
        .arg(QLatin1String(column));
}

// The engine gives tenths of a millisecond; the report counts whole ones.
StoredTime storedTimeValue(const QVariant &value) {
    if (value.isNull()) return std::nullopt;
    return qint64(std::floor(value.toDouble()));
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
        QStringLiteral("select first 1 ASUBJECT, %3, %4, ACOURSETYPE, ASSESSMENT "
                       "from TRAINING where STAFFNO = cast(:staffno as varchar(%1)) "
                       "and Upper(ASUBJECT) = Upper(cast(:subject as varchar(%1))) "
                       "and %2 order by DDATE desc, IKEY desc")
            .arg(kLongestBoundText)
            .arg(QLatin1String(kCountedTraining), storedTime("DDATE"), storedTime("EXPIRYDATE")));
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
    QualifyingTraining training{query.value(0).toString(), storedTimeValue(query.value(1)),
                                storedTimeValue(query.value(2)), query.value(3).toString(),
                                query.value(4).toString()};
    query.query().finish();
    return training;
}

// ---- one read of every qualifying row ----

namespace {

PreloadedLookup::Scope currentScope() {
    return {gsCurrentClass, gsRestrictClause, gslRestrictValues};
}

}  // namespace

PreloadedLookup::ByEmployee PreloadedLookup::read(const QString &connectionName, const Scope &scope,
                                                  int part, int parts) {
    // Rows come in the order of one query per cell turned round (DDATE, then IKEY, a missing
    // date first): the last row of an employee and subject is the one that cell shows. With a
    // view restriction the restricted employees' rows are found through the key's index; else
    // one pass over the table costs less than a look-up in master for each row.
    const bool restricted = !scope.restrictClause.isEmpty();
    const QString from = restricted
                             ? QStringLiteral("(%1) m join TRAINING t on t.STAFFNO = m.staffno")
                                   .arg(currentStaffNumbers(scope.restrictClause))
                             : QStringLiteral("TRAINING t");
    // One staff number, with or without trailing blanks, falls in one part.
    const QString ofPart = parts > 1 ? QStringLiteral(
                                           " and mod(hash(trim(trailing from "
                                           "t.STAFFNO)), :parts) = :part")
                                     : QString();
    SqlQuery query(connectionName);
    query.query().setForwardOnly(true);
    query.prepare(QStringLiteral("select t.STAFFNO, Upper(t.ASUBJECT), t.ASUBJECT, %2, %3, "
                                 "t.ACOURSETYPE, t.ASSESSMENT from %1 where %4%5 "
                                 "order by t.STAFFNO, 2, t.DDATE, t.IKEY")
                      .arg(from, storedTime("t.DDATE"), storedTime("t.EXPIRYDATE"),
                           QString::fromLatin1(kCountedTraining), ofPart));
    if (parts > 1) {
        query.bind(QStringLiteral(":parts"), parts);
        query.bind(QStringLiteral(":part"), part);
    }
    if (restricted) {
        query.bind(QStringLiteral(":class"), scope.currentClass);
        for (int i = 0; i < scope.restrictValues.size(); ++i)
            query.bind(QStringLiteral(":restrict%1").arg(i), scope.restrictValues[i]);
    }
    bindCounted(query);
    query.exec();
    ByEmployee latest;
    QString staffNo;
    BySubject *trainings = nullptr;
    while (query.next()) {
        if (query.value(2).isNull()) continue;  // no subject: equal to none
        // An employee's rows come together (the database ignores trailing blanks here too).
        const QString rowStaffNo = withoutTrailingBlanks(query.value(0).toString());
        if (!trainings || rowStaffNo != staffNo) {
            staffNo = rowStaffNo;
            trainings = &latest[staffNo];
        }
        (*trainings)[withoutTrailingBlanks(query.value(1).toString())] = QualifyingTraining{
            query.value(2).toString(), storedTimeValue(query.value(3)),
            storedTimeValue(query.value(4)), query.value(5).toString(), query.value(6).toString()};
    }
    return latest;
}

void PreloadedLookup::begin() {
    if (m_loaded || !m_reading.empty()) return;
    static std::atomic<int> readers{0};
    const QString source = gsConnection;
    const Scope scope = currentScope();
    const int parts = qBound(1, QThread::idealThreadCount(), 4);
    for (int part = 0; part < parts; ++part) {
        const QString name = QStringLiteral("matrix-read-%1").arg(++readers);
        m_reading.push_back(std::async(std::launch::async, [name, source, scope, part, parts] {
            // A connection belongs to the thread that made it: this one is made, used and
            // removed here.
            QSqlDatabase::cloneDatabase(source, name);
            struct Removed {
                QString name;
                ~Removed() {
                    closeConnection(name);
                    QSqlDatabase::removeDatabase(name);
                }
            } removed{name};
            return read(name, scope, part, parts);
        }));
    }
}

PreloadedLookup::~PreloadedLookup() {
    for (std::future<ByEmployee> &reading : m_reading)
        if (reading.valid()) reading.wait();  // the threads read into nothing of ours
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

const PreloadedLookup::BySubject *PreloadedLookup::employee(const QString &staffNo) {
    if (m_lastEmployee && staffNo == m_lastStaffNo) return m_lastEmployee;
    const auto found = m_latest.constFind(withoutTrailingBlanks(staffNo));
    m_lastStaffNo = staffNo;
    m_lastEmployee = found == m_latest.constEnd() ? &m_none : &*found;
    return m_lastEmployee;
}

std::optional<QualifyingTraining> PreloadedLookup::latest(const QString &staffNo,
                                                          const QString &subject) {
    if (!m_loaded) {
        if (m_reading.empty()) m_latest = read(gsConnection, currentScope());
        // Each part holds employees of its own. A part that failed fails the read; the
        // others are waited for, and a next question reads afresh.
        try {
            for (std::future<ByEmployee> &reading : m_reading) {
                ByEmployee part = reading.get();
                if (m_latest.isEmpty())
                    m_latest = std::move(part);
                else
                    m_latest.insert(part);
            }
        } catch (...) {
            for (std::future<ByEmployee> &reading : m_reading)
                if (reading.valid()) reading.wait();
            m_reading.clear();
            m_latest.clear();
            throw;
        }
        m_reading.clear();
        m_loaded = true;
    }
    const BySubject *trainings = employee(staffNo);
    const auto found = trainings->constFind(subjectKey(subject));
    if (found == trainings->constEnd()) return std::nullopt;
    return *found;
}
