#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the training matrix reads from the working database (connection gsConnection): current
// employees (class gsCurrentClass, within the user's view restriction) and their trainings. The
// employees themselves come from listCurrentEmployees (data/employeequeries.h).

// Subjects of the trainings of current employees, distinct, in order.
QStringList currentSubjects();
// Values of the master column sectorColumn among current employees, distinct, in order.
QStringList currentSectors(const QString &sectorColumn);

// A stored DATE as the database holds it: wall-clock milliseconds since 30/12/1899 00:00,
// negative before. No time zone applies, so none shifts a value or drops one that falls in a
// daylight-saving gap. Empty when the column is null.
using StoredTime = std::optional<qint64>;

// The training a matrix cell shows.
struct QualifyingTraining {
    QString subject;    // ASUBJECT as stored
    StoredTime date;    // DDATE
    StoredTime expiry;  // EXPIRYDATE
    QString stage;      // ACOURSETYPE
    QString further;    // ASSESSMENT
};

// The latest qualifying training of one employee in one subject: among the rows of the staff
// number whose ASUBJECT equals the subject without regard to letter case and that were passed
// (ASSESSMENT "YES"), ended further training (ASSESSMENT "NO", both without regard to case) or
// were held elsewhere (ACOURSETYPE "External"), the one with the latest DDATE; on the same DDATE
// the higher IKEY.
class DirectQuery;
class DirectTransaction;

class TrainingLookup {
public:
    virtual ~TrainingLookup() = default;
    // Starts reading ahead, for a lookup that reads at once, while the caller goes on.
    virtual void begin() {}
    virtual std::optional<QualifyingTraining> latest(const QString &staffNo,
                                                     const QString &subject) = 0;
};

// One single-row query per employee and subject.
class QueryPerCellLookup final : public TrainingLookup {
public:
    QueryPerCellLookup();
    ~QueryPerCellLookup() override;
    std::optional<QualifyingTraining> latest(const QString &staffNo,
                                             const QString &subject) override;

private:
    struct Statement;
    std::unique_ptr<Statement> m_statement;
};

// Texts kept once each and known by number: the few distinct subjects, stages and assessments
// of many cells.
class TextPool {
public:
    quint32 add(const QString &text);
    quint32 addUtf8(std::string_view utf8);
    const QString &text(quint32 id) const { return m_texts[int(id)]; }
    int size() const { return int(m_texts.size()); }

private:
    QStringList m_texts;
    QHash<QString, quint32> m_ids;
};

// A wall-clock time kept to the engine's own precision: ten-thousandths of a second since
// 30/12/1899 00:00; kNoTicks when the column is null.
inline constexpr qint64 kNoTicks = std::numeric_limits<qint64>::min();
inline StoredTime storedTimeOfTicks(qint64 ticks) {
    if (ticks == kNoTicks) return std::nullopt;
    return ticks >= 0 ? ticks / 10 : -((-ticks + 9) / 10);  // whole milliseconds, rounded down
}

// The training a matrix cell shows, compact: one per filled cell of a report.
struct CellTraining {
    qint64 date = kNoTicks;    // DDATE
    qint64 expiry = kNoTicks;  // EXPIRYDATE
    qint32 key = 0;            // IKEY, which decides between trainings of one date
    quint32 subject = 0;       // ASUBJECT as stored, in the report's TextPool
    quint32 stage = 0;         // ACOURSETYPE
    quint32 further = 0;       // ASSESSMENT

    // Whether this training comes before `other` in the order of one query per cell
    // (DDATE descending with a missing date last, then IKEY descending).
    bool isLaterThan(const CellTraining &other) const {
        if (date == kNoTicks) return other.date == kNoTicks && key > other.key;
        if (other.date == kNoTicks || date != other.date) return date > other.date;
        return key > other.key;
    }
};

// The distinct numbers of byte strings, without a copy of the bytes for a look-up.
class ByteIndex {
public:
    int find(std::string_view key) const;
    int insert(std::string_view key);  // the number of key, a new one if it was not there
    int size() const { return int(m_keys.size()); }
    std::string_view key(int number) const {
        return {m_arena.data() + m_keys[size_t(number)].first, m_keys[size_t(number)].second};
    }

private:
    static quint64 hash(std::string_view key);
    void grow();
    std::string m_arena;
    std::vector<std::pair<quint32, quint32>> m_keys;  // offset and length in the arena
    std::vector<qint32> m_slots;                      // key numbers; -1 free
};

