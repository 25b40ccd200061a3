/*
 * Builds the training report window and fills its pages from the database. The constructor lays
 * out the tabs and FormCreate fills the subject and sector lists; cmdFinishClick then reads the
 * trainings through a lookup made for that run and hands the findings to the grids. Columns,
 * employees and cells are worked out in that order, and each step leaves its result in the shared
 * m_data, which the grids' sources hold on to after the run drops it. A local guard object opens
 * and closes the run, so a failed query also leaves the form usable.
 */
#include "report/fmatrix.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "catalogue/catalogue.h"
#include "core/errors.h"
#include "core/inifile.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/employeequeries.h"
#include "report/matrixqueries.h"
#include "report/reportmodel.h"
#include "widgets/Progress.h"
#include "widgets/columngrid.h"
#include "widgets/datepicker.h"

namespace {

// Joined to the picked date by expiryMoment. A value stored at midnight of that date therefore
// lies 58,176,000 ms before the report's moment, not level with it.
const QTime kReportTimeOfDay(16, 9, 36);
// The day that wallMs counts from. The lookups count a stored date from the same day, so the two
// numbers can be compared directly; moving one without the other would shift each expiry against
// the report date.
const QDate kZeroDate(1899, 12, 30);
const QStringList kListHeaders = {"Emp. Num.",  "Forenames", "Surname", "Job Title",
                                  "Department", "Subject",   "Date",    "Expiry",
                                  "Stage",      "Further",   "Status"};
// Positions in kListHeaders, counted from 0. They must move with the headers when a column is put
// in or taken out before them.
enum ListColumn { kSubjectColumn = 5, kDateColumn = 6 };

// Milliseconds since 30/12/1899 00:00 on the wall clock: negative before, zero on it. The
// database keeps dates as wall-clock values and the clock reads one, so they compare as such,
// without a time-zone lookup per cell.
qint64 wallMs(const QDateTime &when) {
    // 31/12/1899 06:00 gives 86400000 + 21600000 = 108000000; 29/12/1899 18:00 gives -86400000 +
    // 64800000 = -21600000. An invalid date has no useful result, so cmdFinishClick tests its date
    // before coming here.
    return (when.date().toJulianDay() - kZeroDate.toJulianDay()) * 86400000 +
           when.time().msecsSinceStartOfDay();
}

QString dateText(const StoredTime &when) {
    return reportDateText(when);
}

ColumnGrid *reportGrid(QWidget *parent) {
    auto *grid = new ColumnGrid(parent);
    grid->setEditable(false);
    grid->setFixedCols(3);
    grid->setHeaderSorting(true);
    return grid;
}

}  // namespace

LegendSquare::LegendSquare(const QColor &fill, QWidget *parent) : QFrame(parent) {
    setFixedSize(25, 25);
    setFrameShape(QFrame::Box);
    // Without this a plain child widget does not paint its palette's Window colour, and setFill
    // would change nothing on the screen.
    setAutoFillBackground(true);
    setFill(fill);
}

// The colour is kept in m_fill as well as in the palette, because a run reads it back through
// fill() for the report's status colours. A fill changed here before a run is thus the one that
// run uses.
void LegendSquare::setFill(const QColor &fill) {
    m_fill = fill;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, fill);
    setPalette(colours);
}

