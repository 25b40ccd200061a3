/*
 * Looks after the database connections of the run, files trainings in the working database and
 * synchronises it with the central one. The constructor registers the connection names,
 * DataModuleCreate fills in their settings from config.ini and opens the working database, and the
 * destructor closes and removes them. A new training passes from a row builder through
 * wsfGetUniqueNo, unless the caller brings a key, to DoUpdate. wpGetInfo runs the synchronisation
 * steps in order under one lock and gathers their results in m_lastSync; describe turns such a
 * summary into text. gsIniFile must be set before DataModuleCreate.
 */
#include "data/dMain.h"

#include <QMap>

#include "core/errors.h"
#include "core/inifile.h"
#include "core/progresssink.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/documentrefresh.h"
#include "data/embeddedengine.h"
#include "data/localedits.h"
#include "data/sqlrun.h"
#include "data/synchronisation.h"
#include "data/synclock.h"
#include "data/trainingwriter.h"
#include "data/userlookup.h"
#include "data/waitlimit.h"

TdmMain *dmMain = nullptr;

namespace {
constexpr char kDriver[] = "QIBASE";
constexpr int kKeyAttempts = 4;

QString name(const char *connection) {
    return QString::fromLatin1(connection);
}
}  // namespace

// Registers the names without opening anything, so that later lookups find them. The newest module
// becomes dmMain and installs the handler that clears glOnline when the central connection is
// lost.
TdmMain::TdmMain(QObject *parent) : QObject(parent) {
    for (const char *connection : {kConnEmp, kConnGlobal, kConnGlobalHR, kConnCent, kConnSyncLock})
        QSqlDatabase::addDatabase(name(kDriver), name(connection));
    dmMain = this;
    onCentralConnectionLost([this] { dbGlobalLost(); });
}

// Connections are closed before their names are removed, as Qt expects a connection to be out of
// use at its removal. The handler captures this object, so it is taken out here; a module that is
// no longer dmMain leaves the handler alone, since a newer one has put its own there.
TdmMain::~TdmMain() {
    DataModuleDestroy();
    if (dmMain == this) {
        dmMain = nullptr;
        onCentralConnectionLost({});
    }
    for (const char *connection : {kConnEmp, kConnGlobal, kConnGlobalHR, kConnCent, kConnSyncLock})
        QSqlDatabase::removeDatabase(name(connection));
}

void TdmMain::applyAccount(const QString &user, const QString &password) {
    for (const char *connection :
         {kConnEmp, kConnGlobal, kConnGlobalHR, kConnCent, kConnSyncLock}) {
        // The false keeps Qt from opening the connection during the lookup. The handle shares the
        // registered connection, so the account set on it holds for later users of the name; Qt
        // applies it at the next opening.
        QSqlDatabase db = QSqlDatabase::database(name(connection), false);
        db.setUserName(user);
        db.setPassword(password);
    }
}

// Account and database names count only when a connection is opened, so wpConnectDB has to come
// last. The central connection gets no database here; the synchronisation steps point it at one by
// the name of a setting.
void TdmMain::DataModuleCreate() {
    gsConnection = name(kConnEmp);

    const IniFile ini(gsIniFile);
    // The account is a deployment setting, the same for every connection.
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
    setWaitLimitSeconds(
        int(ini.readInteger(QStringLiteral("database"), QStringLiteral("locktimeout"), 30)));
    wpConnectDB();
}

void TdmMain::wpConnectDB() {
    const QString connection = gsConnection.isEmpty() ? name(kConnEmp) : gsConnection;
    try {
        openConnection(connection);
    } catch (const DbError &error) {
        // The engine's own words say neither that another program holds the file nor why.
        const QString database = QSqlDatabase::database(connection, false).databaseName();
        // A remote database is not examined. For it, or when no reason is found, the original
        // error goes on unchanged.
        const QString why = isRemoteDatabase(database)
                                ? QString()
                                : embeddedengine::openFailure(database, error.message());
        if (why.isEmpty()) throw;
        // Code and kind are kept, so handlers that sort errors by them still work on the reworded
        // one.
        throw DbError(why, error.nativeCode(), error.kind());
    }
    glOnline = true;
}

