/*
 * Turns the compact result of a report run into the texts, colours and row orders a grid asks for,
 * cell by cell. ReportData leads from a cell to a line, from the line to a training and from there
 * to a text or status; MatrixSource and LineSource put a shown order on top and share the data
 * unchanged. The data must be filled first, with beginRow per employee and endRows once, because
 * the caches for kinds and column widths keep what they first saw.
 */
#include "report/reportmodel.h"

#include <QDate>
#include <algorithm>

namespace {

const QDate kZeroDate(1899, 12, 30);
constexpr int kLeadingColumns = 5;
enum LineColumn { kSubject = 5, kDate, kExpiry, kStage, kFurther, kStatus };

QString employeeText(const ReportData::Employee &employee, int column) {
    switch (column) {
        case 0:
            return employee.staffNo;
        case 1:
            return employee.forenames;
        case 2:
            return employee.surname;
        case 3:
            return employee.jobTitle;
        case 4:
            return employee.sector;
        default:
            return {};
    }
}

// The few longest of some texts, for sizing a column by them.
QStringList longest(QStringList texts) {
    constexpr int kMeasured = 8;
    const auto longer = [](const QString &a, const QString &b) { return a.size() > b.size(); };
    // Length counts characters, not pixels, so several candidates are kept instead of one. With
    // fewer than eight texts this is the list's own end, which partial_sort must not pass.
    const auto end = texts.begin() + qMin<qsizetype>(kMeasured, texts.size());
    std::partial_sort(texts.begin(), end, texts.end(), longer);
    texts.erase(end, texts.end());
    return texts;
}

}  // namespace

QString reportDateText(const StoredTime &when) {
    // Written out by hand: a large report formats many of them as it is painted or saved.
    const qint64 ms = when.value_or(0);
    // Rounds towards the earlier day, where plain division would round a negative time towards
    // zero: -1 ms gives -(86400000 / 86400000) = -1, so 29/12/1899, while 0 to 86399999 ms stay on
    // 30/12/1899.
    const qint64 days = ms >= 0 ? ms / 86400000 : -((-ms + 86400000 - 1) / 86400000);
    const QDate date = QDate::fromJulianDay(kZeroDate.toJulianDay() + days);
    const int year = date.year();
    if (year <= 0 || year > 9999) return date.toString(QStringLiteral("dd/MM/yyyy"));
    QChar text[10];
    const auto two = [&](int at, int value) {
        text[at] = QLatin1Char(char('0' + value / 10));
        text[at + 1] = QLatin1Char(char('0' + value % 10));
    };
    two(0, date.day());
    text[2] = QLatin1Char('/');
    two(3, date.month());
    text[5] = QLatin1Char('/');
    two(8, year % 100);
    two(6, year / 100);
    return QString(text, 10);
}

// ---- the run's data ----

quint8 ReportData::kindOf(quint32 text) const {
    // Ids index the pool from 0, so the cache grows in id order: with three texts judged, asking
    // for id 5 judges 3, 4 and 5. A pooled text must not change afterwards. "NO" matches in any
    // letter case, the stages only as spelt.
    while (m_kinds.size() <= text) {
        const QString &t = texts.text(quint32(m_kinds.size()));
        m_kinds.push_back(quint8((t.toUpper() == QLatin1String("NO") ? kNo : 0) |
                                 (t == QLatin1String("First") ? kFirst : 0) |
                                 (t == QLatin1String("Refresher") ? kRefresher : 0)));
    }
    return m_kinds[text];
}

ReportData::Status ReportData::status(const CellTraining &training) const {
    // A training after which no further training is required shows as such; the rest by the
    // first rule that holds (the stage compared as written). A negative expiry (before
    // 30/12/1899) is a date.
    if (kindOf(training.further) & kNo) return NoFurther;
    const qint64 expiry = storedTimeOfTicks(training.expiry).value_or(0);
    if (expiry == 0) return NoExpiry;
    // Strictly later: an expiry equal to checkMs does not need a refresher yet, whereas
    // reportListsFor counts one equal to its report moment as expired.
    if (checkMs > expiry) return RefresherNeeded;
    const quint8 stage = kindOf(training.stage);
    if (stage & kFirst) return FirstComplete;
    if (stage & kRefresher) return FourWeek;
    return TwoYear;
}

