#include "data/tablecopy.h"

#include <QByteArray>
#include <QDate>
#include <cstring>
#include <string>
#include <vector>

#include "core/progresssink.h"
#include "core/uglobal.h"
#include "data/dMain.h"
#include "data/directreader.h"
#include "data/sqlrun.h"
#include "data/trainingwriter.h"

namespace offline {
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

// The exact values of the current row from column `first` on, one after another.
void encodeRow(const DirectQuery &rows, int first, const QList<CarriedColumn> &both,
               std::string &out) {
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
                const std::string_view bytes = rows.bytes(c);
                out.push_back(Text);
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
void bindRow(SqlQuery &insert, const QList<CarriedColumn> &both, const char *at) {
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
        insert.query().bindValue(i, value);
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

int placeOf(const QList<CarriedColumn> &both, const char *name) {
    for (int i = 0; i < both.size(); ++i)
        if (both[i].name == QLatin1String(name)) return i;
    return -1;
}

}  // namespace

std::optional<CopiedByDifference> copyByDifference(const QString &table, const QString &name,
                                                   const QList<CarriedColumn> &both,
                                                   ProgressSink &progress) {
    for (const CarriedColumn &column : both)
        if (!carried(column)) return std::nullopt;
    const bool trainings = table == QLatin1String("TRAINING");
    const QString columns = nameList(both);
    // Every central read sees one moment, the count of the rows for the dialog included.
    DirectTransaction there(centralConnection());
    {
        DirectQuery count(there);
        count.prepare(QStringLiteral("select count(staffno) from %1").arg(table));
        count.exec();
        progress.begin(QStringLiteral("Getting records:") + name,
                       count.next() ? int(count.int64(0)) : 0);
    }

    // The working rows as committed: this transaction has not touched the table yet, and the
    // rows made here it is about to delete are not read.
    WorkingRows working;
    std::string row;
    {
        DirectTransaction here(gsConnection);
        DirectQuery rows(here);
        rows.prepare(QStringLiteral("select rdb$db_key, %1 from %2%3")
                         .arg(columns, table,
                              trainings ? QStringLiteral(" where PROVIDER is null or PROVIDER <> ?")
                                        : QString()));
        if (trainings) rows.bindText(0, QString::fromLatin1(kProviderAdded));
        rows.exec();
        while (rows.next()) {
            encodeRow(rows, 1, both, row);
            working.add(printOf(row), rows.bytes(0));
        }
        here.commit();
    }
    working.index();

    CopiedByDifference done;
    const int keyAt = trainings ? placeOf(both, "IKEY") : -1;
    const int providerAt = trainings ? placeOf(both, "PROVIDER") : -1;
    const QLatin1String added(kProviderAdded);
    SqlQuery insert(gsConnection);
    insert.prepare(
        QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns, writeList(both)));
    // Into an empty table every row goes in as it is read; otherwise the rows that differ wait
    // until the working rows that differ are gone.
    const bool direct = working.size() == 0;
    std::string held;
    std::vector<size_t> heldAt;
    {
        DirectQuery rows(there);
        rows.prepare(QStringLiteral("select %1 from %2").arg(columns, table));
        rows.exec();
        while (rows.next()) {
            encodeRow(rows, 0, both, row);
            const quint32 place = quint32(done.centralRows++);
            if (keyAt >= 0 && !rows.isNull(keyAt)) {
                const qint64 key = rows.int64(keyAt);
                done.keySum += double(key);
                done.highest = std::max(done.highest, key);
            }
            if (providerAt >= 0 && !rows.isNull(providerAt)) {
                std::string_view provider = rows.bytes(providerAt);
                while (!provider.empty() && provider.back() == ' ') provider.remove_suffix(1);
                if (provider == std::string_view(added.data(), size_t(added.size())))
                    ++done.markedThere;
            }
            if (!working.match(printOf(row), place)) {
                ++done.inserted;
                if (direct) {
                    bindRow(insert, both, row.data());
                    insert.exec();
                } else {
                    if (held.size() + row.size() > kMostHeldBytes) return std::nullopt;
                    heldAt.push_back(held.size());
                    held += row;
                }
            }
            progress.step();
        }
        there.commit();
    }

    SqlQuery remove(gsConnection);
    // The row's own address: a table without a key of its own may hold the same row twice.
    remove.prepare(QStringLiteral("delete from %1 where rdb$db_key = cast(cast(? as blob sub_type "
                                  "0) as char(8) character set octets)")
                       .arg(table));
    for (const WorkingRow &gone : working.rows()) {
        if (gone.matched) continue;
        remove.query().bindValue(0, QByteArray(gone.dbKey, sizeof gone.dbKey));
        remove.exec();
        ++done.deleted;
    }
    // The dialog counts the central rows read; what follows is a small part of them.
    for (const size_t at : heldAt) {
        bindRow(insert, both, held.data() + at);
        insert.exec();
    }
    return done;
}

}  // namespace offline
