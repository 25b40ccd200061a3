#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

#include "data/signedtraining.h"

// The columns of TRAINING in table order.
const QStringList &trainingColumns();

// Days until a refresher falls due: exactly "First" gets 28, every other course type 730.
int expiryDaysFor(const QString &courseType);

// One new TRAINING row; columns left null here stay null in the database.
struct TrainingRow {
    QString staffNo;
    int iKey = 0;
    QDateTime dDate;
    QDateTime expiryDate;
    int iLevel = 0;
    QString course;  // ACOURSE and ASUBJECT
    QString courseType;
    int nDuration = 0;
    QString assessment;
    QVariant provider;  // "Added" until uploaded
    QVariant userDef1;  // trainer: staff number, blank, name
    QVariant userDef2;  // translator: staff number, blank, name

    QVariant value(const QString &column) const;  // null for columns the program leaves unset
};

// Provider mark of a row written here and not yet uploaded.
inline constexpr char kProviderAdded[] = "Added";

// The condition that picks the rows marked so, with the column qualified by `alias` ("t.") when
// given. Written exactly as the working database's index on it (ensureMadeHereIndex) so that the
// engine looks the few rows up instead of reading the whole table.
QString madeHereCondition(const QString &alias = QString());

// Makes that index on the working TRAINING table when missing (working connection, outside a
// transaction); left for next time when the database does not let it be made now. The upload,
// the first step of every synchronisation, calls it; the refresh after it uses the index too.
void ensureMadeHereIndex();

// The row of one signer's training, filed as record tiFile; expiry counts from now.
TrainingRow signedTrainingRow(const SignedTraining &training, int tiFile, const QDateTime &tdStart,
                              const QDateTime &now);
// The training the globals describe (an internal entry writes them, as the record writer
// reads them).
SignedTraining trainingFromGlobals();
// A row signed or entered in the program, from the globals; expiry counts from now.
TrainingRow internalTrainingRow(int tiFile, const QDateTime &tdStart, const QDateTime &now);
// A row for a training held elsewhere, with exactly the two dates given.
TrainingRow externalTrainingRow(int tiFile, const QString &course, const QDateTime &start,
                                const QDateTime &end);

// The most characters the working TRAINING table's text column holds (its declared length);
// 0 when the column has no such limit or cannot be read.
int trainingTextLimit(const QString &column);
// The smallest of those limits among columns that have one; 0 when none has.
int trainingTextLimit(const QStringList &columns);
// The texts of row that would not fit their columns, each as "what (N characters, at most M)";
// what names the value for the person ("the course", "the trainer").
QStringList overlongTrainingTexts(const TrainingRow &row);
// Throws a QuilletError naming every text of row too long for its column: the engine would
// refuse the row with a text of its own.
void requireTrainingTextsFit(const TrainingRow &row);

// Throws a QuilletError when no employee is chosen: a training row needs a staff number.
void requireEmployee(const QString &staffNo);

// One attempt at the key counter: reads and advances the sysno column in one statement, so two
// programs on one database never receive the same key. Throws on any failure.
int takeUniqueNo(const QString &connectionName, const QString &counterColumn);

// Inserts the row in its own transaction and commits; throws DbError when the database refuses
// it or does not take exactly one row.
// alongside, when given, runs in the same transaction after the insert: what must be kept
// with the row or not at all.
void insertTrainingRow(const QString &connectionName, const TrainingRow &row,
                       const std::function<void()> &alongside = {});
