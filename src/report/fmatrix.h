#pragma once

#include <QColor>
#include <QDateTime>
#include <QFrame>
#include <functional>
#include <memory>

#include "data/employeequeries.h"
#include "report/aheadpage.h"
#include "widgets/fBasDialog.h"

class ColumnGrid;
class DatePicker;
class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class TfrmProgress;
class OnePassLookup;
class TrainingLookup;
struct ReportData;

// A square of the colour legend; its fill is the colour the report gives a status.
class LegendSquare : public QFrame {
    Q_OBJECT
public:
    LegendSquare(const QColor &fill, QWidget *parent);
    QColor fill() const { return m_fill; }
    void setFill(const QColor &fill);

private:
    QColor m_fill;
};

// The training matrix report: every current employee against every subject, each cell the
// expiry of the latest qualifying training coloured by its stage, with the breakdown of every
// cell and the list of those expired by the report date. Opened from the workspace, and run
// without being shown by the unattended e-mail run.
class TfrmMatrix : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmMatrix(QWidget *parent = nullptr);
    ~TfrmMatrix() override;

    TfrmProgress *lProgress = nullptr;

    QTabWidget *pgcMain = nullptr;
    QWidget *tbsSet = nullptr;
    QWidget *tbsRep = nullptr;
    QWidget *tbsRepBreakdown = nullptr;
    QWidget *TabSheet1 = nullptr;

    QCheckBox *cbxSubject = nullptr;
    QLabel *Label1 = nullptr;
    ColumnGrid *grdSubject = nullptr;
    QCheckBox *cbxDept = nullptr;
    QLabel *Label2 = nullptr;
    ColumnGrid *grdDept = nullptr;
    LegendSquare *shpfirst = nullptr;
    QLabel *lblfirst = nullptr;
    LegendSquare *shp4 = nullptr;
    QLabel *lbl4 = nullptr;
    LegendSquare *shp2 = nullptr;
    QLabel *lbl2 = nullptr;
    LegendSquare *shpRefresher = nullptr;
    QLabel *lblRefresher = nullptr;
    LegendSquare *shpNoF = nullptr;
    QLabel *lblNoF = nullptr;
    QLabel *Label3 = nullptr;
    DatePicker *dtpexpire = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *cmdFinish = nullptr;

    ColumnGrid *grdEmp = nullptr;
    ColumnGrid *grdBreakdown = nullptr;
    ColumnGrid *grdExpire = nullptr;
    // Those expiring within [report] warndays days after the report date, not expired by it;
    // page and grid exist only with the setting on (when the form is made).
    QWidget *tbsExpiring = nullptr;
    QLabel *lblExpiring = nullptr;  // the window the Expiring page lists
    ColumnGrid *grdExpiring = nullptr;
    // Trainings the matrix shows expiring per week over the weeks after the report date.
    AheadPage *tbsAhead = nullptr;

    // How a run finds each cell's training; a new lookup per run. By default every qualifying
    // row is read once; tests and the benchmark compare it with one query per cell.
    std::function<std::unique_ptr<TrainingLookup>()> lookupFactory;

    // The report date: the picked date at the picker's time of day, 16:09:36. Invalid while
    // the picker holds no real date.
    QDateTime expiryMoment() const;

    void wpinitalSubjects();
    void wpinitalDept();
    void wpAddPdf();
    void wpAddSubjects();
    void wpAddEmp();
    void wpAddTraining();
    void wpCheckTraining(int tirow, int ticol);

    static constexpr int kLeadingColumns = 5;

    // [report] warndays of config.ini; 0 (off) when absent, not a number or not above 0.
    static int warnDays();

public slots:
    void cmdFinishClick();
    void Button1Click();
    void grdSubjectCheckBoxChange(int column, int row);
    void grdDeptCheckBoxChange(int column, int row);

protected:
    void FormCreate() override;
    void FormShow() override;

private:
    void buildSettingsPage();
    QList<ColumnGrid *> reportGrids() const;
    void describeExpiringWindow();

    // The progress dialog shows the employee of the row and lets the window be served: on the
    // first row and then a few times a second, not for each of many thousand rows.
    void progressRow(int row);

    std::unique_ptr<TrainingLookup> m_lookup;  // during a run only
    OnePassLookup *m_onePass = nullptr;        // m_lookup when it reads in one pass
    // During a run: the current employees, the run's findings, the subject key of each
    // subject column and the employee of the row being checked (for the one-pass lookup).
    QList<EmployeeRow> m_employees;
    std::shared_ptr<ReportData> m_data;
    std::vector<int> m_columnKeys;
    int m_rowEmployee = -1;
    qint64 m_lastServed = 0;
    // Wall-clock milliseconds of the run's report date and of the current employee's check,
    // read once rather than per cell; -1 outside a run.
    qint64 m_reportMs = -1;
    qint64 m_checkMs = -1;
    qint64 m_warnMs = 0;           // warndays in milliseconds during a run
    QList<ComingExpiry> m_coming;  // for the "Ahead" page, gathered during a run
};
