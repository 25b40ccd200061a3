#include "core/uglobal.h"

#include <QCoreApplication>
#include <QDir>

#include "core/inifile.h"
#include "core/termination.h"

QString gsIniFile;
bool glOnline = false;
QString gsConnection;

QString gsLogin;
QString gsUserName;
QString gsUserStaffNo;
QString gsRestrictValue;
QString gsRestrictClause;
QStringList gslRestrictValues;

QString gsCurrentClass;
QString gsDeptField;
QString gsMasterDeptField;
QString gsPdfDir;
QString gsGlobalPath;
QString gsSaveDir;
QString gsGlobalSaveDir;

QString gsEmpNo;
QString gsEmpName;
QString gsManagerNo;
QString gsManagerName;
QString gsTranslatorNo;
QString gsTranslatorName;
QString gsCourse;
QString gsCourseType;
QString gsAssessment;
QString gsArea;
QString gsSection;
QString gsApproved;
QString gsRevision;
QString gsIssued;
int giDuration = 0;

QString gsExpireFile;

namespace {
QString overriddenFolder;
}

QString programFolder() {
    QString folder =
        overriddenFolder.isEmpty() ? QCoreApplication::applicationDirPath() : overriddenFolder;
    while (folder.size() > 1 &&
           (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))))
        folder.chop(1);
    return folder;
}

void setProgramFolder(const QString &folder) {
    overriddenFolder = folder;
}

QString programFile(const QString &name) {
    return QDir(programFolder()).filePath(name);
}

void readFolderSettings() {
    const IniFile ini(gsIniFile);
    const QString folder = programFolder();
    gsPdfDir = ini.readString(QStringLiteral("pdf"), QStringLiteral("dir"),
                              folder + QStringLiteral("/pdf/"));
    gsGlobalPath = ini.readString(QStringLiteral("path"), QStringLiteral("global"), folder);
    gsSaveDir = ini.readString(QStringLiteral("pdf"), QStringLiteral("savedir"),
                               folder + QStringLiteral("/pdfsave"));
    gsGlobalSaveDir = ini.readString(QStringLiteral("pdf"), QStringLiteral("globalsavedir"),
                                     folder + QStringLiteral("/pdfsave"));
    gsMasterDeptField = ini.readString(QStringLiteral("master"), QStringLiteral("dept"),
                                       QStringLiteral("Department"));
}

bool isViewRestricted() {
    return !gsRestrictClause.isEmpty() || !gsRestrictValue.isEmpty();
}

void resetGlobals() {
    for (QString *s : {&gsIniFile,     &gsConnection,      &gsLogin,          &gsUserName,
                       &gsUserStaffNo, &gsRestrictValue,   &gsRestrictClause, &gsCurrentClass,
                       &gsDeptField,   &gsMasterDeptField, &gsPdfDir,         &gsGlobalPath,
                       &gsSaveDir,     &gsGlobalSaveDir,   &gsEmpNo,          &gsEmpName,
                       &gsManagerNo,   &gsManagerName,     &gsTranslatorNo,   &gsTranslatorName,
                       &gsCourse,      &gsCourseType,      &gsAssessment,     &gsArea,
                       &gsSection,     &gsApproved,        &gsRevision,       &gsIssued,
                       &gsExpireFile})
        s->clear();
    gslRestrictValues.clear();
    glOnline = false;
    giDuration = 0;
    termination::reset();
}
