/*
 * Holds the state shared by the whole run and works out the folders the program uses. The program
 * folder is the executable's own unless an override is set; single files and the default document
 * folders are built from it. The folder settings are read from the file named by gsIniFile, so
 * that path must be set first. Resetting puts the variables back to their starting values and
 * withdraws a request to end, but leaves the folder override.
 */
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
    // Both kinds of separator go, however many there are: "/opt/app//" becomes "/opt/app". The
    // size test keeps a lone "/" from turning into an empty path.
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
    // A folder setting left empty means its default, as a missing one does: an empty folder
    // would put documents and records wherever the program happens to be started from.
    const auto folderSetting = [&](const char *section, const char *key, const QString &fallback) {
        // Trimmed before the test, so a value of blanks counts as empty too. A set value is used
        // as written; it is not joined to the program folder.
        const QString value =
            ini.readString(QString::fromLatin1(section), QString::fromLatin1(key)).trimmed();
        return value.isEmpty() ? fallback : value;
    };
    gsPdfDir = folderSetting("pdf", "dir", folder + QStringLiteral("/pdf/"));
    gsGlobalPath = folderSetting("path", "global", folder);
    gsSaveDir = folderSetting("pdf", "savedir", folder + QStringLiteral("/pdfsave"));
    gsGlobalSaveDir = folderSetting("pdf", "globalsavedir", folder + QStringLiteral("/pdfsave"));
    gsMasterDeptField = ini.readString(QStringLiteral("master"), QStringLiteral("dept"),
                                       QStringLiteral("Department"));
}

bool isViewRestricted() {
    // Either one is enough: for a user restricted to an empty column the value is empty and the
    // clause alone tells.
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
    // request() ignores later calls while one is marked, so a mark left over would carry into the
    // next test.
    termination::reset();
}