ReportLists reportListsFor(qint64 expiryMs, bool noFurther, qint64 reportMs, qint64 warnMs,
                           int weeks) {
    ReportLists lists;
    // A zero or empty expiry is no expiry; a negative one (before 30/12/1899) is a date.
    if (noFurther || expiryMs == 0) return lists;
    lists.expired = expiryMs > 0 && reportMs >= expiryMs;
    lists.expiring =
        expiryMs > 0 && warnMs > 0 && expiryMs > reportMs && expiryMs <= reportMs + warnMs;
    constexpr qint64 kWeekMs = 7 * qint64(86400000);
    // Taking off 1 keeps the end of a week in that week: an expiry exactly 604800000 ms ahead
    // gives week 0, one millisecond more gives week 1 if weeks is at least 2. With weeks at 0 the
    // range is empty.
    if (expiryMs > reportMs && expiryMs <= reportMs + weeks * kWeekMs)
        lists.aheadWeek = int((expiryMs - reportMs - 1) / kWeekMs);
    return lists;
}

QString ReportData::matrixText(const CellTraining &training) const {
    if (kindOf(training.further) & kNo) return reportDateText(storedTimeOfTicks(training.date));
    const StoredTime expiry = storedTimeOfTicks(training.expiry);
    if (expiry.value_or(0) == 0) return QStringLiteral("No Expiry");
    return reportDateText(expiry);
}

QString ReportData::lineText(quint32 line, int column) const {
    const CellTraining &training = this->training(line);
    if (column < kLeadingColumns) return employeeText(employees[int(lines[line].row)], column);
    switch (column) {
        case kSubject:
            return texts.text(training.subject);
        case kDate:
            return reportDateText(storedTimeOfTicks(training.date));
        // A training without expiry reads 30/12/1899 in the lists, where matrixText says "No
        // Expiry".
        case kExpiry:
            return reportDateText(storedTimeOfTicks(training.expiry));
        case kStage:
            return texts.text(training.stage);
        case kFurther:
            return texts.text(training.further);
        case kStatus:
            return statusText[status(training)];
        default:
            return {};
    }
}

qint64 ReportData::lineAt(int row, int column) const {
    if (row < 0 || size_t(row) + 1 >= rowStart.size()) return -1;
    const auto first = lines.begin() + rowStart[size_t(row)];
    const auto last = lines.begin() + rowStart[size_t(row) + 1];
    const auto found = std::lower_bound(
        first, last, quint32(column), [](const Line &line, quint32 c) { return line.column < c; });
    return found != last && found->column == quint32(column) ? found - lines.begin() : -1;
}

// Needed for an employee without filled cells too: a skipped call would give the lines of later
// rows to the wrong employee.
void ReportData::beginRow() {
    rowStart.push_back(quint32(lines.size()));
}

void ReportData::endRows() {
    rowStart.push_back(quint32(lines.size()));
}

const QStringList &ReportData::widestRepeated(int column) const {
    // Built on the first call and then kept, so the data must be complete by then. The two date
    // columns stay empty; the sources sample dates themselves.
    if (m_widest.empty()) {
        m_widest.resize(kStatus + 1);
        for (int c = 0; c < kLeadingColumns; ++c) {
            QStringList texts;
            for (const Employee &employee : employees) texts.append(employeeText(employee, c));
            m_widest[size_t(c)] = longest(texts);
        }
        std::vector<bool> seen[3];
        QStringList texts[3];
        for (const CellTraining &training : records) {
            const quint32 ids[3] = {training.subject, training.stage, training.further};
            for (int f = 0; f < 3; ++f) {
                // Indexed by text id, so a text shared by many trainings is added once; otherwise
                // copies of one long text could take all eight places.
                if (ids[f] >= seen[f].size()) seen[f].resize(size_t(ids[f]) + 1, false);
                if (seen[f][ids[f]]) continue;
                seen[f][ids[f]] = true;
                texts[f].append(this->texts.text(ids[f]));
            }
        }
        m_widest[kSubject] = longest(texts[0]);
        m_widest[kStage] = longest(texts[1]);
        m_widest[kFurther] = longest(texts[2]);
        m_widest[kStatus] = longest(QStringList(std::begin(statusText), std::end(statusText)));
    }
    static const QStringList none;
    return column >= 0 && size_t(column) < m_widest.size() ? m_widest[size_t(column)] : none;
}

