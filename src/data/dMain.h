#pragma once

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <functional>

#include "data/connections.h"
#include "data/documentrefresh.h"
#include "data/synchronisation.h"

struct SignedTraining;
struct TrainingRow;

// Where the HR database lives unless config.ini says otherwise.
inline constexpr char kDefaultHrDatabase[] =
    "127.0.0.1:G:\\database\\krell\\Dravel\\tamselglobal.gdb";
inline constexpr char kDefaultWorkingDatabase[] = "127.0.0.1:c:\\qevapps\\train.gdb";

// The data module: the one owner of the database connections, alive for the whole process.
// Also holds the user lookup for unattended runs and the training-row writer.
class TdmMain : public QObject {
    Q_OBJECT
public:
    // Registers the connections (the working, central, HR and users databases and the
    // synchronisation's lock; none opened yet), becomes dmMain and is told when the central
    // connection is lost.
    explicit TdmMain(QObject *parent = nullptr);
    // DataModuleDestroy, then the connections are removed.
    ~TdmMain() override;

    // Reads the database settings and opens the working database. Throws DbError when it cannot
    // be opened; the module stays usable and glOnline stays false.
    void DataModuleCreate();
    void wpConnectDB();
    // Loss of the central connection: the program goes offline for the rest of the run.
    void dbGlobalLost();
    void DataModuleDestroy();

    // Sets the user name and view restriction for a user code without a password; false (and
    // nothing changed) when no such user exists.
    bool wfSetLogin(const QString &tsLogin);

    // Training-row writer over the globals (see trainingwriter.h); alongside, when given, runs
    // in the row's own transaction with the key the row was given.
    void wpAddTrain(int tiFile, const QString &tsCourse, const QDateTime &tdStart,
                    const std::function<void(int key)> &alongside = {});
    // The row of one signer's training, filed as record tiFile, under a key taken before
    // (wsfGetUniqueNo); alongside runs in the row's own transaction.
    void wpAddTrain(const SignedTraining &training, int tiFile, const QDateTime &tdStart, int key,
                    const std::function<void()> &alongside);
    void wpAddExternalTrain(int tiFile, const QString &tsCourse, const QDateTime &dtstart,
                            const QDateTime &dtend,
                            const std::function<void(int key)> &alongside = {});
    // Next key of the counter column of sysno, the counter advanced; 0 after four failures.
    int wsfGetUniqueNo(const QString &tsSysNoField);
    // Inserts the row and commits; a refused row is an error. alongside runs in the row's own
    // transaction (trainingwriter.h).
    void DoUpdate(const TrainingRow &row, const std::function<void()> &alongside = {});

    // Synchronisation with the central side (see synchronisation.h): the upload of the
    // trainings made here, then, only when it succeeded, the refresh of the working tables and
    // the new documents. Reads the folder settings first when nothing has read them in this
    // run. Database errors pass to the caller. True when every step ran; false when a record
    // file could not be filed (the person was told) and nothing was refreshed.
    bool wpGetInfo();
    // True when every marked training is up (also when there was none); false when a record
    // file could not be filed.
    bool wfuploadtrain();
    // The changes made here to central rows (archive, revision, sector), carried up before the
    // refresh would undo them (localedits.h); tells the person when some were overtaken.
    void wpCarryEdits();
    void wpGetEmp();    // Master and training, together
    void wpGetUsers();  // users
    void wpcopy(const QString &tstable);
    void wpgetfiles();

    // What the last synchronisation carried each way, in plain words for the person who
    // started it.
    struct SyncSummary {
        int uploaded = 0;
        int editsCarried = 0;
        QList<centralsync::TableRefresh> refreshed;
        centralsync::DocumentsTaken documents;
    };
    const SyncSummary &lastSync() const { return m_lastSync; }
    static QString describe(const SyncSummary &summary);

    QSqlDatabase dbEmp() const;
    QSqlDatabase dbGlobal() const;
    QSqlDatabase dbGlobalHR() const;
    QSqlDatabase dbCent() const;

private:
    void applyAccount(const QString &user, const QString &password);

    SyncSummary m_lastSync;
};

// The process's data module (null before it is created and after it is destroyed).
extern TdmMain *dmMain;
