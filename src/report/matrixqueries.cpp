#include "report/matrixqueries.h"

#include "core/uglobal.h"
#include "data/sqlidentifier.h"
#include "data/sqlrun.h"
#include "data/userlookup.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cp1252.h"
#include "core/errors.h"
#include "data/directreader.h"
#include "data/ownobjects.h"

Q_LOGGING_CATEGORY(reportLog, "quillet.report")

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

// ---- pooled texts and byte keys ----

quint32 TextPool::add(const QString &text) {
    const auto found = m_ids.constFind(text);
    if (found != m_ids.constEnd()) return *found;
    const quint32 id = quint32(m_texts.size());
    m_texts.append(text);
    m_ids.insert(text, id);
    return id;
}

quint32 TextPool::addUtf8(std::string_view utf8) {
    return add(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

quint64 ByteIndex::hash(std::string_view key) {
    quint64 h = 1469598103934665603ULL;  // FNV-1a
    for (const char c : key) h = (h ^ quint8(c)) * 1099511628211ULL;
    return h ^ (h >> 29);
}

int ByteIndex::find(std::string_view key) const {
    if (m_slots.empty()) return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash(key) & mask;; at = (at + 1) & mask) {
        const qint32 number = m_slots[at];
        if (number < 0) return -1;
        if (this->key(number) == key) return number;
    }
}

void ByteIndex::grow() {
    std::vector<qint32> table(qMax<size_t>(16, m_slots.size() * 2), -1);
    const size_t mask = table.size() - 1;
    for (int number = 0; number < size(); ++number) {
        size_t at = hash(key(number)) & mask;
        while (table[at] >= 0) at = (at + 1) & mask;
        table[at] = number;
    }
    m_slots = std::move(table);
}

int ByteIndex::insert(std::string_view key) {
    const int found = find(key);
    if (found >= 0) return found;
    if ((m_keys.size() + 1) * 2 > m_slots.size()) grow();
    const int number = size();
    m_keys.emplace_back(quint32(m_arena.size()), quint32(key.size()));
    m_arena.append(key.data(), key.size());
    const size_t mask = m_slots.size() - 1;
    size_t at = hash(key) & mask;
    while (m_slots[at] >= 0) at = (at + 1) & mask;
    m_slots[at] = number;
    return number;
}

// ---- where the cells are ----

// Past this, a table with a place for every employee and subject costs more than it saves.
size_t CellIndex::largestTable = 16 * 1024 * 1024;

namespace {
constexpr qint32 kFree = -2;  // a place of the hash table that no cell has taken
}  // namespace

void CellIndex::reset(int employees) {
    m_employees = employees;
    m_stride = 16;
    m_rows.assign(size_t(employees) * m_stride, -1);
    m_slots.clear();
    m_used = 0;
    if (m_rows.size() > largestTable) toHash();
}

void CellIndex::widen(int key) {
    size_t stride = m_stride;
    while (size_t(key) >= stride) stride *= 2;
    if (size_t(m_employees) * stride > largestTable) {
        toHash();
        return;
    }
    std::vector<qint32> rows(size_t(m_employees) * stride, -1);
    for (size_t e = 0; e < size_t(m_employees); ++e)
        std::copy_n(m_rows.begin() + e * m_stride, m_stride, rows.begin() + e * stride);
    m_rows = std::move(rows);
    m_stride = stride;
}

void CellIndex::toHash() {
    std::vector<qint32> rows = std::move(m_rows);
    const size_t stride = m_stride;
    m_rows.clear();
    m_stride = 0;
    m_slots.assign(1024, {0, kFree});
    m_used = 0;
    for (size_t e = 0; e < size_t(m_employees); ++e)
        for (size_t k = 0; k < stride; ++k)
            if (rows[e * stride + k] >= 0) at(int(e), int(k)) = rows[e * stride + k];
}

qint32 &CellIndex::at(int employee, int key) {
    if (m_stride) {
        if (size_t(key) >= m_stride) widen(key);
        if (m_stride) return m_rows[size_t(employee) * m_stride + size_t(key)];
    }
    if ((m_used + 1) * 4 > m_slots.size() * 3) {
        std::vector<std::pair<quint64, qint32>> table(m_slots.size() * 2, {0, kFree});
        const size_t mask = table.size() - 1;
        for (const auto &slot : m_slots) {
            if (slot.second == kFree) continue;
            size_t at = place(slot.first, mask);
            while (table[at].second != kFree) at = (at + 1) & mask;
            table[at] = slot;
        }
        m_slots = std::move(table);
    }
    const quint64 cellKey = (quint64(quint32(employee)) << 32) | quint32(key);
    const size_t mask = m_slots.size() - 1;
    size_t at = place(cellKey, mask);
    while (m_slots[at].second != kFree && m_slots[at].first != cellKey) at = (at + 1) & mask;
    if (m_slots[at].second == kFree) {
        m_slots[at] = {cellKey, -1};  // taken, empty until set
        ++m_used;
    }
    return m_slots[at].second;
}

qint32 CellIndex::find(int employee, int key) const {
    if (employee < 0 || key < 0 || employee >= m_employees) return -1;
    if (m_stride)
        return size_t(key) < m_stride ? m_rows[size_t(employee) * m_stride + size_t(key)] : -1;
    if (m_slots.empty()) return -1;
    const quint64 cellKey = (quint64(quint32(employee)) << 32) | quint32(key);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = place(cellKey, mask);; at = (at + 1) & mask) {
        const auto &slot = m_slots[at];
        if (slot.second == kFree) return -1;
        if (slot.first == cellKey) return slot.second;
    }
}

