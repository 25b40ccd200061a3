#pragma once

#include <QSet>
#include <functional>
#include <memory>

#include "data/signedtraining.h"
#include "widgets/fBasDialog.h"
#include "widgets/rebuildhold.h"

class ColumnGrid;
class AreaRestriction;
class FilterEdit;
class FilterPause;
class IniFile;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QLabel;
struct NextRecord;
class TfrmPDFView;

// The columns of the workspace's grids, by name for the form and its tests.
namespace workspacegrid {
// The document list ("New Training").
enum NewColumn {
    kView,
    kRevise,
    kTitle,
    kDepartment,
    kVersion,
    kSectionNo,
    kDate,
    kApproved,
    kFileName,
    kNewColumns
};
// The history; the follow-up grid copies its columns.
enum HistoryColumn {
    kCourse,
    kType,
    kAssessment,
    kHistDate,
    kExpiry,
    kDuration,
    kViewButton,
    kLevel,
    kArchive,
    kTrainer,
    kTranslator,
    kRevised,
    kKey,
    kHistoryColumns
};
}  // namespace workspacegrid

// "Select Screen", the workspace: the trainer chooses the employee, sees the documents that can
// be trained, the employee's history and due follow-ups, starts trainings and revises documents.
class TfrmSelEmp : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmSelEmp(QWidget *parent = nullptr);
    ~TfrmSelEmp() override;

    // Current employee.
    QLineEdit *edtEmpnum = nullptr;
    QLineEdit *edtEmp = nullptr;
    QPushButton *cmdChange = nullptr;
    QPushButton *cdmSynch = nullptr;
    QPushButton *AdvSmoothButton2 = nullptr;
    QTabWidget *pgcMain = nullptr;

    // "New Training": the document list.
    QWidget *tbsNew = nullptr;
    FilterEdit *edtfilter = nullptr;
    ColumnGrid *grdNew = nullptr;
    QLabel *lblNewHint = nullptr;  // what a double click or right click on the list does
    QPushButton *cmdInternal = nullptr;
    QPushButton *cmdExternal = nullptr;
    QTimer *Timer1 = nullptr;

    // "Followup Training" and "Training History".
    QWidget *tbsFollowup = nullptr;
    ColumnGrid *grdFollowup = nullptr;
    QWidget *tbsHistory = nullptr;
    ColumnGrid *grdTraining = nullptr;

    // "Check Names".
    QWidget *tbsCheck = nullptr;
    QPushButton *Button1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;

    // Document catalogue.
    void wpAddPdf();
    void wpaddline(const IniFile &tliniread, const QString &tsfile);
    bool wfupdateRow(int arow);

    // History and follow-up.
    void wploadEmp();
    void wpaddfollowup(int tirow);
    void wparchive(const QString &tiikey, const QString &tssubject);
    void wpsynchlabel();

    // Handlers.
    void cmdChangeClick();
    void grdNewButtonClick(int ACol, int ARow);
    void grdNewDblClickCell(int ARow, int ACol);
    void grdFollowupButtonClick(int ACol, int ARow);
    void grdTrainingButtonClick(int ACol, int ARow);
    void edtfilterChange();
    void Timer1Timer();
    void Button1Click();
    void AdvSmoothButton2Click();
    void cdmSynchClick();
    void cmdInternalClick();
    // False (and the person told why) when a document chosen for an entered training is no PDF.
    bool enteredDocumentOpens(const QString &document);
    // What both entries begin with: the document chosen and checked, the employee's next record
    // found and the entry dialog shown; false when the person stopped on the way.
    template <typename Entry>
    bool startEntry(const QString &kind, QString *document, NextRecord *record,
                    std::unique_ptr<Entry> *dialog);
    void cmdExternalClick();

protected:
    void FormCreate() override;
    void FormShow() override;
    // Esc never closes the workspace: closing it ends the program.
    bool escapeCancels() const override { return false; }

private:
    // The window's parts, made once by the constructor.
    QHBoxLayout *makeEmployeeBar();
    void addNewTrainingPage();
    void addHistoryPages();
    void addCheckPage();
    void connectControls();
    // The sign-off of one training: the opener's part around the modal sign-off form.
    // documentPath is read once here; earlierRecordOf names whose earlier record it is.
    void runSignoff(const QString &documentPath, const DocumentDetails &details,
                    const QString &courseType, const QString &earlierRecordOf);
    // False, and the person told why, when the training could not be recorded as started.
    bool trainingCanStart(const SignedTraining &training);
    void startNewTraining(int ARow);
    void reviseDocument(int ARow);
    // Puts a copy of chosen in target's place; false, and target as it was, when it cannot.
    bool replaceDocument(const QString &chosen, const QString &target);
    // The workspace's file dialog for documents (PDF or any other file), for a new revision or
    // the document of a training entered by hand; empty when cancelled.
    QString diapdf(const QString &caption);
    // Shows a signed record in the program's own viewer.
    void showRecordHere(const QString &record);
    QString m_lastChosenFolder;  // where diapdf opens next
    // Files the document as the record and writes the training's row, both or neither; then
    // reloads the history.
    void fileEnteredTraining(const QString &document, const QString &record,
                             const std::function<void()> &writeRow);
    // False (and a message) when no employee is chosen or the staff number cannot name a folder.
    bool employeeReady();

    RebuildHold m_rebuildHold;
    std::unique_ptr<FilterPause> m_filterPause;
    // The user's areas, taken once per listing.
    std::unique_ptr<AreaRestriction> m_restriction;
    // The employee whose history the grids show: what view and archive act on.
    QString m_historyEmpNo;
    // Keys of the history rows still waiting for upload: their records are in the local folder.
    QSet<QString> m_pendingKeys;
};