void TdmMain::dbGlobalLost() {
    glOnline = false;
}

void TdmMain::DataModuleDestroy() {
    // The specified order, then the HR connection an entry dialog may have opened.
    for (const char *connection : {kConnGlobal, kConnSyncLock, kConnEmp, kConnCent, kConnGlobalHR})
        closeConnection(name(connection));
}

// Looks the user up first and changes the globals only on a hit, so an unknown login returns false
// and leaves the previous user's values in place.
bool TdmMain::wfSetLogin(const QString &tsLogin) {
    const std::optional<UserRecord> user = lookupUser(tsLogin);
    if (!user) return false;
    applyUserToGlobals(*user);
    return true;
}

// The order matters: the employee and the texts are checked first, then the key is taken, then the
// row is written. alongside receives that key.
void TdmMain::wpAddTrain(int tiFile, const QString &tsCourse, const QDateTime &tdStart,
                         const std::function<void(int key)> &alongside) {
    Q_UNUSED(tsCourse);  // the caller's own name for the course; the row takes gsCourse
    requireEmployee(gsEmpNo);
    TrainingRow row = internalTrainingRow(tiFile, tdStart, uiseam::now());
    requireTrainingTextsFit(row);  // before a key is spent on a row that cannot be kept
    row.iKey = wsfGetUniqueNo(QStringLiteral("iUnique"));
    // An empty alongside stays empty: wrapped in the lambda it would look callable and throw when
    // called. The lambda refers to the local row, so it must run before DoUpdate returns.
    DoUpdate(row, alongside ? [&] { alongside(row.iKey); } : std::function<void()>());
}

// For a training whose key the caller already holds, so none is taken here. The employee comes
// from the signed training and not from gsEmpNo, so the check does not depend on the current
// employee.
void TdmMain::wpAddTrain(const SignedTraining &training, int tiFile, const QDateTime &tdStart,
                         int key, const std::function<void()> &alongside) {
    requireEmployee(training.employee.staffNo);
    TrainingRow row = signedTrainingRow(training, tiFile, tdStart, uiseam::now());
    row.iKey = key;
    DoUpdate(row, alongside);
}

void TdmMain::wpAddExternalTrain(int tiFile, const QString &tsCourse, const QDateTime &dtstart,
                                 const QDateTime &dtend,
                                 const std::function<void(int key)> &alongside) {
    requireEmployee(gsEmpNo);
    TrainingRow row = externalTrainingRow(tiFile, tsCourse, dtstart, dtend);
    requireTrainingTextsFit(row);  // before a key is spent on a row that cannot be kept
    row.iKey = wsfGetUniqueNo(QStringLiteral("iUnique"));
    DoUpdate(row, alongside ? [&] { alongside(row.iKey); } : std::function<void()>());
}

// Tries kKeyAttempts times, pausing 50, 100 and 150 ms in between, 300 ms in all. No pause follows
// the fourth failure; 0 then tells that no number was had.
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

void TdmMain::DoUpdate(const TrainingRow &row, const std::function<void()> &alongside) {
    insertTrainingRow(gsConnection, row, alongside);
}