// ---- every row of the employees read once ----

namespace {

constexpr qint64 kEngineDayOfZeroDate = 15018;  // 30/12/1899 counted from 17/11/1858
constexpr qint64 kTicksPerDay = 864000000;
constexpr int kWin1252 = 53;  // the engine's numbers of the character sets
constexpr int kUtf8 = 4;
constexpr int kAscii = 2;

// The database compares text padded with blanks: trailing blanks never tell two values apart.
std::string_view withoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

qint64 ticksOf(const std::optional<EngineTimestamp> &when) {
    if (!when) return kNoTicks;
    return (qint64(when->date) - kEngineDayOfZeroDate) * kTicksPerDay + qint64(when->time);
}

// The order of the database's "order by" on text of a character set whose collation is the
// order of its codes, trailing blanks set aside: bytes compared, a text before the longer ones
// it begins.
bool storedOrderLess(std::string_view a, std::string_view b) {
    const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return order != 0 ? order < 0 : a.size() < b.size();
}

// The character set TRAINING.ASUBJECT is stored in (the training texts share it), and the
// longest value in bytes of each text column the report reads.
struct TextColumns {
    int id = -1;
    QString name;
    QHash<QString, int> bytes;
    int bytesOf(const char *column) const {
        return bytes.value(QString::fromLatin1(column), 32765);
    }
};
TextColumns trainingTextColumns() {
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral(
        "select trim(r.rdb$field_name), f.rdb$field_length, f.rdb$character_set_id, "
        "trim(c.rdb$character_set_name) from rdb$relation_fields r join rdb$fields f on "
        "f.rdb$field_name = r.rdb$field_source left join rdb$character_sets c on "
        "c.rdb$character_set_id = f.rdb$character_set_id where r.rdb$relation_name = :table"));
    query.bind(QStringLiteral(":table"), QStringLiteral("TRAINING"));
    query.exec();
    TextColumns columns;
    while (query.next()) {
        const QString name = query.value(0).toString();
        columns.bytes.insert(name, query.value(1).toInt());
        if (name == QLatin1String("ASUBJECT"))
            columns.id = query.value(2).toInt(), columns.name = query.value(3).toString();
    }
    // A name goes into the statement: only a plain one.
    if (columns.name.isEmpty() || !isPlainIdentifier(columns.name))
        columns.id = kWin1252, columns.name = QStringLiteral("WIN1252");
    return columns;
}

}  // namespace