// Where the cell of an employee and a subject key is kept: a table of a row per employee while
// that stays small (the subjects are few), else a hash table of the filled cells.
class CellIndex {
public:
    void reset(int employees);
    // The cell number of that employee and key, to be set when it is -1 (empty).
    qint32 &at(int employee, int key);
    qint32 find(int employee, int key) const;  // -1 when empty
    // The most places the table may have before the hash table takes over (tests lower it).
    static size_t largestTable;

private:
    static size_t place(quint64 key, size_t mask) {
        return size_t((key * 0x9E3779B97F4A7C15ULL) >> 20) & mask;
    }
    void widen(int key);
    void toHash();
    int m_employees = 0;
    size_t m_stride = 0;         // keys per employee row of the table; 0 once hashed
    std::vector<qint32> m_rows;  // employees x stride
    std::vector<std::pair<quint64, qint32>> m_slots;  // (employee << 32 | key) -> cell
    size_t m_used = 0;
};

// Every training row of the given employees read once, through the Firebird client itself:
// the latest qualifying training of each employee and subject decided while reading, by the
// same rule as one query per cell, and the distinct subjects of all their trainings gathered
// in the same pass. Letter case is folded by the database (its Upper of ASUBJECT); trailing
// blanks never tell two staff numbers or subjects apart.
class OnePassLookup final : public TrainingLookup {
public:
    OnePassLookup();
    ~OnePassLookup() override;

    // Whose trainings count (the current employees within the view restriction), by staff
    // number; until given, those the database lists as such when the read begins.
    void setEmployees(const QStringList &staffNumbers);
    // Called now and then during the read, so that the screen can be served.
    void setTick(std::function<void()> tick) { m_tick = std::move(tick); }

    // Reads, once.
    void begin() override;
    std::optional<QualifyingTraining> latest(const QString &staffNo,
                                             const QString &subject) override;

    // The compact answers, after begin(): an employee's number (-1 for none of them), a
    // subject's number (-1 when no training of theirs has it), the cell of both (null when
    // empty).
    int employee(const QString &staffNo) const;
    int subjectKey(const QString &subject);
    const CellTraining *cell(int employee, int subjectKey) const;
    // The same as a number among the cells; -1 when empty. Numbers stay valid after the cells
    // are taken over by the report.
    qint64 cellIndex(int employee, int subjectKey) const;
    std::deque<CellTraining> takeCells() { return std::move(m_cells); }
    // The distinct ASUBJECT values of the employees' trainings in the database's order, as
    // one query with "distinct" and "order by" gives them.
    const QStringList &subjects() const { return m_subjects; }
    // The texts the cells' numbers refer to; taken over by the report.
    TextPool &texts() { return m_texts; }
    qint64 rowsRead() const { return m_rowsRead; }

private:
    class Pass;
    void read();
    QString decode(std::string_view bytes) const;
    // The read's transaction stays open for the subjects asked afterwards.
    std::unique_ptr<DirectTransaction> m_transaction;
    std::unique_ptr<DirectQuery> m_askedFold;
    // A text as the read's bytes give it: stored bytes of a single-byte set, else UTF-8;
    // without trailing blanks.
    std::string keyBytes(const QString &text) const;
    bool m_read = false;
    bool m_singleByte = true;
    QStringList m_staffNumbers;
    std::function<void()> m_tick;
    ByteIndex m_employees;  // staff numbers without trailing blanks
    bool m_employeesGiven = false;
    ByteIndex m_subjectKeys;                 // Upper(ASUBJECT) without trailing blanks
    QHash<QString, int> m_subjectKeyOfText;  // a subject as asked -> its number, or -1
    std::deque<CellTraining> m_cells;        // in blocks: no copy as it grows
    CellIndex m_cellIndex;
    QStringList m_subjects;
    TextPool m_texts;
    qint64 m_rowsRead = 0;
};

// The subject list the Report window shows before a run, without reading TRAINING: what the
// last run in the same scope (class and view restriction) gathered, kept in a table of the
// program's own in the working database. Empty when no run has kept one.
std::optional<QStringList> rememberedSubjects();
// Whether the one pass reads this working database's TRAINING as one query per cell would:
// its text columns in WIN1252, UTF8 or ASCII with their default collation. Otherwise the
// report asks one query per cell.
bool onePassReadsTraining();
// Keeps the subjects of a run for the next window; a failure to keep them is only logged.
void rememberSubjects(const QStringList &subjects);