namespace {

// The step that failed picks the wording. Upload and Edits carry work made here to the central
// side; Refresh and Documents bring things the other way, so the promise about the person's work
// differs.
enum class SyncStage { Upload, Edits, Refresh, Documents };

// What the person reads when a step of the synchronisation fails: what failed and what it
// means for their work, in plain words; the database's own text only as detail.
QString plainSyncFailure(SyncStage stage, const DbError &error) {
    // A right the account lacks does not come with time: say which, and who can give it.
    if (const std::optional<MissingRight> missing = missingRight(error)) {
        const QString account =
            QSqlDatabase::database(centralConnection(), false).userName().toUpper();
        // Builds the middle of the sentence. USAGE on the GENERATOR QUILLET_TRAINING_KEY reads
        // "use the sequence QUILLET_TRAINING_KEY"; other rights and object types appear in lower
        // case. Without an object name a general phrase is used.
        const QString what =
            missing->object.isEmpty()
                ? QStringLiteral("do what the synchronisation needs")
                : QStringLiteral("%1 the %2 %3")
                      .arg(missing->right == QLatin1String("USAGE") ? QStringLiteral("use")
                                                                    : missing->right.toLower(),
                           missing->objectType == QLatin1String("GENERATOR")
                               ? QStringLiteral("sequence")
                               : missing->objectType.toLower(),
                           missing->object);
        // The texts go in with a single arg call, so a percent sign and digit inside the
        // database's message are not taken for another place to fill.
        return QStringLiteral(
                   "The synchronisation cannot go on: the database account \"%1\" (config.ini, "
                   "[database] user) may not %2 on the central database. Trying again does not "
                   "help: an administrator of that database must give the account the right, "
                   "for example with:\n    %3\nNothing made here was lost: what did not go up "
                   "stays marked and goes up once the right is there.\n\nDetails: %4")
            .arg(account, what, grantFor(*missing, account), error.message());
    }
    QString what;
    if (waitedPastLimit(error)) {
        what = QStringLiteral(
                   "The synchronisation stopped because the database did not answer "
                   "within %1 seconds: another workstation or program is probably "
                   "holding the rows it needs.")
                   .arg(waitLimitSeconds());
    } else if (isConnectionLoss(error)) {
        what = QStringLiteral(
            "The synchronisation stopped because the connection to the central "
            "database was lost.");
    } else {
        switch (stage) {
            case SyncStage::Upload:
                what = QStringLiteral(
                    "The synchronisation stopped while uploading the trainings "
                    "made here.");
                break;
            case SyncStage::Edits:
                what = QStringLiteral(
                    "The synchronisation stopped while carrying the changes made "
                    "here to the central database.");
                break;
            case SyncStage::Refresh:
                what = QStringLiteral(
                    "The synchronisation stopped while refreshing the working copy "
                    "from the central database.");
                break;
            case SyncStage::Documents:
                what = QStringLiteral("The synchronisation stopped while copying new documents.");
                break;
        }
    }
    // In wpGetInfo the refresh starts after the uploads and edits, which is why a later failure
    // can say that work made here has arrived. Before that the text points to the marks that let
    // the rest go up next time.
    const QString kept =
        stage == SyncStage::Refresh || stage == SyncStage::Documents
            ? QStringLiteral(
                  "Everything made here is on the central side; the working copy is "
                  "as it was before.")
            : QStringLiteral(
                  "Nothing made here was lost: what did not go up stays marked and "
                  "goes up at the next synchronisation.");
    return QStringLiteral("%1 %2 Please try again in a few minutes.\n\nDetails: %3")
        .arg(what, kept, error.message());
}

// Runs one step; a database error leaves it as a plain message.
template <typename Step>
auto syncStep(SyncStage stage, Step step) {
    try {
        // The return type follows the step, so steps with and without a result both fit. Errors
        // other than DbError pass through unchanged, among them the plain QuilletError thrown when
        // the program is asked to end during a step.
        return step();
    } catch (const DbError &error) {
        throw QuilletError(plainSyncFailure(stage, error));
    }
}

// The central database could not be opened: nothing has been done yet.
void connectOrExplain(const QString &settingKey) {
    try {
        centralsync::connectCentral(settingKey);
    } catch (const DbError &error) {
        const QString name =
            IniFile::read(gsIniFile, QStringLiteral("database_global"), settingKey);
        throw QuilletError(
            QStringLiteral("The synchronisation could not reach the central database %1 (setting "
                           "\"database_global\"/\"%2\"); nothing was changed. Check the network "
                           "connection and try again.\n\nDetails: %3")
                .arg(name.isEmpty() ? QStringLiteral("(not set)")
                                    : QStringLiteral("\"%1\"").arg(name),
                     settingKey, error.message()));
    }
}

}  // namespace