bool onePassReadsTraining() {
    // The pass compares the texts as stored, folded by the database once each: right for
    // WIN1252 and UTF8 (and plain ASCII) in their default collation. Another character set or a
    // collation of the column's own folds or orders otherwise.
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral(
        "select f.rdb$character_set_id, coalesce(r.rdb$collation_id, f.rdb$collation_id, 0) "
        "from rdb$relation_fields r join rdb$fields f on f.rdb$field_name = r.rdb$field_source "
        "where r.rdb$relation_name = :table and trim(r.rdb$field_name) in ('STAFFNO', "
        "'ASUBJECT', 'ACOURSETYPE', 'ASSESSMENT')"));
    query.bind(QStringLiteral(":table"), QStringLiteral("TRAINING"));
    query.exec();
    int columns = 0;
    std::optional<int> databaseSet;  // what a column without a set of its own has
    const auto setOfDatabase = [&] {
        if (!databaseSet) {
            SqlQuery database(gsConnection);
            database.exec(QStringLiteral(
                "select c.rdb$character_set_id from rdb$database d join rdb$character_sets c "
                "on c.rdb$character_set_name = d.rdb$character_set_name"));
            databaseSet = database.next() ? database.value(0).toInt() : -1;
        }
        return *databaseSet;
    };
    while (query.next()) {
        ++columns;
        const int set = query.value(0).isNull() ? setOfDatabase() : query.value(0).toInt();
        if ((set != kWin1252 && set != kUtf8 && set != kAscii) || query.value(1).toInt() != 0)
            return false;
    }
    return columns == 4;
}

OnePassLookup::OnePassLookup() = default;

OnePassLookup::~OnePassLookup() {
    m_askedFold.reset();
    m_transaction.reset();  // read only: rolled back
}

void OnePassLookup::setEmployees(const QStringList &staffNumbers) {
    m_staffNumbers = staffNumbers;
    m_employeesGiven = true;
}

std::string OnePassLookup::keyBytes(const QString &text) const {
    const QByteArray bytes = m_singleByte ? cp1252::encode(text) : text.toUtf8();
    return std::string(withoutTrailingBlanks(std::string_view(bytes.data(), size_t(bytes.size()))));
}

void OnePassLookup::begin() {
    if (m_read) return;
    read();
    m_read = true;
}

// One read of TRAINING: the distinct texts it has met, each decided once, and the cells it
// keeps in the lookup.
class OnePassLookup::Pass {
public:
    Pass(OnePassLookup &lookup, DirectTransaction &transaction, const TextColumns &set)
        : m_lookup(lookup), m_fold(transaction) {
        const int longest = qMax(set.bytesOf("ASUBJECT"), set.bytesOf("ASSESSMENT"));
        m_fold.prepare(QStringLiteral("select cast(Upper(cast(? as varchar(%2) character set %1)) "
                                      "as varchar(%3) character set octets) from rdb$database")
                           .arg(set.name)
                           .arg(longest)
                           .arg(longest * 4));
    }

    void take(const DirectQuery &row);
    // The distinct subjects met, in the order the database sorts them.
    QStringList subjects() const;

private:
    QString decode(std::string_view bytes) const { return m_lookup.decode(bytes); }
    std::string folded(std::string_view bytes);
    int employeeOf(std::string_view staff);
    int subjectKeyOf(std::string_view subjectBytes);
    quint8 assessmentOf(const DirectQuery &row);
    quint32 pooled(std::string_view bytes);
    void keep(int employee, int subjectKey, const DirectQuery &row);

    OnePassLookup &m_lookup;
    DirectQuery m_fold;
    ByteIndex m_rawTexts;             // the stored texts of winning rows
    std::vector<quint32> m_pooledAs;  // their numbers in the lookup's texts
    // Each distinct subject (without trailing blanks): as first read, and its folded key.
    struct Subject {
        std::string firstForm;
        int key;
    };
    ByteIndex m_subjectTexts;
    std::vector<Subject> m_subjects;
    // Each distinct assessment: 1 "YES", 2 "NO", 0 else, letter case aside.
    ByteIndex m_assessmentTexts;
    std::vector<quint8> m_assessments;
    bool m_nullSubject = false;
    std::string m_lastStaff;
    int m_lastEmployee = -1;
};