TfrmMatrix::TfrmMatrix(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("Report"));
    cmdOK->hide();
    cmdCancel->hide();
    // The choice is made when the factory is called, not here: onePassReadsTraining asks the
    // database how the training texts are stored, and the one pass is right only for certain
    // character sets and collations. A caller may put another factory here before a run.
    lookupFactory = []() -> std::unique_ptr<TrainingLookup> {
        if (onePassReadsTraining()) return std::make_unique<OnePassLookup>();
        return std::make_unique<QueryPerCellLookup>();
    };

    pgcMain = new QTabWidget(body());
    auto *bodyLayout = new QVBoxLayout(body());
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(pgcMain);
    // Made without a parent; addTab makes each page a child of the tab widget, which then owns it.
    tbsSet = new QWidget;
    tbsRep = new QWidget;
    tbsRepBreakdown = new QWidget;
    TabSheet1 = new QWidget;
    pgcMain->addTab(tbsSet, QStringLiteral("Settings"));
    pgcMain->addTab(tbsRep, QStringLiteral("Report"));
    pgcMain->addTab(tbsRepBreakdown, QStringLiteral("Breakdown"));
    pgcMain->addTab(TabSheet1, QStringLiteral("Expired"));
    tbsAhead = new AheadPage;
    pgcMain->addTab(tbsAhead, QStringLiteral("Ahead"));
    buildSettingsPage();

    grdEmp = reportGrid(tbsRep);
    grdEmp->setHeaders({"Emp. Num.", "Forenames", "Surname", "Job Title", "Department"});
    grdBreakdown = reportGrid(tbsRepBreakdown);
    grdBreakdown->setHeaders(kListHeaders);
    grdBreakdown->horizontalHeader()->setSortIndicator(kDateColumn, Qt::AscendingOrder);
    grdExpire = reportGrid(TabSheet1);
    // A copy, so that the changed Subject header does not reach the Breakdown grid. The Expiring
    // grid shares it.
    QStringList expiredHeaders = kListHeaders;
    expiredHeaders[kSubjectColumn] = QStringLiteral("Subject\r\n");
    grdExpire->setHeaders(expiredHeaders);
    // In the form of the expired list, so that whoever reads one reads the other. Without the
    // setting the form is as it always was.
    QList<std::pair<QWidget *, ColumnGrid *>> pages = {
        {tbsRep, grdEmp}, {tbsRepBreakdown, grdBreakdown}, {TabSheet1, grdExpire}};
    // Decided once, while the window is built. A setting switched on later adds no page to an open
    // window, whereas the number of days is read again at each run.
    if (warnDays() > 0) {
        tbsExpiring = new QWidget;
        pgcMain->addTab(tbsExpiring, QStringLiteral("Expiring"));
        grdExpiring = reportGrid(tbsExpiring);
        grdExpiring->setHeaders(expiredHeaders);
        pages.append({tbsExpiring, grdExpiring});
    }
    for (auto [page, grid] : pages) {
        auto *layout = new QVBoxLayout(page);
        layout->addWidget(grid);
    }
    if (tbsExpiring) {
        // The page says its window, which the setting and the report's date make.
        lblExpiring = new QLabel(tbsExpiring);
        // The loop above gave this page its QVBoxLayout, which is what makes the cast valid, so
        // this has to come after it. Position 0 puts the label above the grid.
        static_cast<QVBoxLayout *>(tbsExpiring->layout())->insertWidget(0, lblExpiring);
    }

    // The button goes through runGuarded, but cmdFinishClick catches nothing itself: code that
    // calls it directly receives the exception of a failed query.
    connect(cmdFinish, &QPushButton::clicked, this,
            [this] { runGuarded([this] { cmdFinishClick(); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { runGuarded([this] { Button1Click(); }); });
    connect(grdSubject, &ColumnGrid::checkBoxChanged, this, &TfrmMatrix::grdSubjectCheckBoxChange);
    connect(grdDept, &ColumnGrid::checkBoxChanged, this, &TfrmMatrix::grdDeptCheckBoxChange);
    // Last, because it sets the date picker, the Expiring label and both settings lists, which
    // must exist by then. Called from a constructor, it runs this class's own version even if a
    // further class overrides it.
    FormCreate();
}

// Defined here and not in the header, where TrainingLookup is only declared: the unique_ptr member
// needs the whole type to delete it.
TfrmMatrix::~TfrmMatrix() = default;

int TfrmMatrix::warnDays() {
    // Read from the file at each call. The limit is applied while the number is still 64 bits
    // wide, so the narrowing to int cannot overflow: -5 gives 0, 30 gives 30 and 50000 gives
    // 36500.
    const qint64 days =
        IniFile(gsIniFile).readInteger(QStringLiteral("report"), QStringLiteral("warndays"), 0);
    // Past a hundred years nothing more could be seen coming.
    return days > 0 ? int(qMin<qint64>(days, 36500)) : 0;
}

void TfrmMatrix::buildSettingsPage() {
    auto *layout = new QGridLayout(tbsSet);

    cbxSubject = new QCheckBox(tbsSet);
    Label1 = new QLabel(QStringLiteral("I wish to Restrict by Subject"), tbsSet);
    grdSubject = new ColumnGrid(tbsSet);
    grdSubject->setEditable(false);
    // wpAddSubjects relies on this order: "Y" in column 0 marks a ticked row and column 1 holds
    // the subject. Column 2 is filled by wpAddPdf alone.
    grdSubject->setHeaders({"", "Subject", "Type"});
    grdSubject->setCheckColumn(0);
    auto *subjectHead = new QHBoxLayout;
    subjectHead->addWidget(cbxSubject);
    subjectHead->addWidget(Label1, 1);
    layout->addLayout(subjectHead, 0, 0);
    layout->addWidget(grdSubject, 1, 0, 3, 1);

    cbxDept = new QCheckBox(tbsSet);
    Label2 = new QLabel(QStringLiteral("I wish to Restrict by Training Sector"), tbsSet);
    grdDept = new ColumnGrid(tbsSet);
    grdDept->setEditable(false);
    grdDept->setHeaders({"Selected", "Training Department"});
    grdDept->setCheckColumn(0);
    auto *deptHead = new QHBoxLayout;
    deptHead->addWidget(cbxDept);
    deptHead->addWidget(Label2, 1);
    layout->addLayout(deptHead, 0, 1);
    layout->addWidget(grdDept, 1, 1, 3, 1);

    // The legend: each square's fill and its label's caption are what the report writes.
    auto *legend = new QGridLayout;
    const auto entry = [&](int row, int colour, const char *caption, LegendSquare **square,
                           QLabel **label) {
        *square = new LegendSquare(colorFromBgr(colour), tbsSet);
        *label = new QLabel(QString::fromLatin1(caption), tbsSet);
        legend->addWidget(*square, row, 0);
        legend->addWidget(*label, row, 1);
    };
    entry(0, 6447871, "First Course Complete", &shpfirst, &lblfirst);
    entry(1, 33023, "4 week refresher complete", &shp4, &lbl4);
    entry(2, 8454016, "2 year refresher complete", &shp2, &lbl2);
    entry(3, 16777088, "Refresher Needed", &shpRefresher, &lblRefresher);
    entry(4, 0xFF00FF, "No further training required", &shpNoF, &lblNoF);
    layout->addLayout(legend, 1, 2, Qt::AlignTop);

    Label3 = new QLabel(QStringLiteral("Expiry Date for report"), tbsSet);
    dtpexpire = new DatePicker(tbsSet);
    Button1 = new QPushButton(QStringLiteral("Internal"), tbsSet);
    auto *dateBox = new QVBoxLayout;
    dateBox->addWidget(Label3);
    dateBox->addWidget(dtpexpire);
    dateBox->addWidget(Button1);
    dateBox->addStretch(1);
    layout->addLayout(dateBox, 2, 2);

    cmdFinish = new QPushButton(QStringLiteral("Run Report"), tbsSet);
    QFont big(QStringLiteral("Arial"));
    big.setPixelSize(19);
    big.setBold(true);
    cmdFinish->setFont(big);
    cmdFinish->setMinimumHeight(60);
    cmdFinish->setStyleSheet(QStringLiteral("background: rgb(255, 145, 91);"));
    layout->addWidget(cmdFinish, 3, 2);
    layout->setColumnStretch(0, 3);
    layout->setColumnStretch(1, 2);
}

void TfrmMatrix::FormCreate() {
    TfrmBasDialog::FormCreate();
    lProgress = new TfrmProgress(this);
    // The date goes in before describeExpiringWindow, which reads it back from the picker.
    dtpexpire->setDate(uiseam::now().date());
    describeExpiringWindow();
    pgcMain->setCurrentWidget(tbsSet);
    wpinitalSubjects();
    wpinitalDept();
}

void TfrmMatrix::FormShow() {
    TfrmBasDialog::FormShow();
    // Leaves 25 pixels free on each side: a screen of 1920 by 1080 gives a window of 1870 by 1030.
    // Without a screen the size stays as it was.
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->geometry();
        setGeometry(area.x() + 25, area.y() + 25, area.width() - 50, area.height() - 50);
    }
}

QDateTime TfrmMatrix::expiryMoment() const {
    const QDate date = dtpexpire->date();
    return date.isValid() ? QDateTime(date, kReportTimeOfDay) : QDateTime();
}

void TfrmMatrix::wpinitalSubjects() {
    grdSubject->clearRows();
    // The subjects the last run in this scope found, so that the window opens without reading
    // the trainings; before any run, the trainings' own (kept for the next window).
    std::optional<QStringList> subjects = rememberedSubjects();
    // A remembered list that is empty is still an answer; the trainings are read only when there
    // is no list at all. A database error while keeping the new list is logged by rememberSubjects
    // and does not stop the window from opening.
    if (!subjects) {
        subjects = currentSubjects();
        rememberSubjects(*subjects);
    }
    grdSubject->beginUpdate();
    for (const QString &subject : *subjects) grdSubject->setCell(1, grdSubject->addRow(), subject);
    grdSubject->endUpdate();
    grdSubject->autoSizeColumns();  // whole subject names, as after "Internal"
}

void TfrmMatrix::wpinitalDept() {
    // Besides feeding this list, the global names the sector column for the employee query of a
    // run, so it has to be set before the first run. FormCreate sees to that.
    gsMasterDeptField = IniFile::read(gsIniFile, QStringLiteral("master"), QStringLiteral("dept"),
                                      QStringLiteral("Department"));
    grdDept->clearRows();
    grdDept->beginUpdate();
    for (const QString &sector : currentSectors(gsMasterDeptField))
        grdDept->setCell(1, grdDept->addRow(), sector);
    grdDept->endUpdate();
    grdDept->autoSizeColumns();
}

// Replaces the subjects found in the trainings by the courses of the PDF catalogue, one ticked row
// per file. Two files with the same course give two rows, and so two columns in the matrix. The
// ticks count only while cbxSubject is checked.
void TfrmMatrix::wpAddPdf() {
    grdSubject->clearRows();
    const IniFile catalogue(QDir(gsPdfDir).filePath(QStringLiteral("training.ini")));
    grdSubject->beginUpdate();
    for (const QString &file : listPdfFiles(gsPdfDir)) {
        const int row = grdSubject->addRow();
        grdSubject->setCell(0, row, QStringLiteral("Y"));
        grdSubject->setCell(1, row, readCatalogueEntry(catalogue, file).course);
        grdSubject->setCell(2, row, QStringLiteral("Internal"));
    }
    grdSubject->endUpdate();
    grdSubject->autoSizeColumns();
}

void TfrmMatrix::Button1Click() {
    wpAddPdf();
}

void TfrmMatrix::grdSubjectCheckBoxChange(int, int) {
    // Follows a change in either direction, so clearing a tick also leaves the restriction on.
    // With the restriction on and no subject ticked, the matrix has just its leading columns.
    cbxSubject->setChecked(true);
}

void TfrmMatrix::grdDeptCheckBoxChange(int, int) {
    cbxDept->setChecked(true);
}

// Decides the subject columns and writes their headers into row 0 of the matrix. Subject i stands
// in column kLeadingColumns + i, so three subjects make eight columns, 0 to 7. In a run the same
// list goes to m_data, and wpCheckTraining turns a column back into a subject by that offset.
void TfrmMatrix::wpAddSubjects() {
    // Cuts off the subject columns of the run before, so that none of their headers is left over
    // when this run has fewer subjects.
    grdEmp->setColCount(kLeadingColumns);
    QStringList subjects;
    if (cbxSubject->isChecked()) {
        for (int row = 1; row < grdSubject->rowCount(); ++row)
            if (grdSubject->cell(0, row) == QLatin1String("Y"))
                subjects.append(grdSubject->cell(1, row));
    } else {
        // Gathered by the one pass over the trainings when there is one.
        const QStringList all = m_onePass ? m_onePass->subjects() : currentSubjects();
        lProgress->setCaption(QStringLiteral("Getting Subjects"));
        lProgress->Meter->setRange(0, int(all.size()));
        lProgress->Meter->setValue(0);
        lProgress->show();
        for (const QString &subject : all) {
            lProgress->lblMessage->setText(subject);
            lProgress->stepIt();
            subjects.append(subject);
        }
        lProgress->hide();
    }
    grdEmp->setColCount(kLeadingColumns + int(subjects.size()));
    for (int i = 0; i < subjects.size(); ++i) grdEmp->setCell(kLeadingColumns + i, 0, subjects[i]);
    if (m_data) m_data->subjects = subjects;
    // One key per subject column, in the same order. Looking a key up can cost a query to fold the
    // subject's letter case, so it is done per column and not per cell. A subject the pass has not
    // met gets -1, and its cells stay empty.
    m_columnKeys.clear();
    if (m_onePass)
        for (const QString &subject : subjects)
            m_columnKeys.push_back(m_onePass->subjectKey(subject));
}

// Fills m_data->employees, in which grid row r is entry r - 1. The ticked sectors are applied here
// in memory, letter case aside, and the order of the employee query is kept. With the sector
// restriction on and nothing ticked, no employee is left.
void TfrmMatrix::wpAddEmp() {
    grdEmp->clearRows();
    QStringList sectors;  // ticked, upper-cased
    if (cbxDept->isChecked())
        for (int row = 1; row < grdDept->rowCount(); ++row)
            if (grdDept->cell(0, row) == QLatin1String("Y"))
                sectors.append(grdDept->cell(1, row).toUpper());
    // The sector column first, then the job column (asked for by the matrix alone); read once
    // per run, when the run begins.
    if (!m_data) {
        m_employees = listCurrentEmployees(gsMasterDeptField, gsDeptField);
        m_data = std::make_shared<ReportData>();
    }
    m_data->employees.clear();
    for (const EmployeeRow &employee : m_employees) {
        if (cbxDept->isChecked() && !sectors.contains(employee.sector.toUpper())) continue;
        m_data->employees.append({employee.staffNo, employee.forenames, employee.surname,
                                  employee.jobTitle, employee.sector});
    }
    grdEmp->setSource(std::make_shared<MatrixSource>(m_data));
}

void TfrmMatrix::progressRow(int row) {
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // The first row is always shown; after it at least 40 ms pass between two updates. The steady
    // clock keeps this right when the computer's time is changed during a run.
    if (row > 1 && now - m_lastServed < 40) return;
    m_lastServed = now;
    const ReportData::Employee &employee = m_data->employees[row - 1];
    lProgress->lblMessage->setText(employee.forenames + QLatin1Char(' ') + employee.surname);
    lProgress->Meter->setValue(row);
    lProgress->show();
    // Handles waiting window events in the middle of the run, which is why the run disables the
    // tabs and the exit button first.
    QApplication::processEvents();
}

// Walks the matrix row by row and lets wpCheckTraining add what it finds. The bounds come from
// grdEmp, so wpAddSubjects and wpAddEmp must have set its columns and rows. One moment is taken
// for the whole walk, so that two equal trainings cannot get different statuses.
void TfrmMatrix::wpAddTraining() {
    lProgress->setCaption(QStringLiteral("Getting dates"));
    lProgress->Meter->setRange(0, grdEmp->rowCount());
    lProgress->Meter->setValue(0);
    lProgress->show();
    // The moment of the checks, by which a status is decided.
    m_checkMs = wallMs(uiseam::now());
    m_data->checkMs = m_checkMs;
    for (int row = 1; row < grdEmp->rowCount(); ++row) {
        progressRow(row);
        // Comes before the row's first cell, since wpCheckTraining appends to the common list of
        // lines in row order.
        m_data->beginRow();
        // Found once per row, because it encodes and hashes the staff number. wpCheckTraining
        // depends on it being this row's employee.
        if (m_onePass) m_rowEmployee = m_onePass->employee(m_data->employees[row - 1].staffNo);
        for (int column = kLeadingColumns; column < grdEmp->colCount(); ++column)
            wpCheckTraining(row, column);
    }
    m_data->endRows();
    lProgress->hide();
}

// Finds the training of one cell, adds a line for it and enters that line in the lists its expiry
// belongs to. A cell without a training adds nothing.
void TfrmMatrix::wpCheckTraining(int tirow, int ticol) {
    // For a call outside a run. m_onePass is then null even if the factory makes a one-pass
    // lookup, so the cell is found through latest(), which reads the trainings itself when first
    // asked.
    if (!m_lookup) m_lookup = lookupFactory();
    if (!m_data || tirow < 1 || tirow > m_data->employees.size() || ticol < kLeadingColumns ||
        ticol - kLeadingColumns >= m_data->subjects.size())
        return;
    const ReportData::Employee &employee = m_data->employees[tirow - 1];
    qint64 record;
    if (m_onePass) {
        // The pass's own record, which the report took over.
        record = m_onePass->cellIndex(m_rowEmployee, m_columnKeys[size_t(ticol - kLeadingColumns)]);
        if (record < 0) return;  // an empty white cell, no line
    } else {
        const std::optional<QualifyingTraining> found =
            m_lookup->latest(employee.staffNo, m_data->subjects[ticol - kLeadingColumns]);
        if (!found) return;
        // Records count in tenths of a millisecond and the lookup in whole ones: one day is
        // 86400000 there and 864000000 here. A missing date keeps a mark of its own and does not
        // become day zero.
        const auto ticks = [](const StoredTime &when) { return when ? *when * 10 : kNoTicks; };
        CellTraining made;
        made.date = ticks(found->date);
        made.expiry = ticks(found->expiry);
        made.subject = m_data->texts.add(found->subject);
        made.stage = m_data->texts.add(found->stage);
        made.further = m_data->texts.add(found->further);
        record = qint64(m_data->records.size());
        m_data->records.push_back(made);
    }
    // The position the new line is about to get. The expired and expiring lists hold these
    // positions and not copies, so lines must not be reordered or removed afterwards.
    const quint32 cell = quint32(m_data->lines.size());
    m_data->lines.push_back(
        {quint32(record), quint32(tirow - 1), quint32(ticol - kLeadingColumns)});
    const CellTraining &training = m_data->records[size_t(record)];

    // A missing expiry is passed on as 0, the same number as a stored 30/12/1899 00:00.
    const qint64 expiry = storedTimeOfTicks(training.expiry).value_or(0);
    // Below 0 normally means that no run has fixed the date. A report date before 30/12/1899 is
    // negative too; it is then worked out again for each cell, with the same result.
    const qint64 reportMs = m_reportMs >= 0 ? m_reportMs : wallMs(expiryMoment());
    const ReportLists lists =
        reportListsFor(expiry, m_data->status(training) == ReportData::NoFurther, reportMs,
                       grdExpiring ? m_warnMs : 0, AheadPage::kWeeks);
    if (lists.expired) m_data->expired.push_back(cell);
    // A negative week means that the expiry has no place in the forecast. The entry carries its
    // texts and not their numbers in the pool, since it is handed on after the run has let go of
    // m_data.
    if (lists.aheadWeek >= 0) {
        ComingExpiry coming;
        coming.week = lists.aheadWeek;
        coming.staffNo = employee.staffNo;
        coming.forenames = employee.forenames;
        coming.surname = employee.surname;
        coming.sector = employee.sector;
        coming.subject = m_data->texts.text(training.subject);
        coming.expiryMs = expiry;
        coming.expiry = dateText(storedTimeOfTicks(training.expiry));
        m_coming.append(coming);
    }
    if (lists.expiring) m_data->expiring.push_back(cell);
}

void TfrmMatrix::cmdFinishClick() {
    const QDateTime reportMoment = expiryMoment();
    if (!reportMoment.isValid()) {
        uiseam::showMessage(
            QStringLiteral("Please enter the expiry date for the report as "
                           "dd/mm/yyyy."));
        return;
    }
    // Before the guard below, which disables the tab widget for the length of the run.
    pgcMain->setCurrentWidget(tbsRep);
    {
        // The grids are told once, at the end, of everything the run put in them; the lookup
        // lives for the run only. Both also when a query fails half-way.
        struct Run {
            TfrmMatrix *form;
            explicit Run(TfrmMatrix *f) : form(f) {
                // First on purpose: when a constructor throws, its destructor does not run. If the
                // factory fails here, no grid is yet held in an update and nothing is disabled.
                form->m_lookup = form->lookupFactory();  // a fresh read per run
                // Points into m_lookup without owning it, and is null for another kind of lookup.
                // The two are cleared together.
                form->m_onePass = dynamic_cast<OnePassLookup *>(form->m_lookup.get());
                for (ColumnGrid *grid : form->reportGrids()) grid->beginUpdate();
                // Window messages are processed during the run: meanwhile nothing on the
                // form may start another run, sort a grid or change the settings.
                form->pgcMain->setEnabled(false);
                form->cmdExit->setEnabled(false);
            }
            ~Run() {
                form->m_lookup.reset();
                form->m_onePass = nullptr;
                // The grids' sources keep what they show.
                form->m_data.reset();
                form->m_employees.clear();
                form->m_columnKeys.clear();
                form->m_reportMs = form->m_checkMs = -1;
                form->m_warnMs = 0;
                for (ColumnGrid *grid : form->reportGrids()) grid->endUpdate();
                form->lProgress->hide();  // also after a run that failed half-way
                form->pgcMain->setEnabled(true);
                form->cmdExit->setEnabled(true);
            }
        } run(this);
        m_reportMs = wallMs(reportMoment);
        m_warnMs = qint64(warnDays()) * 86400000;
        // Read before the lookup begins, because the pass keeps trainings only for the employees
        // it was given. With m_data also made here, wpAddEmp does not query them again.
        m_employees = listCurrentEmployees(gsMasterDeptField, gsDeptField);
        m_data = std::make_shared<ReportData>();
        // The legend's texts and colours as they stand now are the report's.
        const std::pair<QString, QColor> legend[] = {{QStringLiteral("No Expiry"), Qt::white},
                                                     {lblRefresher->text(), shpRefresher->fill()},
                                                     {lblfirst->text(), shpfirst->fill()},
                                                     {lbl4->text(), shp4->fill()},
                                                     {lbl2->text(), shp2->fill()},
                                                     {lblNoF->text(), shpNoF->fill()}};
        for (int status = 0; status < 6; ++status) {
            m_data->statusText[status] = legend[status].first;
            m_data->statusColour[status] = legend[status].second;
        }
        if (m_onePass) {
            QStringList staff;
            for (const EmployeeRow &employee : m_employees) staff.append(employee.staffNo);
            m_onePass->setEmployees(staff);
            // The rows are not counted first: the bar runs until the read is done.
            lProgress->setCaption(QStringLiteral("Reading trainings"));
            lProgress->Meter->setRange(0, 0);
            lProgress->lblMessage->clear();
            lProgress->show();
            // Called during the read after each 16384 rows, so a smaller table never reaches it.
            m_onePass->setTick([this] {
                lProgress->lblMessage->setText(
                    QStringLiteral("%L1 trainings read").arg(m_onePass->rowsRead()));
                QApplication::processEvents();
            });
        }
        m_lookup->begin();
        if (m_onePass) {
            // Texts and records are taken together, because a record holds its subject, stage and
            // further texts as numbers in this pool. The lookup still answers which record a cell
            // has, and that index fits m_data->records as long as their order is kept.
            m_data->texts = std::move(m_onePass->texts());
            m_data->records = m_onePass->takeCells();
            rememberSubjects(m_onePass->subjects());  // for the next window
        }
        wpAddSubjects();
        wpAddEmp();
        grdBreakdown->clearRows();
        grdExpire->clearRows();
        if (grdExpiring) grdExpiring->clearRows();
        // The sources are set while the lists are still empty; wpAddTraining fills them
        // afterwards, and the grids learn of it when the guard ends their update. The pointers to
        // expired and expiring lead into the object that the source shares, so they stay valid
        // with it.
        grdBreakdown->setSource(std::make_shared<LineSource>(m_data, nullptr));
        grdExpire->setSource(std::make_shared<LineSource>(m_data, &m_data->expired));
        if (grdExpiring)
            grdExpiring->setSource(std::make_shared<LineSource>(m_data, &m_data->expiring));
        m_coming.clear();
        // A run that stops half-way shows no forecast rather than the last run's.
        tbsAhead->setExpiries(reportMoment, {});
        wpAddTraining();
    }
    // Reached only when the run went through. The guard has ended by now, so the grids know their
    // rows and can size their columns to them below.
    tbsAhead->setExpiries(reportMoment, m_coming);
    m_coming.clear();
    for (ColumnGrid *grid : reportGrids()) grid->autoSizeColumns();
    describeExpiringWindow();
}

// Called when the form is made and after a finished run, not when the picker changes, so the label
// goes on naming the date of the lists beneath it.
void TfrmMatrix::describeExpiringWindow() {
    if (!lblExpiring) return;
    const QDate date = dtpexpire->date();
    lblExpiring->setText(
        date.isValid()
            ? QStringLiteral("Trainings expiring within %1 days after %2, the report's expiry "
                             "date.")
                  .arg(warnDays())
                  .arg(date.toString(QStringLiteral("dd/MM/yyyy")))
            : QStringLiteral("Trainings expiring within %1 days after the report's expiry date.")
                  .arg(warnDays()));
}

// The grids a run fills, without the two on the settings page. The guard begins and ends their
// updates through this list, so it must give the same grids both times; it does, as grdExpiring is
// set in the constructor alone.
QList<ColumnGrid *> TfrmMatrix::reportGrids() const {
    QList<ColumnGrid *> grids = {grdEmp, grdBreakdown, grdExpire};
    if (grdExpiring) grids.append(grdExpiring);
    return grids;
}