// ---- the matrix ----

MatrixSource::MatrixSource(std::shared_ptr<const ReportData> data) : m_data(std::move(data)) {
    m_order.resize(size_t(m_data->employees.size()));
    for (size_t i = 0; i < m_order.size(); ++i) m_order[i] = quint32(i);
}

int MatrixSource::rows() const {
    return int(m_order.size());
}

QString MatrixSource::text(int column, int row) const {
    const int employee = int(m_order[size_t(row)]);
    if (column < kLeadingColumns) return employeeText(m_data->employees[employee], column);
    const qint64 line = m_data->lineAt(employee, column - kLeadingColumns);
    return line < 0 ? QString() : m_data->matrixText(m_data->training(quint32(line)));
}

QColor MatrixSource::color(int column, int row) const {
    if (column < kLeadingColumns) return {};
    const qint64 line = m_data->lineAt(int(m_order[size_t(row)]), column - kLeadingColumns);
    if (line < 0) return Qt::white;
    return m_data->statusColour[m_data->status(m_data->training(quint32(line)))];
}

// The order names shown rows, not employee rows, so it is applied on top of the present one: from
// m_order {2, 0, 1}, order {1, 2, 0} gives {0, 1, 2}.
void MatrixSource::reorder(const std::vector<int> &order) {
    std::vector<quint32> sorted(order.size());
    for (size_t i = 0; i < order.size(); ++i) sorted[i] = m_order[size_t(order[i])];
    m_order = std::move(sorted);
}

QStringList MatrixSource::widestCandidates(int column) const {
    if (column < kLeadingColumns) return m_data->widestRepeated(column);
    QStringList texts;
    // Dates are all of one length: a few of them, and the words a cell can hold.
    const quint32 wanted = quint32(column - kLeadingColumns);
    for (size_t line = 0; line < m_data->lines.size() && texts.size() < 8; ++line)
        if (m_data->lines[line].column == wanted)
            texts.append(m_data->matrixText(m_data->training(quint32(line))));
    // The sampled cells may all be dates while a later one holds these words. A subject without
    // filled cells gives no candidates.
    if (!texts.isEmpty()) texts.append(QStringLiteral("No Expiry"));
    return texts;
}

// ---- the lists ----

LineSource::LineSource(std::shared_ptr<const ReportData> data, const std::deque<quint32> *lines)
    : m_data(std::move(data)), m_lines(lines) {}

int LineSource::rows() const {
    return int(m_lines ? m_lines->size() : m_data->lines.size());
}

quint32 LineSource::lineOf(int row) const {
    const quint32 line = m_order.empty() ? quint32(row) : m_order[size_t(row)];
    return m_lines ? (*m_lines)[line] : line;
}

QString LineSource::text(int column, int row) const {
    return m_data->lineText(lineOf(row), column);
}

void LineSource::reorder(const std::vector<int> &order) {
    std::vector<quint32> sorted(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        sorted[i] = m_order.empty() ? quint32(order[i]) : m_order[size_t(order[i])];
    m_order = std::move(sorted);
}

QStringList LineSource::widestCandidates(int column) const {
    // These are the two columns widestRepeated leaves empty, so the first rows shown are measured.
    if (column != kDate && column != kExpiry) return m_data->widestRepeated(column);
    QStringList texts;
    for (int row = 0; row < qMin(rows(), 8); ++row) texts.append(text(column, row));
    return texts;
}