std::string OnePassLookup::Pass::folded(std::string_view bytes) {
    m_fold.bindText(0, decode(bytes));
    m_fold.exec();
    std::string upper;
    if (m_fold.next()) upper = std::string(withoutTrailingBlanks(m_fold.bytes(0)));
    while (m_fold.next()) {
    }
    return upper;
}

int OnePassLookup::Pass::employeeOf(std::string_view staff) {
    // The rows come in no order, but often several of one employee in a row.
    if (m_lastEmployee < 0 || staff != m_lastStaff) {
        m_lastEmployee = m_lookup.m_employees.find(staff);
        m_lastStaff.assign(staff.data(), staff.size());
    }
    return m_lastEmployee;
}

int OnePassLookup::Pass::subjectKeyOf(std::string_view subjectBytes) {
    const std::string_view subjectText = withoutTrailingBlanks(subjectBytes);
    int number = m_subjectTexts.find(subjectText);
    if (number < 0) {
        number = m_subjectTexts.insert(subjectText);
        m_subjects.push_back(
            {std::string(subjectBytes), m_lookup.m_subjectKeys.insert(folded(subjectText))});
    }
    return m_subjects[size_t(number)].key;
}

quint8 OnePassLookup::Pass::assessmentOf(const DirectQuery &row) {
    if (row.isNull(5)) return 0;
    const std::string_view text = withoutTrailingBlanks(row.bytes(5));
    int number = m_assessmentTexts.find(text);
    if (number < 0) {
        number = m_assessmentTexts.insert(text);
        const std::string upper = folded(text);
        m_assessments.push_back(upper == "YES" ? 1 : upper == "NO" ? 2 : 0);
    }
    return m_assessments[size_t(number)];
}

quint32 OnePassLookup::Pass::pooled(std::string_view bytes) {
    const int number = m_rawTexts.insert(bytes);
    if (size_t(number) == m_pooledAs.size())
        m_pooledAs.push_back(m_lookup.m_texts.add(decode(bytes)));
    return m_pooledAs[size_t(number)];
}

void OnePassLookup::Pass::take(const DirectQuery &row) {
    const int employee = employeeOf(withoutTrailingBlanks(row.bytes(0)));
    if (employee < 0) return;
    if (row.isNull(1)) {  // no subject: a value of the list, equal to none
        m_nullSubject = true;
        return;
    }
    const std::string_view subjectBytes = row.bytes(1);
    const int subjectKey = subjectKeyOf(subjectBytes);
    // Counted: passed ("YES"), or ended further training ("NO") or held elsewhere
    // ("External", as written) and not archived.
    const quint8 assessment = assessmentOf(row);
    const bool external = !row.isNull(4) && withoutTrailingBlanks(row.bytes(4)) == "External";
    // Archived ("A " before the subject) as this row stores it: an archived empty subject
    // is "A ", which the subject's text without its trailing blanks no longer shows.
    const bool archived = subjectBytes.substr(0, 2) == "A ";
    if (assessment != 1 && !((assessment == 2 || external) && !archived)) return;
    keep(employee, subjectKey, row);
}

void OnePassLookup::Pass::keep(int employee, int subjectKey, const DirectQuery &row) {
    CellTraining training;
    training.date = ticksOf(row.timestamp(2));
    training.expiry = ticksOf(row.timestamp(3));
    training.key = qint32(row.int64(6));
    qint32 &place = m_lookup.m_cellIndex.at(employee, subjectKey);
    CellTraining *kept = nullptr;
    if (place < 0) {
        place = qint32(m_lookup.m_cells.size());
        m_lookup.m_cells.push_back(training);
        kept = &m_lookup.m_cells.back();
    } else {
        CellTraining &current = m_lookup.m_cells[size_t(place)];
        if (!training.isLaterThan(current)) return;
        current = training;
        kept = &current;
    }
    kept->subject = pooled(row.bytes(1));
    kept->stage = pooled(row.bytes(4));
    kept->further = pooled(row.bytes(5));
}