namespace {
// The unattended log says how each table came: by what changed, or whole.
void noteRefresh(const QList<centralsync::TableRefresh> &tables) {
    for (const centralsync::TableRefresh &done : tables)
        uiseam::note(
            done.incremental
                ? QStringLiteral("Refresh of %1: incremental, %2 changed rows carried.")
                      .arg(done.table)
                      .arg(done.rowsFetched)
                : QStringLiteral("Refresh of %1: full, %2 rows carried (%3).")
                      .arg(done.table)
                      .arg(done.rowsFetched)
                      .arg(done.why.isEmpty() ? QStringLiteral("every row read") : done.why));
}

// The central connection is open only during a step of the synchronisation.
// Points the central connection at the setting's database; an empty key leaves it where it is.
struct CentralStep {
    explicit CentralStep(const QString &settingKey) {
        if (!settingKey.isEmpty()) connectOrExplain(settingKey);
    }
    // Runs when the step throws as well. The steps declare this after their SyncLock, and locals
    // go in reverse order, so the central connection is closed before that lock is let go.
    ~CentralStep() { centralsync::closeCentral(); }
};
}  // namespace

// Sends first and fetches afterwards, so that what was made here goes to the central side before
// the working copy is refreshed from it. Returns false when an upload reports false, which skips
// the remaining steps, or when trainings were set aside; a failing database step throws. The steps
// take a SyncLock again inside this one, so the lock has to allow nesting within one run.
bool TdmMain::wpGetInfo() {
    m_lastSync = SyncSummary();
    // Neither folder is empty once the settings have been read, as each falls back to a default,
    // so an empty one means that they still have to be read.
    if (gsPdfDir.isEmpty() || gsSaveDir.isEmpty()) readFolderSettings();
    // The dialog is up before the first wait, so that nobody looks at a frozen screen.
    std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    progress->begin(QStringLiteral("Synchronising"), 0);
    progress->step(QStringLiteral("Connecting to the central database ..."));
    const SyncLock lock([&] {
        progress->step(
            QStringLiteral("Waiting for another synchronisation of this working "
                           "database to finish ..."));
    });
    // Gone before the lock is let go, which is when the steps' messages are shown.
    struct HideFirst {
        // Has to stay below the lock: locals are destroyed in reverse order, so this one goes
        // first. progress is declared above the lock and would by itself outlast it.
        std::unique_ptr<ProgressSink> &dialog;
        ~HideFirst() { dialog.reset(); }
    } hideFirst{progress};
    if (!wfuploadtrain()) return false;
    wpCarryEdits();
    wpGetEmp();
    // A central database put back to an older copy lost what went up since: what was filed
    // here goes up again now, and the working copy follows.
    const QStringList again = centralsync::takeTrainingsMarkedAgain();
    if (!again.isEmpty()) {
        const QString said =
            QStringLiteral(
                "The central database was put back to an older copy: %1 training(s) "
                "filed on this workstation were no longer there and were uploaded "
                "again:\n%2")
                .arg(again.size())
                .arg(again.join(QLatin1Char('\n')));
        uiseam::note(said);
        // Shown once the lock is let go, so that another synchronisation of this working database
        // does not have to wait until the person has read it.
        SyncLock::tellAfterwards(said, QStringLiteral("Training"));
        if (!wfuploadtrain()) return false;
        wpGetEmp();
    }
    wpGetUsers();
    wpgetfiles();
    // Trainings whose record is missing were kept back (the person was told): not all was done.
    return centralsync::lastUploadStats().setAside.isEmpty();
}

bool TdmMain::wfuploadtrain() {
    const SyncLock lock;
    const CentralStep step(QStringLiteral("Employee"));
    const bool done = syncStep(SyncStage::Upload,
                               [] { return centralsync::uploadTrainings(makeProgressDialog); });
    // Added, not assigned, because wpGetInfo may upload twice: 3 trainings and then 2 sent again
    // give 5. An upload that throws adds nothing.
    m_lastSync.uploaded += centralsync::lastUploadStats().uploaded;
    return done;
}

void TdmMain::wpCarryEdits() {
    const SyncLock lock;
    const CentralStep step(QStringLiteral("Employee"));
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    const centralsync::CarriedEdits carried =
        syncStep(SyncStage::Edits, [&] { return centralsync::carryEdits(*progress); });
    m_lastSync.editsCarried += carried.carried;
    if (carried.overtaken > 0) {
        const QString said =
            QStringLiteral(
                "%1 of the changes made here (archive, revision or sector) were not "
                "carried to the central database: those rows had been changed there "
                "in the meantime, and the central values now show.\n%2")
                .arg(carried.overtaken)
                .arg(carried.overtakenNamed.join(QLatin1Char('\n')));
        uiseam::note(said);
        SyncLock::tellAfterwards(said);
    }
}

