#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Reads and updates of master on the working database for the employee selection.

struct EmployeeRow {
    QString staffNo;
    QString forenames;
    QString surname;
    QString sector;
};

// Current employees (class gsCurrentClass) within the user's view restriction, by surname.
// sectorColumn is the setting "master"/"dept" and must be a plain column name.
QList<EmployeeRow> listCurrentEmployees(const QString &sectorColumn);

// Distinct sector values over all of master, in order.
QStringList distinctSectors(const QString &sectorColumn);

// Moves one employee to a sector (empty text allowed).
void setEmployeeSector(const QString &sectorColumn, const QString &staffNo, const QString &sector);