QStringList OnePassLookup::Pass::subjects() const {
    std::vector<int> order(m_subjects.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return storedOrderLess(m_subjectTexts.key(a), m_subjectTexts.key(b));
    });
    QStringList subjects;
    if (m_nullSubject) subjects.append(QString());  // the database puts it first
    for (const int at : order) subjects.append(decode(m_subjects[size_t(at)].firstForm));
    return subjects;
}

QString OnePassLookup::decode(std::string_view bytes) const {
    return m_singleByte ? cp1252::decode(QByteArray(bytes.data(), qsizetype(bytes.size())))
                        : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

void OnePassLookup::read() {
    if (!m_employeesGiven) {
        SqlQuery query(gsConnection);
        query.prepare(currentStaffNumbers());
        bindCurrent(query);
        query.exec();
        while (query.next()) m_staffNumbers.append(query.value(0).toString());
    }
    const TextColumns set = trainingTextColumns();
    m_singleByte = set.id == kWin1252;
    m_employees = ByteIndex();
    for (const QString &staffNo : m_staffNumbers) m_employees.insert(keyBytes(staffNo));
    // Texts travel as the bytes they are stored as (for a single-byte set a quarter of the
    // message UTF-8 takes, and no conversion on either side), and the engine evaluates nothing
    // per row: what depends on a text's letter case (the subject folded, an assessment of
    // "Yes") is asked of it once per distinct text, as it folds the column.
    m_transaction = std::make_unique<DirectTransaction>(gsConnection);
    Pass pass(*this, *m_transaction, set);
    // Each as long as its column may be, in bytes, so that no row copies more than that.
    const auto raw = [&set](const char *column) {
        return QStringLiteral("cast(%1 as varchar(%2) character set octets)")
            .arg(QLatin1String(column))
            .arg(set.bytesOf(column));
    };
    // Every row: the subjects of trainings that do not count belong in the subject list too.
    DirectQuery query(*m_transaction);
    query.prepare(QStringLiteral("select %1, %2, DDATE, EXPIRYDATE, %3, %4, IKEY from TRAINING")
                      .arg(raw("STAFFNO"), raw("ASUBJECT"), raw("ACOURSETYPE"), raw("ASSESSMENT")));
    query.exec();
    m_cellIndex.reset(m_employees.size());
    while (query.next()) {
        if ((++m_rowsRead & 0x3FFF) == 0 && m_tick) m_tick();
        pass.take(query);
    }
    m_subjects = pass.subjects();
}

int OnePassLookup::employee(const QString &staffNo) const {
    return m_employees.find(keyBytes(staffNo));
}

int OnePassLookup::subjectKey(const QString &subject) {
    const auto found = m_subjectKeyOfText.constFind(subject);
    if (found != m_subjectKeyOfText.constEnd()) return *found;
    // Folded as one query per cell folds the subject it is given, then compared with the
    // stored subjects as folded by the database.
    int key = -1;
    if (subject.size() <= kLongestBoundText && m_transaction && m_transaction->isActive()) {
        if (!m_askedFold) {
            m_askedFold = std::make_unique<DirectQuery>(*m_transaction);
            m_askedFold->prepare(QStringLiteral("select Upper(cast(? as varchar(%1))) from "
                                                "rdb$database")
                                     .arg(kLongestBoundText));
        }
        m_askedFold->bindText(0, subject);
        m_askedFold->exec();
        if (m_askedFold->next()) {
            const QString folded = m_askedFold->text(0);
            if (!m_singleByte || cp1252::canEncode(folded))
                key = m_subjectKeys.find(keyBytes(folded));
        }
        // Read to its end, which closes the cursor and ends its wait limit: a watch left armed
        // would cancel whatever runs next on the connection once the limit passed.
        while (m_askedFold->next()) {
        }
    }
    m_subjectKeyOfText.insert(subject, key);
    return key;
}

qint64 OnePassLookup::cellIndex(int employee, int subjectKey) const {
    return m_cellIndex.find(employee, subjectKey);
}

const CellTraining *OnePassLookup::cell(int employee, int subjectKey) const {
    const qint64 index = cellIndex(employee, subjectKey);
    return index < 0 || size_t(index) >= m_cells.size() ? nullptr : &m_cells[size_t(index)];
}

std::optional<QualifyingTraining> OnePassLookup::latest(const QString &staffNo,
                                                        const QString &subject) {
    begin();
    const CellTraining *training = cell(employee(staffNo), subjectKey(subject));
    if (!training) return std::nullopt;
    return QualifyingTraining{m_texts.text(training->subject), storedTimeOfTicks(training->date),
                              storedTimeOfTicks(training->expiry), m_texts.text(training->stage),
                              m_texts.text(training->further)};
}

// ---- the subject list kept for the next window ----

namespace {

constexpr char kSubjectTable[] = "QUILLET_REPORTSUBJECTS";

// The class and the view restriction, as one key.
QString subjectScope() {
    QStringList parts = {gsCurrentClass.toUpper(), gsRestrictClause};
    parts += gslRestrictValues;
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QChar(0x1f)).toUtf8(), QCryptographicHash::Sha1)
            .toHex());
}

}  // namespace

