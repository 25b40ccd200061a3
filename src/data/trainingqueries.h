#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

// Reads and small updates of TRAINING on the working database for the workspace.

// One row of an employee's history, as the history grid shows it.
struct HistoryRow {
    QString subject;
    QString courseType;
    QString assessment;
    QVariant duration;
    QDateTime expiry;  // null when unset
    QDateTime date;
    int level = 0;  // record number n of n.pdf; 0 when there is none
    QString trainer;
    QString translator;
    QString revised;
    QString key;  // IKEY as text
    QString provider;
};

// The employee's trainings, newest first.
QList<HistoryRow> loadTrainingHistory(const QString &staffNo);

// The course type of a follow-up: "Refresher" after exactly "First", else "Training".
QString followupCourseType(const QString &previousType);

// The course type a training of the course starts with for this employee, as Start decides it:
// the follow-up of the employee's newest training of that course when it was passed
// (assessment "Yes"), else "First".
QString courseTypeToStart(const QString &staffNo, const QString &course);

// Rows written here and not yet uploaded (PROVIDER "Added").
int countPendingUploads();

// Archives one row: ASSESSMENT "No", subject prefixed with "A ".
void archiveTraining(const QString &staffNo, const QString &ikey, const QString &subject);

// The trainings a revision of the document would expire (see below).
int countTrainingsToExpire(const QString &course, const QDate &today);

// A revised document: every training on it that expires after today expires today (no time of
// day) and is marked revised. Returns the number of rows changed.
int expireTrainingsOnDocument(const QString &course, const QDate &today);
