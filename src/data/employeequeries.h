#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Reads and updates of master on the working database for the employee selection and the
// training matrix.

struct EmployeeRow {
    QString staffNo;
    QString forenames;
    QString surname;
    QString sector;
    QString jobTitle;  // empty unless a job column was asked for
};

// Current employees (class gsCurrentClass) within the user's view restriction, by surname, with
// the master columns named by the settings "master"/"dept" (sectorColumn) and, when given,
// "database"/"field" (jobColumn); each must be a plain column name.
QList<EmployeeRow> listCurrentEmployees(const QString &sectorColumn,
                                        const std::optional<QString> &jobColumn = std::nullopt);

// Distinct sector values over all of master, in order.
QStringList distinctSectors(const QString &sectorColumn);

// Moves one employee to a sector (empty text allowed).
void setEmployeeSector(const QString &sectorColumn, const QString &staffNo, const QString &sector);