std::optional<QStringList> keptSubjects();

std::optional<QStringList> rememberedSubjects() {
    try {
        return keptSubjects();
    } catch (const QuilletError &) {
        // The kept list is a shortcut: the trainings themselves give the subjects.
        return std::nullopt;
    }
}

std::optional<QStringList> keptSubjects() {
    if (!tableExists(gsConnection, QString::fromLatin1(kSubjectTable))) return std::nullopt;
    SqlQuery query(gsConnection);
    query.prepare(QStringLiteral("select POS, ASUBJECT from %1 where SCOPE = :scope order by POS")
                      .arg(QLatin1String(kSubjectTable)));
    query.bind(QStringLiteral(":scope"), subjectScope());
    query.exec();
    bool kept = false;
    QStringList subjects;
    while (query.next()) {
        if (query.value(0).toInt() < 0)
            kept = true;  // the mark of a kept list, which may be empty
        else
            subjects.append(query.value(1).toString());
    }
    if (!kept) return std::nullopt;
    return subjects;
}

void rememberSubjects(const QStringList &subjects) {
    try {
        if (rememberedSubjects() == subjects) return;
        ensureOwnTable(gsConnection, QString::fromLatin1(kSubjectTable),
                       QStringLiteral("create table %1 (SCOPE char(40) not null, POS integer not "
                                      "null, ASUBJECT varchar(100))")
                           .arg(QLatin1String(kSubjectTable)));
        QSqlDatabase db = openConnection(gsConnection);
        beginTransaction(db, gsConnection);
        try {
            const QString scope = subjectScope();
            SqlQuery clear(gsConnection);
            clear.prepare(QStringLiteral("delete from %1 where SCOPE = :scope")
                              .arg(QLatin1String(kSubjectTable)));
            clear.bind(QStringLiteral(":scope"), scope);
            clear.exec();
            SqlQuery insert(gsConnection);
            insert.prepare(
                QStringLiteral("insert into %1 (SCOPE, POS, ASUBJECT) values (:scope, :pos, "
                               ":subject)")
                    .arg(QLatin1String(kSubjectTable)));
            for (int pos = -1; pos < subjects.size(); ++pos) {
                insert.bind(QStringLiteral(":scope"), scope);
                insert.bind(QStringLiteral(":pos"), pos);
                insert.bind(QStringLiteral(":subject"),
                            pos < 0 ? QVariant() : QVariant(subjects[pos]));
                insert.exec();
            }
            commitTransaction(db, gsConnection);
        } catch (...) {
            rollbackTransaction(db);
            throw;
        }
    } catch (const DbError &error) {
        // The next window then reads the subjects from the trainings, as before any run.
        qCWarning(reportLog, "The report's subjects could not be kept: %s",
                  qPrintable(error.message()));
    }
}
