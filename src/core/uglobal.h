#pragma once

#include <QString>
#include <QStringList>

// Run-wide state: every variable lives for the whole process and is read and written directly
// by the screens, all on the user-interface thread. Strings start empty, flags false, integers 0.

extern QString gsIniFile;     // full path of config.ini
extern bool glOnline;         // working database open and no loss of the central connection since
extern QString gsConnection;  // connection name of the working database

// The logged-in user and the view restriction.
extern QString gsLogin;
extern QString gsUserName;
extern QString gsUserStaffNo;  // the logged-in user's staff number, as the users row holds it
extern QString gsRestrictValue;
extern QString gsRestrictClause;
// Values bound to the parameters that gsRestrictClause names, in order (":restrict0", ...).
extern QStringList gslRestrictValues;
// Whether the logged-in user sees only part of the plant: one answer for every right the view
// restriction takes away (entries, the check page, archiving, revising, the catalogue's details,
// a sector change). A users row that names a restrict column with an empty value restricts too:
// its user sees only the employees whose column is empty.
bool isViewRestricted();

// Settings kept for the run.
extern QString gsCurrentClass;
extern QString gsDeptField;
extern QString gsMasterDeptField;
extern QString gsPdfDir;
extern QString gsGlobalPath;
extern QString gsSaveDir;
extern QString gsGlobalSaveDir;

// The current employee and training.
extern QString gsEmpNo;
extern QString gsEmpName;
extern QString gsManagerNo;
extern QString gsManagerName;
extern QString gsTranslatorNo;
extern QString gsTranslatorName;
extern QString gsCourse;
extern QString gsCourseType;
extern QString gsAssessment;
extern QString gsArea;
extern QString gsSection;
extern QString gsApproved;
extern QString gsRevision;
extern QString gsIssued;
extern int giDuration;

// Path of expire.csv; set only in the unattended run.
extern QString gsExpireFile;

// The program folder: the executable's folder without a trailing separator.
QString programFolder();
// Tests lay out their own program folder.
void setProgramFolder(const QString &folder);
// A file beside the executable.
QString programFile(const QString &name);

// Reads the four folder settings into gsPdfDir, gsGlobalPath, gsSaveDir and gsGlobalSaveDir,
// with their defaults beside the program, and master/dept into gsMasterDeptField, from one
// reading of config.ini; the workspace does when it is created, and a synchronisation that
// starts before any workspace.
void readFolderSettings();

// Resets every variable above to its starting value (tests only).
void resetGlobals();