void TdmMain::wpGetEmp() {
    const SyncLock lock;
    const CentralStep step(QStringLiteral("Employee"));
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    const QList<centralsync::TableRefresh> done = syncStep(SyncStage::Refresh, [&] {
        return centralsync::refreshTables({QStringLiteral("Master"), QStringLiteral("training")},
                                          *progress);
    });
    noteRefresh(done);
    m_lastSync.refreshed += done;
}

void TdmMain::wpGetUsers() {
    const SyncLock lock;
    // Another setting than the employee steps use, so the users may come from a different central
    // database. The same connection can be pointed elsewhere because the step before has closed
    // it.
    const CentralStep step(QStringLiteral("cent"));
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    const QList<centralsync::TableRefresh> done = syncStep(SyncStage::Refresh, [&] {
        return centralsync::refreshTables({QStringLiteral("users")}, *progress);
    });
    noteRefresh(done);
    m_lastSync.refreshed += done;
}

// Copies one table over the connection as it was last pointed, and closes it afterwards. The
// result does not go into m_lastSync.
void TdmMain::wpcopy(const QString &tstable) {
    const SyncLock lock;
    // The braces are needed: with round brackets around QString() the line would declare a
    // function, and nothing would close the connection.
    const CentralStep step{QString()};  // closed in every case, as each step
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    syncStep(SyncStage::Refresh, [&] { centralsync::replaceTables({tstable}, *progress); });
}

void TdmMain::wpgetfiles() {
    const std::unique_ptr<ProgressSink> progress = makeProgressDialog();
    m_lastSync.documents = centralsync::copyNewDocuments(*progress);
}

QString TdmMain::describe(const SyncSummary &summary) {
    QStringList lines;
    lines << QStringLiteral("Sent to the central database: %1 training(s), %2 change(s) made here.")
                 .arg(summary.uploaded)
                 .arg(summary.editsCarried);
    // A table refreshed twice (after trainings went up again) counts once, as last refreshed.
    QMap<QString, centralsync::TableRefresh> tables;
    // The map sorts by name, so order keeps the sequence of first appearance. Master, training,
    // Master, training, users gives master, training, users, with the figures of the second round.
    QStringList order;
    for (const centralsync::TableRefresh &table : summary.refreshed) {
        const QString name = table.table.toLower();
        if (!tables.contains(name)) order << name;
        tables[name] = table;
    }
    QStringList brought;
    for (const QString &name : order) {
        const centralsync::TableRefresh &table = tables[name];
        const QString label = name == QLatin1String("master")     ? QStringLiteral("employees")
                              : name == QLatin1String("training") ? QStringLiteral("trainings")
                                                                  : name;
        brought << (table.incremental
                        ? QStringLiteral("%1: %2 changed row(s)").arg(label).arg(table.rowsFetched)
                        : QStringLiteral("%1: copied whole, %2 row(s)")
                              .arg(label)
                              .arg(table.rowsFetched));
    }
    if (!brought.isEmpty())
        lines << QStringLiteral("Brought to this workstation: %1.")
                     .arg(brought.join(QStringLiteral("; ")));
    const centralsync::DocumentsTaken &documents = summary.documents;
    if (documents.added.isEmpty() && documents.revised.isEmpty())
        lines << QStringLiteral("No new or revised documents.");
    if (!documents.added.isEmpty())
        lines << QStringLiteral("New document(s): %1.")
                     .arg(documents.added.join(QStringLiteral(", ")));
    if (!documents.revised.isEmpty())
        lines << QStringLiteral("Revised on another workstation, now here with their details: %1.")
                     .arg(documents.revised.join(QStringLiteral(", ")));
    return QStringLiteral("Synchronisation finished.\n\n") + lines.join(QLatin1Char('\n'));
}

// The false in these four lookups returns the handle without opening a closed connection. Callers
// should not keep the handle past the module, as the destructor removes the connection names.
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
