#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <future>
#include <memory>
#include <optional>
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

// Every qualifying row read once and kept by employee and subject. Letter case and trailing
// blanks are folded, and the rows ordered, by the database itself, so the same rows match and
// win as with one query per cell. With a view restriction only the restricted employees' rows
// are read. begin() reads in other threads, each part of the employees on a connection of its
// own, so that the read goes on while the caller reads the subjects and employees and uses every
// processor; else the first question reads.
class PreloadedLookup final : public TrainingLookup {
public:
    ~PreloadedLookup() override;
    void begin() override;
    std::optional<QualifyingTraining> latest(const QString &staffNo,
                                             const QString &subject) override;

    using BySubject = QHash<QString, QualifyingTraining>;  // folded subject -> latest
    using ByEmployee = QHash<QString, BySubject>;          // staff number -> latest trainings

    // Which employees: the current class and the view restriction, as they stood when asked.
    struct Scope {
        QString currentClass, restrictClause;
        QStringList restrictValues;
    };

private:
    // The rows of one part of the employees (by a hash of the staff number), of parts.
    static ByEmployee read(const QString &connectionName, const Scope &scope, int part = 0,
                           int parts = 1);
    const BySubject *employee(const QString &staffNo);
    QString subjectKey(const QString &subject);

    bool m_loaded = false;
    std::vector<std::future<ByEmployee>> m_reading;
    ByEmployee m_latest;
    QHash<QString, QString> m_subjectKeys;  // subject as asked -> folded by the database
    QString m_lastStaffNo;                  // cells are asked employee by employee
    const BySubject *m_lastEmployee = nullptr;
    const BySubject m_none{};  // for a staff number with no qualifying training
};
