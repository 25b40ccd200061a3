#include "data/tablecopy.h"

#include <QByteArray>
#include <QDate>
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/progresssink.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/directreader.h"
#include "data/sqlrun.h"
#include "data/trainingwriter.h"

namespace centralsync {
namespace {

using namespace fieldtype;

// Differing rows are kept in memory until every central row has been read (a working row that
// differs must go before its replacement comes in); past this many bytes of them the caller's
// copy of every row is cheaper anyway.
constexpr size_t kMostHeldBytes = size_t(128) << 20;

// How a value travels in a held row: a tag, then its bytes.
enum Tag : char { Null = 0, Text = 1, Whole = 2, Scaled = 3, Real = 4, Stamp = 5 };

bool carried(const CarriedColumn &column) {
    switch (column.type) {
        case kSmallint:
        case kInteger:
        case kBigint:
        case kFloat:
        case kDouble:
        case kDate:
        case kTime:
        case kTimestamp:
        case kChar:
        case kVarchar:
            return true;
        default:
            return false;
    }
}

template <typename T>
void put(std::string &out, const T &value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// WIN1252 text as the engine turns it into UTF-8: ASCII as it is, the rest by this table from
// 0x80 on (the five bytes the code page leaves free as the C1 controls of their number).
constexpr int kCharsetWin1252 = 53;
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendWin1252AsUtf8(std::string_view bytes, std::string &out) {
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
            continue;
        }
        const char16_t u = b < 0xA0 ? kWin1252High[b - 0x80] : char16_t(b);
        if (u < 0x800) {
            out.push_back(char(0xC0 | (u >> 6)));
        } else {
            out.push_back(char(0xE0 | (u >> 12)));
            out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
        }
        out.push_back(char(0x80 | (u & 0x3F)));
    }
}

// The exact values of the current row from column `first` on, one after another. Text of the
// columns marked in `fromWin1252` arrives as stored in WIN1252 and is held as its UTF-8.
void encodeRow(const DirectQuery &rows, int first, const QList<CarriedColumn> &both,
               std::string &out, const std::vector<bool> *fromWin1252 = nullptr) {
    out.clear();
    for (int i = 0; i < both.size(); ++i) {
        const int c = first + i;
        if (rows.isNull(c)) {
            out.push_back(Null);
            continue;
        }
        switch (both[i].type) {
            case kChar:
            case kVarchar: {
                std::string_view bytes = rows.bytes(c);
                // A CHAR value's padding is no part of it, and its length depends on how the
                // text is sent (as stored, or as UTF-8 of up to four bytes a character).
                if (both[i].type == kChar)
                    while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
                out.push_back(Text);
                if (fromWin1252 && (*fromWin1252)[size_t(i)]) {
                    const size_t at = out.size();
                    put(out, quint32(0));
                    appendWin1252AsUtf8(bytes, out);
                    const quint32 length = quint32(out.size() - at - sizeof(quint32));
                    std::memcpy(out.data() + at, &length, sizeof length);
                    break;
                }
                put(out, quint32(bytes.size()));
                out.append(bytes.data(), bytes.size());
                break;
            }
            case kFloat:
            case kDouble:
                out.push_back(Real);
                put(out, rows.real(c));
                break;
            case kDate:
            case kTime:
            case kTimestamp: {
                const EngineTimestamp stamp = rows.timestamp(c).value_or(EngineTimestamp());
                out.push_back(Stamp);
                put(out, stamp.date);
                put(out, stamp.time);
                break;
            }
            default:
                out.push_back(rows.scale(c) == 0 ? Whole : Scaled);
                put(out, rows.int64(c));
                put(out, qint8(rows.scale(c)));
                break;
        }
    }
}

// A 128-bit print of a held row: two independent 64-bit multiply-rotate hashes. Rows of a
// table compared by their prints are told apart unless two different rows share all 128 bits.
struct Print {
    quint64 a = 0, b = 0;
    bool operator==(const Print &o) const { return a == o.a && b == o.b; }
};

inline quint64 rotl(quint64 x, int r) {
    return (x << r) | (x >> (64 - r));
}
inline quint64 finish(quint64 h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

Print printOf(const std::string &row) {
    quint64 a = 0x9E3779B97F4A7C15ULL ^ row.size(), b = 0xC2B2AE3D27D4EB4FULL + row.size();
    const char *p = row.data();
    size_t n = row.size();
    while (n >= 8) {
        quint64 v;
        std::memcpy(&v, p, 8);
        a = rotl(a ^ (v * 0x87c37b91114253d5ULL), 31) * 0x4cf5ad432745937fULL;
        b = rotl(b + (v * 0x52dce729ULL), 27) * 0x38495ab5ULL + a;
        p += 8;
        n -= 8;
    }
    quint64 v = 0;
    std::memcpy(&v, p, n);
    a = rotl(a ^ (v * 0x87c37b91114253d5ULL), 31) * 0x4cf5ad432745937fULL;
    b = rotl(b + (v * 0x52dce729ULL), 27) * 0x38495ab5ULL + a;
    return {finish(a + b), finish(b ^ rotl(a, 17))};
}

template <typename T>
T take(const char *&at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

QString stampText(const EngineTimestamp &stamp, int type) {
    const QString whole = stamp.engineText();
    if (type == kDate) return whole.left(10);
    if (type == kTime) return whole.mid(11);
    return whole;
}

// Binds a held row to an insert through `write` expressions of the columns (exactvalues.h).
void bindRow(SqlQuery &insert, const QList<CarriedColumn> &both, const char *at,
             int firstParameter = 0) {
    for (int i = 0; i < both.size(); ++i) {
        const CarriedColumn &column = both[i];
        const char tag = *at++;
        QVariant value;
        switch (tag) {
            case Text: {
                const quint32 length = take<quint32>(at);
                const QByteArray bytes(at, qsizetype(length));
                at += length;
                // Text of the character sets NONE and OCTETS travels as its bytes, the rest as
                // the UTF-8 the connection gives.
                value = column.charset == kCharsetNone || column.charset == kCharsetOctets
                            ? QVariant(bytes)
                            : QVariant(QString::fromUtf8(bytes));
                break;
            }
            case Real:
                value = take<double>(at);
                break;
            case Stamp: {
                EngineTimestamp stamp;
                stamp.date = take<qint32>(at);
                stamp.time = take<quint32>(at);
                value = stampText(stamp, column.type);
                break;
            }
            case Whole:
                value = take<qint64>(at);
                at += 1;
                break;
            case Scaled: {
                double v = double(take<qint64>(at));
                for (int s = take<qint8>(at); s < 0; ++s) v /= 10;
                value = v;
                break;
            }
            default:
                value = QVariant(QMetaType::fromType<QString>());
                break;
        }
        insert.query().bindValue(firstParameter + i, value);
    }
}

// The working rows by print: an open-addressing table of their places in `rows`.
struct WorkingRow {
    Print print;
    char dbKey[8];
    bool matched = false;
};

class WorkingRows {
public:
    void add(const Print &print, std::string_view dbKey) {
        WorkingRow row;
        row.print = print;
        std::memset(row.dbKey, 0, sizeof row.dbKey);
        std::memcpy(row.dbKey, dbKey.data(), std::min(dbKey.size(), sizeof row.dbKey));
        m_rows.push_back(row);
    }
    void index() {
        size_t places = 16;
        while (places < m_rows.size() * 2) places *= 2;
        m_slots.assign(places, kEmpty);
        m_mask = places - 1;
        for (quint32 i = 0; i < m_rows.size(); ++i) {
            size_t at = m_rows[i].print.a & m_mask;
            while (m_slots[at] != kEmpty) at = (at + 1) & m_mask;
            m_slots[at] = i;
        }
    }
    // Marks a working row of that print that is not matched yet; false when there is none.
    bool match(const Print &print, quint32 hint) {
        // Both tables are usually read in the same order: the row at the same place first.
        if (hint < m_rows.size() && !m_rows[hint].matched && m_rows[hint].print == print) {
            m_rows[hint].matched = true;
            return true;
        }
        for (size_t at = print.a & m_mask; m_slots[at] != kEmpty; at = (at + 1) & m_mask) {
            WorkingRow &row = m_rows[m_slots[at]];
            if (!row.matched && row.print == print) {
                row.matched = true;
                return true;
            }
        }
        return false;
    }
    size_t size() const { return m_rows.size(); }
    const std::vector<WorkingRow> &rows() const { return m_rows; }

private:
    static constexpr quint32 kEmpty = 0xFFFFFFFFu;
    std::vector<WorkingRow> m_rows;
    std::vector<quint32> m_slots;
    size_t m_mask = 0;
};

// How the working table's text can be read as stored and still compare with the central text
// as the connection sends it (UTF-8): text of the single-byte sets NONE, OCTETS and ASCII reads
// the same either way, WIN1252 is turned into UTF-8 here (marked per column of `both`). None
// when another character set is among them: the engine converts it then.
std::optional<std::vector<bool>> readableAsStored(const QString &table,
                                                  const QList<CarriedColumn> &both) {
    QHash<QString, int> charsets;
    for (const CarriedColumn &column : carriedColumns(gsConnection, table))
        if (column.type == kChar || column.type == kVarchar)
            charsets.insert(column.name, column.charset);
    std::vector<bool> fromWin1252(size_t(both.size()), false);
    for (int i = 0; i < both.size(); ++i) {
        const int charset = charsets.value(both[i].name, -1);
        if (charset < 0 || charset <= 2) continue;
        if (charset != kCharsetWin1252) return std::nullopt;
        fromWin1252[size_t(i)] = true;
    }
    return fromWin1252;
}

int placeOf(const QList<CarriedColumn> &both, const char *name) {
    for (int i = 0; i < both.size(); ++i)
        if (both[i].name == QLatin1String(name)) return i;
    return -1;
}

}  // namespace

bool carriedDirectly(const QList<CarriedColumn> &columns) {
    return std::all_of(columns.cbegin(), columns.cend(), carried);
}

void HeldRow::take(const DirectQuery &rows, int first, const QList<CarriedColumn> &columns) {
    encodeRow(rows, first, columns, m_values);
}

void HeldRow::bind(SqlQuery &statement, const QList<CarriedColumn> &columns,
                   int firstParameter) const {
    bindRow(statement, columns, m_values.data(), firstParameter);
}

std::pair<qint64, qint64> keysOfCell(qint64 cell) {
    // The engine's division rounds towards zero, so cell 0 holds the keys on both sides of 0.
    if (cell > 0) return {cell * kKeysPerCell, cell * kKeysPerCell + kKeysPerCell - 1};
    if (cell < 0) return {cell * kKeysPerCell - kKeysPerCell + 1, cell * kKeysPerCell};
    return {1 - kKeysPerCell, kKeysPerCell - 1};
}

namespace {

// The packed cells begin with this tag, then each cell's distance from the one before, its
// rows, the sum of its keys' distances from the cell's lowest key and its sum of squares, each
// a signed number in as many bytes as it needs.
constexpr qint64 kPackedTag = -kKeysPerCell;

void putNumber(QByteArray &bytes, qint64 value) {
    quint64 rest = (quint64(value) << 1) ^ quint64(value >> 63);
    while (rest >= 0x80) {
        bytes.append(char(rest | 0x80));
        rest >>= 7;
    }
    bytes.append(char(rest));
}

bool takeNumber(const char *&at, const char *end, qint64 &value) {
    quint64 bits = 0;
    for (int shift = 0; at < end && shift < 64; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(*at++);
        bits |= quint64(byte & 0x7F) << shift;
        if (byte < 0x80) {
            value = qint64(bits >> 1) ^ -qint64(bits & 1);
            return true;
        }
    }
    return false;
}

}  // namespace

QByteArray KeyCells::packed() const {
    QByteArray bytes;
    bytes.reserve(qsizetype(cells.size()) * 10 + 8);
    bytes.append(reinterpret_cast<const char *>(&kPackedTag), sizeof kPackedTag);
    // In the order of the cells, so that the same cells are kept as the same bytes.
    QList<qint64> order = cells.keys();
    std::sort(order.begin(), order.end());
    qint64 previous = 0;
    for (const qint64 at : std::as_const(order)) {
        const KeyCell &cell = cells[at];
        putNumber(bytes, at - previous);
        putNumber(bytes, cell.rows);
        putNumber(bytes, cell.sum - cell.rows * keysOfCell(at).first);
        putNumber(bytes, cell.squares);
        previous = at;
    }
    return bytes;
}

std::optional<KeyCells> KeyCells::unpacked(const QByteArray &bytes) {
    if (bytes.size() < 8) return std::nullopt;
    const char *at = bytes.constData();
    const char *const end = at + bytes.size();
    KeyCells found;
    if (take<qint64>(at) != kPackedTag) return std::nullopt;
    qint64 cell = 0;
    while (at < end) {
        qint64 step = 0, rows = 0, offset = 0, squares = 0;
        if (!takeNumber(at, end, step) || !takeNumber(at, end, rows) ||
            !takeNumber(at, end, offset) || !takeNumber(at, end, squares))
            return std::nullopt;
        cell += step;
        KeyCell &kept = found.cells[cell];
        kept.rows = rows;
        kept.sum = offset + rows * keysOfCell(cell).first;
        kept.squares = squares;
    }
    return found;
}

namespace {

// The working rows by print, as committed: the caller's transaction has not touched the table
// yet, and the rows made here it is about to delete are not read.
void readWorkingRows(const QString &table, const QList<CarriedColumn> &both, WorkingRows &working) {
    const bool trainings = table == QLatin1String("TRAINING");
    // Read as stored where its text can be compared so: the engine then converts nothing,
    // which is most of what reading the working table costs.
    const std::optional<std::vector<bool>> asStored = readableAsStored(table, both);
    DirectTransaction here(
        gsConnection, DirectTransaction::Mode::Snapshot,
        asStored ? DirectTransaction::Text::AsStored : DirectTransaction::Text::AsConnection);
    const std::vector<bool> *fromWin1252 = here.textAsStored() ? &*asStored : nullptr;
    DirectQuery rows(here);
    rows.prepare(QStringLiteral("select rdb$db_key, %1 from %2%3")
                     .arg(nameList(both), table,
                          trainings ? QStringLiteral(" where PROVIDER is null or PROVIDER <> ?")
                                    : QString()));
    if (trainings) rows.bindText(0, QString::fromLatin1(kProviderAdded));
    rows.exec();
    std::string row;
    while (rows.next()) {
        encodeRow(rows, 1, both, row, fromWin1252);
        working.add(printOf(row), rows.bytes(0));
    }
    here.commit();
}

// The central rows that differ from the working ones, one pass over the central table.
class CentralRows {
public:
    CentralRows(const QString &table, const QList<CarriedColumn> &both, CopiedByDifference &done,
                bool withCells)
        : m_table(table),
          m_both(both),
          m_done(done),
          m_keyAt(table == QLatin1String("TRAINING") ? placeOf(both, "IKEY") : -1),
          m_providerAt(table == QLatin1String("TRAINING") ? placeOf(both, "PROVIDER") : -1),
          m_insert(gsConnection) {
        if (withCells && m_keyAt >= 0) done.cells.emplace();
        m_insert.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                             .arg(table, nameList(both), writeList(both)));
    }

    // Reads every central row, matches it with a working row or keeps it to be inserted; into
    // an empty table every row goes in as it is read. False when more rows differ than are
    // kept in memory.
    bool read(DirectTransaction &there, WorkingRows &working, ProgressSink &progress) {
        const bool direct = working.size() == 0;
        std::string row;
        DirectQuery rows(there);
        rows.prepare(QStringLiteral("select %1 from %2").arg(nameList(m_both), m_table));
        rows.exec();
        while (rows.next()) {
            encodeRow(rows, 0, m_both, row);
            const quint32 place = quint32(m_done.centralRows++);
            count(rows);
            if (!working.match(printOf(row), place)) {
                ++m_done.inserted;
                if (direct) {
                    bindRow(m_insert, m_both, row.data());
                    m_insert.exec();
                } else {
                    if (m_held.size() + row.size() > kMostHeldBytes) return false;
                    m_heldAt.push_back(m_held.size());
                    m_held += row;
                }
            }
            progress.step();
        }
        there.commit();
        return true;
    }

    // The rows kept, inserted once the working rows that differ are gone.
    void insertHeld() {
        for (const size_t at : m_heldAt) {
            bindRow(m_insert, m_both, m_held.data() + at);
            m_insert.exec();
        }
    }

private:
    // The key's sum, highest and cell, and the rows marked "Added", of the current row.
    void count(const DirectQuery &rows) {
        if (m_keyAt >= 0 && !rows.isNull(m_keyAt)) {
            const qint64 key = rows.int64(m_keyAt);
            m_done.keySum += double(key);
            m_done.highest = std::max(m_done.highest, key);
            if (m_done.cells) m_done.cells->add(key);
        }
        if (m_providerAt >= 0 && !rows.isNull(m_providerAt)) {
            std::string_view provider = rows.bytes(m_providerAt);
            while (!provider.empty() && provider.back() == ' ') provider.remove_suffix(1);
            if (provider == std::string_view(kProviderAdded)) ++m_done.markedThere;
        }
    }

    const QString m_table;
    const QList<CarriedColumn> &m_both;
    CopiedByDifference &m_done;
    const int m_keyAt, m_providerAt;
    SqlQuery m_insert;
    std::string m_held;
    std::vector<size_t> m_heldAt;
};

// The working rows no central row matched, deleted by their own address: a table without a key
// of its own may hold the same row twice.
qint64 deleteUnmatched(const QString &table, const WorkingRows &working) {
    SqlQuery remove(gsConnection);
    remove.prepare(QStringLiteral("delete from %1 where rdb$db_key = cast(cast(? as blob sub_type "
                                  "0) as char(8) character set octets)")
                       .arg(table));
    qint64 deleted = 0;
    for (const WorkingRow &gone : working.rows()) {
        if (gone.matched) continue;
        remove.query().bindValue(0, QByteArray(gone.dbKey, sizeof gone.dbKey));
        remove.exec();
        ++deleted;
    }
    return deleted;
}

}  // namespace

std::optional<CopiedByDifference> copyByDifference(const QString &table, const QString &name,
                                                   const QList<CarriedColumn> &both,
                                                   ProgressSink &progress, bool withCells) {
    if (!carriedDirectly(both)) return std::nullopt;
    // Every central read sees one moment.
    DirectTransaction there(centralConnection());
    WorkingRows working;
    readWorkingRows(table, both, working);
    // The bar counts the central rows read up to the working table's count, which is theirs
    // but for what changed since: counting them first would cost a pass on the server. An
    // empty working table gets every row inserted, beside which a count costs nothing.
    qint64 expected = qint64(working.size());
    if (expected == 0) {
        DirectQuery count(there);
        count.prepare(QStringLiteral("select count(staffno) from %1").arg(table));
        count.exec();
        expected = count.next() ? count.int64(0) : 0;
    }
    progress.begin(QStringLiteral("Getting records:") + name,
                   int(std::min<qint64>(expected, INT_MAX)));
    working.index();
    CopiedByDifference done;
    CentralRows central(table, both, done, withCells);
    // A working row that differs must go before its replacement comes in.
    if (!central.read(there, working, progress)) return std::nullopt;
    done.deleted = deleteUnmatched(table, working);
    // The dialog counts the central rows read; what follows is a small part of them.
    central.insertHeld();
    return done;
}

}  // namespace centralsync
