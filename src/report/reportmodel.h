#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

#include "report/matrixqueries.h"
#include "widgets/gridsource.h"

// What one run of the training matrix found, kept compact: the employee rows, the subject
// columns, the trainings the cells show (each once, also when two columns show it), and one
// line per filled cell, in matrix order (employee by employee, column by column), which is
// also the order of the breakdown list. The matrix, the breakdown, expired and expiring lists
// are views of it that format a cell when it is painted, exported, printed or sorted; nothing
// holds a text per cell.
struct ReportData {
    struct Employee {
        QString staffNo, forenames, surname, jobTitle, sector;
    };
    enum Status : quint8 { NoExpiry, RefresherNeeded, FirstComplete, FourWeek, TwoYear, NoFurther };
    struct Line {
        quint32 record;  // in records
        quint32 row;     // the employee row, from 0
        quint32 column;  // the subject column, from 0
    };

    QList<Employee> employees;  // the matrix rows
    QStringList subjects;       // the subject columns, from column 5
    TextPool texts;
    std::deque<CellTraining> records;  // in blocks: no copy as they grow
    std::deque<Line> lines;            // the filled cells, in matrix order
    std::vector<quint32> rowStart;     // the first line of each row; one more at the end
    std::deque<quint32> expired;       // lines whose expiry is by the report date
    std::deque<quint32> expiring;      // lines expiring within the warning days after it

    // The moment each cell's status was decided, as wall-clock milliseconds, and what the
    // legend said then: the status texts and colours, by Status.
    qint64 checkMs = 0;
    QString statusText[6];
    QColor statusColour[6];

    const CellTraining &training(quint32 line) const { return records[lines[line].record]; }
    Status status(const CellTraining &training) const;
    // The cell's text in the matrix: the expiry, "No Expiry", or the date when no further
    // training is needed.
    QString matrixText(const CellTraining &training) const;
    // Column c (0 to 10) of a breakdown line.
    QString lineText(quint32 line, int column) const;
    // The line of a matrix row and subject column; -1 when the cell is empty.
    qint64 lineAt(int row, int column) const;
    void beginRow();  // before the first cell of the next employee row
    void endRows();   // after the last row
    // For sizing a column of the lists: the longest of the texts that repeat in it (the
    // employees' values, the subjects, stages and assessments of the trainings, the statuses),
    // gathered once.
    const QStringList &widestRepeated(int column) const;

private:
    mutable std::vector<QStringList> m_widest;
    // What each pooled text is for the status rules, judged once per text.
    enum TextKind : quint8 { kNo = 1, kFirst = 2, kRefresher = 4 };
    quint8 kindOf(quint32 text) const;
    mutable std::vector<quint8> m_kinds;
};

// Which lists a training's line joins beside the breakdown, by the training's expiry and the
// report's expiry moment (both wall-clock milliseconds; an expiry of 0 is none). A training
// after which no further training is required joins none of them.
struct ReportLists {
    bool expired = false;   // expiring at or before the report's moment
    bool expiring = false;  // within the warning days after it (none when there are none)
    int aheadWeek = -1;     // the week of the forecast after it, 0 to weeks - 1; -1 when none
};
ReportLists reportListsFor(qint64 expiryMs, bool noFurther, qint64 reportMs, qint64 warnMs,
                           int weeks);

// dd/MM/yyyy of a wall-clock time; a missing date reads as the zero date, 30/12/1899.
QString reportDateText(const StoredTime &when);

// The matrix: five employee columns, then one per subject.
class MatrixSource final : public GridSource {
public:
    explicit MatrixSource(std::shared_ptr<const ReportData> data);
    int rows() const override;
    QString text(int column, int row) const override;
    QColor color(int column, int row) const override;
    void reorder(const std::vector<int> &order) override;
    QStringList widestCandidates(int column) const override;

private:
    std::shared_ptr<const ReportData> m_data;
    std::vector<quint32> m_order;  // shown row -> employee row
};

// A list of breakdown lines: every cell (the breakdown) or a chosen few (expired, expiring).
class LineSource final : public GridSource {
public:
    // Every line when lines is null.
    LineSource(std::shared_ptr<const ReportData> data, const std::deque<quint32> *lines);
    int rows() const override;
    QString text(int column, int row) const override;
    void reorder(const std::vector<int> &order) override;
    QStringList widestCandidates(int column) const override;

private:
    quint32 lineOf(int row) const;
    std::shared_ptr<const ReportData> m_data;
    const std::deque<quint32> *m_lines;
    std::vector<quint32> m_order;  // shown row -> line; empty until sorted
};
