#include "data/dMain.h"

#include "app/errors.h"
#include "app/inifile.h"
#include "app/progresssink.h"
#include "app/uglobal.h"
#include "app/uiseam.h"
#include "data/sqlrun.h"
#include "data/synchronisation.h"
#include "data/trainingwriter.h"
#include "data/userlookup.h"

TdmMain *dmMain = nullptr;

namespace {
constexpr char kDriver[] = "QIBASE";
constexpr int kKeyAttempts = 4;

QString name(const char *connection) {
    return QString::fromLatin1(connection);
}
}  // namespace

TdmMain::TdmMain(QObject *parent) : QObject(parent) {
    for (const char *connection : {kConnEmp, kConnGlobal, kConnGlobalHR, kConnCent})
        QSqlDatabase::addDatabase(name(kDriver), name(connection));
    dmMain = this;
}

TdmMain::~TdmMain() {
    DataModuleDestroy();
    if (dmMain == this) dmMain = nullptr;
    for (const char *connection : {kConnEmp, kConnGlobal, kConnGlobalHR, kConnCent})
        QSqlDatabase::removeDatabase(name(connection));
}

void TdmMain::applyAccount(const QString &user, const QString &password) {
    for (const char *connection : {kConnEmp, kConnGlobal, kConnGlobalHR, kConnCent}) {
        QSqlDatabase db = QSqlDatabase::database(name(connection), false);
        db.setUserName(user);
        db.setPassword(password);
    }
}

void TdmMain::DataModuleCreate() {
    gsConnection = name(kConnEmp);

    const IniFile ini(gsIniFile);
    // The account is a deployment setting, the same for all four connections.
    applyAccount(ini.readString(QStringLiteral("database"), QStringLiteral("user"),
                                QStringLiteral("SYSDBA")),
                 ini.readString(QStringLiteral("database"), QStringLiteral("password"),
                                QStringLiteral("masterkey")));
    QSqlDatabase emp = dbEmp();
    emp.setDatabaseName(ini.readString(QStringLiteral("database_local"), QStringLiteral("Employee"),
                                       name(kDefaultWorkingDatabase)));
    QSqlDatabase hr = dbGlobalHR();
    hr.setDatabaseName(ini.readString(QStringLiteral("database_global"), QStringLiteral("HR"),
                                      name(kDefaultHrDatabase)));
    gsDeptField = ini.readString(QStringLiteral("database"), QStringLiteral("field"),
                                 QStringLiteral("department"));
    gsCurrentClass = ini.readString(QStringLiteral("database"), QStringLiteral("currentclass"),
                                    QStringLiteral("current"));
    wpConnectDB();
}

void TdmMain::wpConnectDB() {
    openConnection(gsConnection.isEmpty() ? name(kConnEmp) : gsConnection);
    glOnline = true;
}

void TdmMain::dbGlobalLost() {
    glOnline = false;
}

void TdmMain::DataModuleDestroy() {
    // The specified order, then the HR connection an entry dialog may have opened.
    for (const char *connection : {kConnGlobal, kConnEmp, kConnCent, kConnGlobalHR})
        closeConnection(name(connection));
}

bool TdmMain::wfSetLogin(const QString &tsLogin) {
    const std::optional<UserRecord> user = lookupUser(tsLogin);
    if (!user) return false;
    applyUserToGlobals(*user);
    return true;
}

void TdmMain::wpAddTrain(int tiFile, const QString &tsCourse, const QDateTime &tdStart) {
    Q_UNUSED(tsCourse);  // the caller's own name for the course; the row takes gsCourse
    requireEmployee(gsEmpNo);
    TrainingRow row = internalTrainingRow(tiFile, tdStart, uiseam::now());
    row.iKey = wsfGetUniqueNo(QStringLiteral("iUnique"));
    DoUpdate(row);
}

void TdmMain::wpAddExternalTrain(int tiFile, const QString &tsCourse, const QDateTime &dtstart,
                                 const QDateTime &dtend) {
    requireEmployee(gsEmpNo);
    TrainingRow row = externalTrainingRow(tiFile, tsCourse, dtstart, dtend);
    row.iKey = wsfGetUniqueNo(QStringLiteral("iUnique"));
    DoUpdate(row);
}

int TdmMain::wsfGetUniqueNo(const QString &tsSysNoField) {
    for (int attempt = 1; attempt <= kKeyAttempts; ++attempt) {
        try {
            return takeUniqueNo(gsConnection, tsSysNoField);
        } catch (const QuilletError &) {
            // Another program may hold the counter row for a moment; wait a little and retry.
            if (attempt < kKeyAttempts) uiseam::sleepMs(50 * attempt);
        }
    }
    return 0;
}

void TdmMain::DoUpdate(const TrainingRow &row) {
    insertTrainingRow(gsConnection, row);
}

namespace {
// The central connection is open only during a step of the synchronisation.
// Points the central connection at the setting's database; an empty key leaves it where it is.
struct CentralStep {
    explicit CentralStep(const QString &settingKey) {
        if (!settingKey.isEmpty()) offline::connectCentral(settingKey);
    }
    ~CentralStep() { offline::closeCentral(); }
};
}  // namespace

bool TdmMain::wpGetInfo() {
    if (gsPdfDir.isEmpty() || gsSaveDir.isEmpty()) readFolderSettings();
    if (!wfuploadtrain()) return false;
    wpGetEmp();
    wpGetUsers();
    wpgetfiles();
    return true;
}

bool TdmMain::wfuploadtrain() {
    const CentralStep step(QStringLiteral("Employee"));
    return offline::uploadTrainings(makeProgressDialog);
}

void TdmMain::wpGetEmp() {
    const CentralStep step(QStringLiteral("Employee"));
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    offline::replaceTables({QStringLiteral("Master"), QStringLiteral("training")}, *progress);
}

void TdmMain::wpGetUsers() {
    const CentralStep step(QStringLiteral("cent"));
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    offline::replaceTables({QStringLiteral("users")}, *progress);
}

void TdmMain::wpcopy(const QString &tstable) {
    const CentralStep step{QString()};  // closed in every case, as each step
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    offline::replaceTables({tstable}, *progress);
}

void TdmMain::wpgetfiles() {
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    offline::copyNewDocuments(*progress);
}

QSqlDatabase TdmMain::dbEmp() const {
    return QSqlDatabase::database(name(kConnEmp), false);
}
QSqlDatabase TdmMain::dbGlobal() const {
    return QSqlDatabase::database(name(kConnGlobal), false);
}
QSqlDatabase TdmMain::dbGlobalHR() const {
    return QSqlDatabase::database(name(kConnGlobalHR), false);
}
QSqlDatabase TdmMain::dbCent() const {
    return QSqlDatabase::database(name(kConnCent), false);
}
