#include "workspace/fSelEmp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "catalogue/catalogue.h"
#include "core/errors.h"
#include "core/inifile.h"
#include "core/uglobal.h"
#include "core/uiseam.h"
#include "data/dMain.h"
#include "data/localedits.h"
#include "data/recordfiles.h"
#include "data/recordhashes.h"
#include "data/trainingqueries.h"
#include "data/trainingwriter.h"
#include "report/fmatrix.h"
#include "selection/fSelect.h"
#include "signoff/fpdfView.h"
#include "signoff/pdfjoin.h"
#include "signoff/procedurebytes.h"
#include "signoff/recordproof.h"
#include "signoff/signedrecord.h"
#include "widgets/busycursor.h"
#include "widgets/columngrid.h"
#include "widgets/datepicker.h"
#include "widgets/filteredit.h"
#include "widgets/filterpause.h"
#include "workspace/fExternal.h"
#include "workspace/fSetDetails.h"
#include "workspace/finternal.h"
#include "workspace/recordview.h"

using namespace workspacegrid;

namespace {

// The file's bytes; none when it is not there.
std::optional<QByteArray> fileBytes(const QString &path) {
    QFile file(path);
    // An empty file is not the same as no file: it gives an empty array, which restoreFile writes
    // back as an empty file, while nullopt makes restoreFile delete whatever has appeared at the
    // path since.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// Puts a file back as fileBytes found it.
void restoreFile(const QString &path, const std::optional<QByteArray> &bytes) {
    if (!bytes) {
        QFile::remove(path);
        return;
    }
    // QSaveFile writes to a temporary file and replaces the real one only at commit. A short write
    // skips the commit, so the file at the path keeps its present content instead of being cut off
    // halfway.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size()) file.commit();
}

// Both files there and holding the same bytes.
bool sameBytes(const QString &a, const QString &b) {
    QFile left(a), right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly)) return false;
    // Comparing sizes first settles most differences without reading any content, and it lets the
    // loop below test only the left file for its end.
    if (left.size() != right.size()) return false;
    // Reads both files in step, 1 << 20 = 1,048,576 bytes at a time, so a large PDF is never held
    // in memory whole. Two empty files skip the loop and count as the same.
    while (!left.atEnd())
        if (left.read(1 << 20) != right.read(1 << 20)) return false;
    return true;
}

DocumentDetails detailsOf(const CatalogueEntry &entry) {
    DocumentDetails details;
    details.file = entry.file;
    details.course = entry.course;
    details.area = entry.area;
    details.section = entry.section;
    details.approved = entry.approved;
    details.revision = entry.version;
    details.issued = entry.date;
    return details;
}

// What writes the hash of an entered training's document as filed (record n at path) beside
// its row, in the row's own transaction: such a record is checked like a signed one.
std::function<void(int)> keepHashOfEntered(const QString &path, int n, const QString &document) {
    centralsync::ensureRecordHashTable(gsConnection);  // outside the row's transaction
    QFile filed(path);
    if (!filed.open(QIODevice::ReadOnly))
        throw QuilletError(QStringLiteral("The filed document \"%1\" cannot be read back: %2")
                               .arg(QDir::toNativeSeparators(path), filed.errorString()));
    centralsync::RecordHash hash = keptOfFiled(filed.readAll(), -1);
    hash.staffNo = gsEmpNo;
    hash.procedureFile = document;
    hash.recordNo = n;
    return [hash](int key) mutable {
        hash.key = key;
        hash.signKey = key;
        centralsync::storeRecordHash(gsConnection, hash);
    };
}

constexpr char kDateFormat[] = "dd/MM/yyyy";
constexpr int kRowHeight = 45;

// Gives an empty text for an invalid date and for 30/12/1899 or earlier, so the grid cell stays
// blank. The day after, 31/12/1899, would already be shown as a date.
QString shortDate(const QDateTime &when) {
    // Day counts of 0 (30/12/1899) mean "no date".
    if (!when.isValid() || when.date() <= QDate(1899, 12, 30)) return {};
    return when.toString(QLatin1String(kDateFormat));
}

// Keeps an unknown duration apart from a zero one: null gives a blank cell and 0 gives "0". Whole
// numbers lose their decimals, so 2.0 shows as "2" and 1.5 as "1.5".
QString durationText(const QVariant &duration) {
    return duration.isNull() ? QString() : QString::number(duration.toDouble());
}

QPushButton *button(const QString &caption, QWidget *parent) {
    auto *b = new QPushButton(caption, parent);
    b->setMinimumHeight(34);
    return b;
}

}  // namespace

TfrmSelEmp::TfrmSelEmp(QWidget *parent) : TfrmBasDialog(parent) {
    setWindowTitle(QStringLiteral("Select Screen"));
    resize(1100, 720);
    cmdOK->hide();
    cmdCancel->hide();

    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(8, 6, 8, 8);
    layout->addLayout(makeEmployeeBar());
    pgcMain = new QTabWidget(body());
    layout->addWidget(pgcMain, 1);
    addNewTrainingPage();
    addHistoryPages();
    addCheckPage();

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    Timer1->setSingleShot(true);
    m_filterPause =
        std::make_unique<FilterPause>(grdNew, Timer1, m_rebuildHold, [this] { wpAddPdf(); });
    connectControls();
    FormCreate();
}

QHBoxLayout *TfrmSelEmp::makeEmployeeBar() {
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Current Employee"), body()));
    edtEmpnum = new QLineEdit(body());
    edtEmp = new QLineEdit(body());
    for (QLineEdit *edit : {edtEmpnum, edtEmp}) {
        edit->setReadOnly(true);
        edit->setStyleSheet(QStringLiteral("background: yellow;"));
    }
    edtEmpnum->setMaximumWidth(140);
    top->addWidget(edtEmpnum);
    top->addWidget(edtEmp, 1);
    cmdChange = button(QStringLiteral("Change"), body());
    cdmSynch = button(QStringLiteral("Synch data"), body());
    AdvSmoothButton2 = button(QStringLiteral("View Report"), body());
    top->addWidget(cmdChange);
    top->addWidget(cdmSynch);
    top->addWidget(AdvSmoothButton2);
    return top;
}

void TfrmSelEmp::addNewTrainingPage() {
    tbsNew = new QWidget(pgcMain);
    auto *newLayout = new QVBoxLayout(tbsNew);
    auto *filterRow = new QHBoxLayout;
    edtfilter = new FilterEdit(tbsNew);
    filterRow->addWidget(edtfilter, 1);
    cmdInternal = button(QStringLiteral("Add Internal"), tbsNew);
    cmdExternal = button(QStringLiteral("Add External"), tbsNew);
    filterRow->addWidget(cmdInternal);
    filterRow->addWidget(cmdExternal);
    newLayout->addLayout(filterRow);
    grdNew = new ColumnGrid(tbsNew);
    grdNew->setHeaders(
        {QStringLiteral("View"), QStringLiteral("Revise\r\n"), QStringLiteral("Title"),
         QStringLiteral("Department"), QStringLiteral("Version"), QStringLiteral("Section No."),
         QStringLiteral("Date"), QStringLiteral("Approved By"), QStringLiteral("File Name")});
    grdNew->setDefaultRowHeight(kRowHeight);
    grdNew->setHeaderSorting(true);
    // A click hands on what the row shows; the catalogue changes only through "Set Details".
    grdNew->setEditable(false);
    grdNew->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdNew->setEnterActivates(true);
    newLayout->addWidget(grdNew, 1);
    lblNewHint = new QLabel(QStringLiteral("Double click to set Details for file"), tbsNew);
    newLayout->addWidget(lblNewHint);
    pgcMain->addTab(tbsNew, QStringLiteral("New Training"));
}

void TfrmSelEmp::addHistoryPages() {
    const QStringList historyHeaders = {QStringLiteral("Course Name"),
                                        QStringLiteral("Type"),
                                        QStringLiteral("Assesment"),
                                        QStringLiteral("Date"),
                                        QStringLiteral("Expiry"),
                                        QStringLiteral("Duration"),
                                        QString(),
                                        QString(),
                                        QString(),
                                        QStringLiteral("Trainer"),
                                        QStringLiteral("Translator"),
                                        QStringLiteral("Revised"),
                                        QString()};
    tbsFollowup = new QWidget(pgcMain);
    auto *followLayout = new QVBoxLayout(tbsFollowup);
    grdFollowup = new ColumnGrid(tbsFollowup);
    QStringList followHeaders = historyHeaders;
    for (int c = kTrainer; c < kHistoryColumns; ++c) followHeaders[c].clear();
    grdFollowup->setHeaders(followHeaders);
    grdFollowup->setDefaultRowHeight(kRowHeight);
    grdFollowup->setHeaderSorting(true);
    grdFollowup->setEditable(false);
    followLayout->addWidget(grdFollowup);
    pgcMain->addTab(tbsFollowup, QStringLiteral("Followup Training"));

    tbsHistory = new QWidget(pgcMain);
    auto *historyLayout = new QVBoxLayout(tbsHistory);
    grdTraining = new ColumnGrid(tbsHistory);
    grdTraining->setHeaders(historyHeaders);
    grdTraining->setDefaultRowHeight(kRowHeight);
    grdTraining->setHeaderSorting(true);
    grdTraining->setEditable(false);
    historyLayout->addWidget(grdTraining);
    pgcMain->addTab(tbsHistory, QStringLiteral("Training History"));
}

void TfrmSelEmp::addCheckPage() {
    tbsCheck = new QWidget(pgcMain);
    auto *checkLayout = new QVBoxLayout(tbsCheck);
    Button1 = button(QStringLiteral("Test files"), tbsCheck);
    Button1->setMaximumWidth(160);
    Memo1 = new QPlainTextEdit(tbsCheck);
    checkLayout->addWidget(Button1);
    checkLayout->addWidget(Memo1, 1);
    pgcMain->addTab(tbsCheck, QStringLiteral("Check Names"));
}

void TfrmSelEmp::connectControls() {
    connect(cmdChange, &QPushButton::clicked, this, &TfrmSelEmp::cmdChangeClick);
    connect(grdNew, &ColumnGrid::buttonClicked, this, &TfrmSelEmp::grdNewButtonClick);
    connect(grdNew, &ColumnGrid::cellDoubleClicked, this,
            [this](int column, int row) { grdNewDblClickCell(row, column); });
    connect(grdFollowup, &ColumnGrid::buttonClicked, this, &TfrmSelEmp::grdFollowupButtonClick);
    connect(grdTraining, &ColumnGrid::buttonClicked, this, &TfrmSelEmp::grdTrainingButtonClick);
    // By keyboard: Down goes from the filter to the list, Enter starts the highlighted document.
    connect(grdNew, &ColumnGrid::rowActivated, this,
            [this](int row) { grdNewButtonClick(kView, row); });
    connect(edtfilter, &FilterEdit::downPressed, this, [this] {
        if (grdNew->rowCount() < 2) return;
        grdNew->setFocus();
        grdNew->setCurrentIndex(grdNew->model()->index(0, kTitle));
    });
    connect(edtfilter, &QLineEdit::textChanged, this, &TfrmSelEmp::edtfilterChange);
    connect(edtfilter, &QLineEdit::returnPressed, this, &TfrmSelEmp::Timer1Timer);
    connect(Timer1, &QTimer::timeout, this, &TfrmSelEmp::Timer1Timer);
    connect(Button1, &QPushButton::clicked, this, &TfrmSelEmp::Button1Click);
    connect(cmdInternal, &QPushButton::clicked, this, &TfrmSelEmp::cmdInternalClick);
    connect(cmdExternal, &QPushButton::clicked, this, &TfrmSelEmp::cmdExternalClick);
    connect(AdvSmoothButton2, &QPushButton::clicked, this, &TfrmSelEmp::AdvSmoothButton2Click);
    connect(cdmSynch, &QPushButton::clicked, this, &TfrmSelEmp::cdmSynchClick);
}

TfrmSelEmp::~TfrmSelEmp() = default;

void TfrmSelEmp::FormCreate() {
    TfrmBasDialog::FormCreate();
    pgcMain->setCurrentWidget(tbsNew);

    readFolderSettings();
    // Without the folder the list stays empty; history and follow-ups still work.
    if (!QDir().mkpath(gsPdfDir))
        uiseam::showMessage(
            QStringLiteral("The documents folder \"%1\" cannot be created, so no documents "
                           "can be listed. Please ask IT to check the setting pdf/dir.")
                .arg(QDir::toNativeSeparators(gsPdfDir)));

    wpAddPdf();
    if (isViewRestricted()) {
        cmdExternal->hide();
        cmdInternal->hide();
        pgcMain->removeTab(pgcMain->indexOf(tbsCheck));
    }
    // A user who may not change the catalogue is not told to double click: it does nothing.
    if (isViewRestricted())
        lblNewHint->setText(QStringLiteral("Right click the list to save or print it"));
    Timer1->start();
}

void TfrmSelEmp::FormShow() {
    TfrmBasDialog::FormShow();
    showMaximized();
    // The employee selection opens as soon as the workspace is shown.
    QTimer::singleShot(0, this, &TfrmSelEmp::cmdChangeClick);
}

// ---- document catalogue ----

void TfrmSelEmp::wpAddPdf() {
    // Builds the document list anew from the folder, the catalogue file and the filter as typed
    // now. Row numbers from before this call no longer mean the same documents, which is why
    // callers that still need a row hold the rebuild back.
    grdNew->beginUpdate();
    grdNew->clearRows();
    // The catalogue is read once per listing.
    const IniFile catalogue(QDir(gsPdfDir).filePath(QLatin1String(kCatalogueFile)));
    // Must be set before the loop, because wpaddline admits nothing while there is no restriction
    // object. Making it anew for each listing picks up the present gsRestrictValue.
    m_restriction = std::make_unique<AreaRestriction>(gsRestrictValue);
    for (const QString &file : listPdfFiles(gsPdfDir)) wpaddline(catalogue, file);
    grdNew->endUpdate();
    grdNew->autoSizeColumns(4);
    // The rows match the filter again, which ends the stale state that edtfilterChange set.
    grdNew->setStale(false);
}

void TfrmSelEmp::wpaddline(const IniFile &tliniread, const QString &tsfile) {
    const CatalogueEntry entry = readCatalogueEntry(tliniread, tsfile);
    if (!filterAdmits(edtfilter->text(), entry)) return;
    if (!m_restriction || !m_restriction->admits(entry.area)) return;
    const int row = grdNew->addRow();
    grdNew->setCell(kFileName, row, tsfile);
    grdNew->setCell(kVersion, row, entry.version);
    grdNew->setCell(kTitle, row, entry.course);
    grdNew->setCell(kDepartment, row, entry.area);
    grdNew->setCell(kSectionNo, row, entry.section);
    grdNew->setCell(kApproved, row, entry.approved);
    grdNew->setCell(kDate, row, entry.date);
    grdNew->addButton(kView, row, QStringLiteral("Start"));
    if (!isViewRestricted()) grdNew->addButton(kRevise, row, QStringLiteral("Revise"));
}

bool TfrmSelEmp::wfupdateRow(int arow) {
    // A user with a view restriction sees only part of the catalogue and may not change it.
    if (isViewRestricted()) return false;
    std::unique_ptr<TfrmSetDetails> details;
    {
        BusyCursor busy;
        details = std::make_unique<TfrmSetDetails>(this);
    }
    details->lblCourse->setText(grdNew->cell(kTitle, 0));
    details->lblArea->setText(grdNew->cell(kDepartment, 0));
    details->lblVersion->setText(grdNew->cell(kVersion, 0));
    details->fill(details->edtCourse, grdNew->cell(kTitle, arow));
    details->fill(details->edtArea, grdNew->cell(kDepartment, arow));
    details->fill(details->edtVersion, grdNew->cell(kVersion, arow));
    details->fill(details->edtSection, grdNew->cell(kSectionNo, arow));
    details->fill(details->edtApproved, grdNew->cell(kApproved, arow));
    // Written day first; a text that is no date proposes today.
    const QString stored = grdNew->cell(kDate, arow).trimmed();
    QDate issued = QDate::fromString(stored, QLatin1String(kDateFormat));
    if (!issued.isValid()) issued = QLocale::system().toDate(stored, QLocale::ShortFormat);
    if (!issued.isValid()) issued = uiseam::now().date();
    details->dtpIssued->setDate(issued);

    if (uiseam::runModal(details.get()) != QDialog::Accepted) return false;

    CatalogueEntry entry;
    entry.file = grdNew->cell(kFileName, arow);
    entry.version = details->edtVersion->text();
    entry.course = details->edtCourse->text();
    entry.area = details->edtArea->text();
    entry.section = details->edtSection->text();
    entry.approved = details->edtApproved->text();
    entry.date = details->dtpIssued->date().toString(QLatin1String(kDateFormat));
    grdNew->setCell(kVersion, arow, entry.version);
    grdNew->setCell(kTitle, arow, entry.course);
    grdNew->setCell(kDepartment, arow, entry.area);
    grdNew->setCell(kSectionNo, arow, entry.section);
    grdNew->setCell(kApproved, arow, entry.approved);
    grdNew->setCell(kDate, arow, entry.date);

    const QString catalogue = QDir(gsPdfDir).filePath(QLatin1String(kCatalogueFile));
    writeCatalogueEntry(catalogue, entry);
    // The shared catalogue is seeded once, never overwritten from here.
    const QString shared = QDir(gsGlobalPath).filePath(QLatin1String(kCatalogueFile));
    if (!QFileInfo::exists(shared)) QFile::copy(catalogue, shared);
    return true;
}

void TfrmSelEmp::grdNewDblClickCell(int ARow, int ACol) {
    Q_UNUSED(ACol);
    // Row 0 is the heading row, which belongs to no document.
    if (ARow < 1) return;
    runGuarded([this, ARow] {
        // While the dialog is open a filter countdown may run out. Without the hold the rebuild
        // would clear the grid, and wfupdateRow would write the accepted details into whatever row
        // then has this number.
        const RebuildHold::Scope hold(m_rebuildHold);
        wfupdateRow(ARow);
    });
}

void TfrmSelEmp::edtfilterChange() {
    m_filterPause->changed();  // the list is rebuilt a second after the last keystroke
}

void TfrmSelEmp::Timer1Timer() {
    m_filterPause->fire();
}

void TfrmSelEmp::AdvSmoothButton2Click() {
    runGuarded([this] {
        // The subjects are the titles of the list as the person sees it when clicking: a
        // filter still waiting to be applied is applied first.
        if (grdNew->isStale()) Timer1Timer();
        // The titles are copied before the report form is built, so what is marked there does not
        // depend on later changes to the grid.
        QStringList titles;
        for (int row = 1; row < grdNew->rowCount(); ++row) titles.append(grdNew->cell(kTitle, row));
        const RebuildHold::Scope hold(m_rebuildHold);

        std::unique_ptr<TfrmMatrix> report;
        {
            BusyCursor busy;
            report = std::make_unique<TfrmMatrix>(this);
        }
        report->cbxSubject->setChecked(true);
        ColumnGrid *subjects = report->grdSubject;
        // Both sides are trimmed and put in upper case before comparing, so the title "Fire safety
        // " finds the subject "FIRE SAFETY".
        const auto folded = [](const QString &text) { return text.trimmed().toUpper(); };
        // Marks the first subject that matches each title and then stops looking. Two documents
        // with the same title mark the same row twice, which changes nothing, and a title without
        // a matching subject is passed over.
        for (qsizetype d = titles.size() - 1; d >= 0; --d) {
            const QString title = folded(titles[d]);
            for (int row = 1; row < subjects->rowCount(); ++row) {
                if (folded(subjects->cell(1, row)) != title) continue;
                subjects->setCell(0, row, QStringLiteral("Y"));
                subjects->setCell(2, row, QStringLiteral("Internal"));
                break;
            }
        }
        // Runs from the bottom up, because removing a row moves the ones below it: after row 3 is
        // removed, rows 2 and 1 are still where the loop expects them. A marked row with a blank
        // subject is dropped as well.
        for (int row = subjects->rowCount() - 1; row >= 1; --row)
            if (subjects->cell(0, row) != QLatin1String("Y") ||
                subjects->cell(1, row).trimmed().isEmpty())
                subjects->removeRow(row);
        uiseam::runModal(report.get());
    });
}

void TfrmSelEmp::Button1Click() {
    const QString path = QDir(gsPdfDir).filePath(QStringLiteral("training_test.ini"));
    const IniFile names(path);
    Memo1->setPlainText(names.sections().join(QLatin1Char('\n')));
    if (!QFileInfo::exists(path))
        uiseam::showMessage(
            QStringLiteral("There is no list of names to test: \"%1\" is not there.")
                .arg(QDir::toNativeSeparators(path)));
    else if (!names.readable())
        uiseam::showMessage(QStringLiteral("The list of names to test, \"%1\", could not be read.")
                                .arg(QDir::toNativeSeparators(path)));
    else if (names.sections().isEmpty())
        uiseam::showMessage(QStringLiteral("The list of names to test, \"%1\", holds no names.")
                                .arg(QDir::toNativeSeparators(path)));
}

// ---- employee ----

void TfrmSelEmp::cmdChangeClick() {
    if (!glOnline) {
        uiseam::showMessage(QStringLiteral("Application must be online to change employee"));
        return;
    }
    runGuarded([this] {
        std::unique_ptr<TfrmSelect> select;
        {
            BusyCursor busy;
            select = std::make_unique<TfrmSelect>(this);
        }
        if (uiseam::runModal(select.get()) != QDialog::Accepted) return;
        gsEmpNo = select->gsEmp;
        edtEmpnum->setText(select->gsEmp);
        edtEmp->setText(select->gsName);
        gsEmpName = edtEmp->text();
        wploadEmp();
        // Next the document: on the documents' page a typed title goes into their filter.
        if (pgcMain->currentWidget() == tbsNew) edtfilter->setFocus();
    });
}

// The common check before a training is started or entered. It tells the user the reason itself,
// so callers simply return on false. A number made only of spaces counts as none, and the folder
// name check is there because the number goes into the paths of the record files.
bool TfrmSelEmp::employeeReady() {
    if (gsEmpNo.trimmed().isEmpty()) {
        uiseam::showMessage(
            QStringLiteral("No employee is selected. Please choose the employee with "
                           "\"Change\" first."));
        return false;
    }
    if (!isSafeFolderName(gsEmpNo)) {
        uiseam::showMessage(unsafeStaffNumberMessage(gsEmpNo));
        return false;
    }
    return true;
}

// ---- history and follow-up ----

void TfrmSelEmp::wploadEmp() {
    const QList<HistoryRow> rows = loadTrainingHistory(gsEmpNo);
    m_historyEmpNo = gsEmpNo;
    m_pendingKeys.clear();
    for (ColumnGrid *grid : {grdTraining, grdFollowup}) {
        grid->beginUpdate();
        grid->clearRows();
    }
    const bool restricted = isViewRestricted();
    for (const HistoryRow &r : rows) {
        const int row = grdTraining->addRow();
        grdTraining->setCell(kCourse, row, r.subject);
        grdTraining->setCell(kType, row, r.courseType);
        grdTraining->setCell(kAssessment, row, r.assessment);
        grdTraining->setCell(kHistDate, row, shortDate(r.date));
        grdTraining->setCell(kExpiry, row, shortDate(r.expiry));
        grdTraining->setCell(kDuration, row, durationText(r.duration));
        if (r.level != 0) {
            grdTraining->addButton(kViewButton, row, QStringLiteral("view"));
            grdTraining->setCell(kLevel, row, QString::number(r.level));
        }
        if (!restricted) grdTraining->addButton(kArchive, row, QStringLiteral("Archive"));
        grdTraining->setCell(kTrainer, row, r.trainer);
        grdTraining->setCell(kTranslator, row, r.translator);
        grdTraining->setCell(kRevised, row, r.revised);
        grdTraining->setCell(kKey, row, r.key);
        if (r.provider == QLatin1String(kProviderAdded)) m_pendingKeys.insert(r.key);
        if (r.assessment.toUpper() == QLatin1String("YES")) wpaddfollowup(row);
    }
    for (ColumnGrid *grid : {grdTraining, grdFollowup}) grid->endUpdate();
    for (ColumnGrid *grid : {grdTraining, grdFollowup}) grid->autoSizeColumns(4);
    // The record number and the key are carried for the buttons, never shown; nor does the
    // follow-up show who trained or whether the document was revised since.
    grdTraining->setColumnWidth(kLevel, 0);
    grdTraining->setColumnWidth(kKey, 0);
    if (restricted) grdTraining->setColumnWidth(kArchive, 0);
    for (int c = kLevel; c < kHistoryColumns; ++c) grdFollowup->setColumnWidth(c, 0);
    wpsynchlabel();
}

void TfrmSelEmp::wpaddfollowup(int tirow) {
    const QString course = grdTraining->cell(kCourse, tirow);
    // Only the newest training of a course counts: rows above hold newer ones.
    for (int row = 1; row < tirow; ++row)
        if (grdTraining->cell(kCourse, row) == course) return;
    for (int row = 1; row < grdFollowup->rowCount(); ++row)
        if (grdFollowup->cell(kCourse, row) == course) return;
    const int row = grdFollowup->addRow();
    for (int c = 0; c < kHistoryColumns; ++c)
        grdFollowup->setCell(c, row, grdTraining->cell(c, tirow));
    const QString level = grdTraining->cell(kLevel, tirow);
    // Only a row with a record number gets a Start button. The others can still be started from
    // the document list, which looks up the follow-up by course name.
    if (!level.isEmpty() && level != QLatin1String("0"))
        grdFollowup->addButton(kViewButton, row, QStringLiteral("Start"));
}

void TfrmSelEmp::grdFollowupButtonClick(int ACol, int ARow) {
    Q_UNUSED(ACol);
    if (!glOnline) {
        uiseam::showMessage(QStringLiteral("Application must be online"));
        return;
    }
    if (!employeeReady()) return;
    runGuarded([this, ARow] {
        const RebuildHold::Scope hold(m_rebuildHold);
        // What the row says, taken now: the lists may be rebuilt while the sign-off is open.
        const QString course = grdFollowup->cell(kCourse, ARow);
        const QString courseType = followupCourseType(grdFollowup->cell(kType, ARow));
        const int level = grdFollowup->cell(kLevel, ARow).toInt();
        const QString key = grdFollowup->cell(kKey, ARow);
        // The catalogue's document for the course, whatever the document list's filter shows.
        const AreaRestriction restriction(gsRestrictValue);
        const std::optional<CatalogueEntry> entry = catalogueDocumentFor(
            gsPdfDir, course, [&](const QString &area) { return restriction.admits(area); });
        QString path;
        DocumentDetails details;
        QString earlierRecordOf;
        if (entry) {
            path = QDir(gsPdfDir).filePath(entry->file);
            details = detailsOf(*entry);
        } else {
            // Else the record the follow-up is about, in the folder where that record really
            // is, as "view" decides: this workstation's until the training is up.
            const QString folder = m_pendingKeys.contains(key) ? gsSaveDir : gsGlobalSaveDir;
            path = recordFilePath(folder, m_historyEmpNo, level);
            if (level <= 0 || !QFileInfo::exists(path)) {
                uiseam::showMessage(
                    QStringLiteral("There is no document for the follow-up \"%1\": no procedure "
                                   "in the documents folder is catalogued for that course, and "
                                   "its signed record \"%2\" cannot be found. Nothing was "
                                   "started.")
                        .arg(course, QDir::toNativeSeparators(path)));
                return;
            }
            details.course = course;
            earlierRecordOf = m_historyEmpNo;
        }
        runSignoff(path, details, courseType, earlierRecordOf);
    });
}

void TfrmSelEmp::grdTrainingButtonClick(int ACol, int ARow) {
    runGuarded([this, ACol, ARow] {
        if (ACol == kViewButton) {
            // Rows not yet uploaded have their record in this workstation's folder.
            const QString key = grdTraining->cell(kKey, ARow);
            const QString folder = m_pendingKeys.contains(key) ? gsSaveDir : gsGlobalSaveDir;
            const QString record =
                recordFilePath(folder, m_historyEmpNo, grdTraining->cell(kLevel, ARow).toInt());
            if (!QFileInfo::exists(record))
                uiseam::showMessage(
                    QStringLiteral("The signed record \"%1\" cannot be found.").arg(record));
            else if (!uiseam::openFile(record))
                showRecordHere(record);
        } else if (ACol == kArchive) {
            const QString course = grdTraining->cell(kCourse, ARow);
            if (!uiseam::askYesNo(QStringLiteral("Archive the training \"%1\" of %2? It will "
                                                 "no longer count, and no follow-up of it "
                                                 "will be due.")
                                      .arg(course, grdTraining->cell(kHistDate, ARow)),
                                  QStringLiteral("Brannow")))
                return;
            wparchive(grdTraining->cell(kKey, ARow), course);
            wpsynchlabel();  // the change waits for the next synchronisation
            grdTraining->setCell(kCourse, ARow, QStringLiteral("A ") + course);
        }
    });
}

void TfrmSelEmp::showRecordHere(const QString &record) {
    // No viewer of the desktop's: the program's own, with Print.
    TfrmRecordView view(this);
    QString why;
    if (!view.load(record, &why)) {
        uiseam::showMessage(QStringLiteral("The signed record \"%1\" cannot be shown: %2.")
                                .arg(QDir::toNativeSeparators(record), why));
        return;
    }
    uiseam::runModal(&view);
}

void TfrmSelEmp::wparchive(const QString &tiikey, const QString &tssubject) {
    // Keys are unique per employee only: the staff number picks the one training.
    archiveTraining(m_historyEmpNo, tiikey, tssubject);
}

void TfrmSelEmp::cdmSynchClick() {
    runGuarded([this] {
        bool done = false;
        {
            const RebuildHold::Scope hold(m_rebuildHold);
            done = dmMain->wpGetInfo();
        }
        wpAddPdf();
        wpsynchlabel();
        // What went up and came down; a synchronisation that stopped has said why.
        if (done) uiseam::showMessage(TdmMain::describe(dmMain->lastSync()));
        cmdChangeClick();
    });
}

void TfrmSelEmp::wpsynchlabel() {
    // Trainings to upload and rows changed here that the central side has not had yet.
    cdmSynch->setText(QStringLiteral("Synch Data (%1)")
                          .arg(countPendingUploads() + centralsync::countPendingEdits()));
}

// ---- starting trainings and revising ----

void TfrmSelEmp::grdNewButtonClick(int ACol, int ARow) {
    if (!glOnline) {
        uiseam::showMessage(QStringLiteral("Application is Offline"));
        return;
    }
    if (ACol == kRevise) {
        runGuarded([this, ARow] {
            const RebuildHold::Scope hold(m_rebuildHold);
            reviseDocument(ARow);
        });
        return;
    }
    // Only the Start button in the View column remains; clicks from other columns do nothing.
    if (ACol != kView) return;
    if (!employeeReady()) return;
    const QString title = grdNew->cell(kTitle, ARow);
    // A course with a follow-up due is started as that follow-up, so the training gets the
    // follow-up's course type instead of "First". The titles must match exactly, including case.
    for (int row = 1; row < grdFollowup->rowCount(); ++row) {
        if (grdFollowup->cell(kCourse, row) == title) {
            grdFollowupButtonClick(kViewButton, row);
            return;
        }
    }
    runGuarded([this, ARow] {
        const RebuildHold::Scope hold(m_rebuildHold);
        startNewTraining(ARow);
    });
}

void TfrmSelEmp::startNewTraining(int ARow) {
    DocumentDetails details;
    details.file = grdNew->cell(kFileName, ARow);
    details.course = grdNew->cell(kTitle, ARow);
    details.area = grdNew->cell(kDepartment, ARow);
    details.section = grdNew->cell(kSectionNo, ARow);
    details.approved = grdNew->cell(kApproved, ARow);
    details.revision = grdNew->cell(kVersion, ARow);
    details.issued = grdNew->cell(kDate, ARow);
    runSignoff(QDir(gsPdfDir).filePath(details.file), details, QStringLiteral("First"), QString());
}

bool TfrmSelEmp::trainingCanStart(const SignedTraining &training) {
    // A training without a course name would be found by no follow-up, matrix or expiry.
    if (training.document.course.trimmed().isEmpty()) {
        uiseam::showMessage(
            QStringLiteral("The document \"%1\" has no title in the catalogue, so no training "
                           "can be started on it. Please give it one first with Set Details: "
                           "double-click its row in the document list.")
                .arg(training.document.file));
        return false;
    }
    // Found out now, not after everyone has signed. The trainer proposed is replaced at
    // signing, where the capture keeps the name to what the row and the page hold.
    SignedTraining asStarted = training;
    asStarted.trainer = Participant();
    TrainingRow row = signedTrainingRow(asStarted, 1, uiseam::now(), uiseam::now());
    row.assessment = QStringLiteral("Yes");
    QStringList problems;
    const QStringList overlong = overlongTrainingTexts(row);
    if (!overlong.isEmpty())
        problems.append(QStringLiteral("%1 is longer than the database keeps")
                            .arg(overlong.join(QStringLiteral(", "))));
    const QStringList unreadable = detailsThePageCannotShow(training.document);
    if (!unreadable.isEmpty())
        problems.append(QStringLiteral("its %1 cannot be shown whole on the record's page")
                            .arg(unreadable.join(QStringLiteral(", "))));
    if (problems.isEmpty()) return true;
    uiseam::showMessage(QStringLiteral("The training on \"%1\" cannot be started: %2. Please "
                                       "shorten it with Set Details (double-click the "
                                       "document's row).")
                            .arg(training.document.file, problems.join(QStringLiteral("; "))));
    return false;
}

void TfrmSelEmp::runSignoff(const QString &documentPath, const DocumentDetails &details,
                            const QString &courseType, const QString &earlierRecordOf) {
    // Read once, before anyone signs: what is shown is what every record is joined from, and a
    // procedure that cannot be shown and joined would only be found out at Finish.
    SignedTraining training;
    QString why;
    if (!loadProcedure(documentPath, &training, &why)) {
        uiseam::showMessage(QStringLiteral("The procedure \"%1\" cannot be opened as a PDF "
                                           "document (%2), so the training was not started. "
                                           "Please ask whoever keeps the procedures to replace "
                                           "it.")
                                .arg(QDir::toNativeSeparators(documentPath), why));
        return;
    }
    const QString file = training.document.file;
    training.document = details;
    training.document.file = file;
    training.earlierRecordOf = earlierRecordOf;
    training.employee = {gsEmpNo, edtEmp->text()};
    training.trainer = {QString(), gsUserName};  // the logged-in user is proposed as trainer
    training.courseType = courseType;
    if (!trainingCanStart(training)) return;
    // The globals, for what reads them.
    gsCourse = details.course;
    gsArea = details.area;
    gsSection = details.section;
    gsApproved = details.approved;
    gsRevision = details.revision;
    gsIssued = details.issued;
    // The workspace stays beneath the maximised sign-off form: hiding a dialog that runs
    // modally would end its modal run, and with it the workspace.
    std::unique_ptr<TfrmPDFView> signoff;
    {
        BusyCursor busy;
        signoff = std::make_unique<TfrmPDFView>(nullptr);
    }
    if (!signoff->startTraining(training)) return;
    if (!earlierRecordOf.isEmpty()) signoff->othersTraining = procedureOfRecord(training);
    signoff->gdStart = uiseam::now();
    gsEmpName = edtEmp->text();
    gsManagerName = gsUserName;  // the logged-in user is proposed as trainer
    gsCourseType = courseType;
    uiseam::runModal(signoff.get());
    signoff.reset();
    // Reloaded whether or not anything was signed.
    wploadEmp();
}

void TfrmSelEmp::reviseDocument(int ARow) {
    const QString name = grdNew->cell(kFileName, ARow);  // the document clicked
    // Only one plain file inside the documents folders can ever be replaced.
    if (!isPlainFileName(name)) {
        uiseam::showMessage(QStringLiteral("\"%1\" is not the name of a document in the "
                                           "documents folder, so nothing was replaced.")
                                .arg(name));
        return;
    }
    const QString chosen = diapdf(QStringLiteral("Revise \"%1\" (%2): choose the new revision")
                                      .arg(grdNew->cell(kTitle, ARow), name));
    if (chosen.isEmpty()) return;
    // Every later training shows and joins this file: it must open as a PDF.
    if (!opensAsPdf(chosen)) {
        uiseam::showMessage(
            QStringLiteral("\"%1\" does not open as a PDF document, so the procedure was not "
                           "replaced. Please choose the new revision's PDF file.")
                .arg(QDir::toNativeSeparators(chosen)));
        return;
    }
    const QString local = QDir(gsPdfDir).filePath(name);
    // The document itself chosen again is no new revision: it would expire every training on
    // it for nothing.
    if (sameBytes(chosen, local)) {
        uiseam::showMessage(QStringLiteral("\"%1\" is the procedure as it stands, not a new "
                                           "revision, so nothing was replaced. Please choose "
                                           "the new revision's PDF file.")
                                .arg(QDir::toNativeSeparators(chosen)));
        return;
    }
    // The details are written to the catalogue by the dialog; a "No" below puts it back.
    const QString catalogue = QDir(gsPdfDir).filePath(QLatin1String(kCatalogueFile));
    const QString sharedCatalogue = QDir(gsGlobalPath).filePath(QLatin1String(kCatalogueFile));
    const std::optional<QByteArray> catalogueBefore = fileBytes(catalogue);
    const bool sharedCatalogueThere = QFileInfo::exists(sharedCatalogue);
    if (!wfupdateRow(ARow)) return;
    const QString title = grdNew->cell(kTitle, ARow);
    const int toExpire = countTrainingsToExpire(title, uiseam::now().date());
    if (!uiseam::askYesNoDefaultNo(
            QStringLiteral("Replace \"%1\" by the new revision? %2 training(s) on it will expire "
                           "today and be marked for retraining.")
                .arg(title)
                .arg(toExpire),
            QStringLiteral("Brannow"))) {
        restoreFile(catalogue, catalogueBefore);
        if (!sharedCatalogueThere) QFile::remove(sharedCatalogue);
        wpAddPdf();
        return;
    }

    const QString shared = QDir(gsGlobalPath).filePath(name);
    const bool localReplaced = replaceDocument(chosen, local);
    const bool sharedTried = QDir(gsGlobalPath).exists();
    const bool sharedReplaced = sharedTried && replaceDocument(chosen, shared);
    // The other workstations take a revision by its entry in the shared catalogue.
    QString whyNotShared;
    const bool entryShared =
        sharedReplaced &&
        writeSharedCatalogueEntry(gsGlobalPath, readCatalogueEntry(IniFile(catalogue), name),
                                  &whyNotShared);
    // The trainings on the document expire whenever the copy trainings are given was replaced.
    if (localReplaced) {
        expireTrainingsOnDocument(grdNew->cell(kTitle, ARow), uiseam::now().date());
        wpsynchlabel();  // the expiries wait for the next synchronisation
    }
    auto where = [](const QString &path) { return QDir::toNativeSeparators(path); };
    if (localReplaced && sharedReplaced && !entryShared) {
        uiseam::showMessage(
            QStringLiteral("The new revision replaced the procedure here and in the shared "
                           "documents folder, but its details could not be written to the "
                           "shared catalogue (\"%1\": %2), so the other workstations keep "
                           "training the old revision. Please revise the document again.")
                .arg(where(sharedCatalogue), whyNotShared));
        return;
    }
    if (localReplaced && (sharedReplaced || !sharedTried)) return;
    if (localReplaced)
        uiseam::showMessage(
            QStringLiteral(
                "The new revision replaced the procedure in the documents folder "
                "(\"%1\") and the trainings on it were expired, but it could not be "
                "copied to the shared documents folder (\"%2\"), which still holds "
                "the old revision. Please revise the document again: until then the next "
                "synchronisation brings the old revision back here.")
                .arg(where(local), where(shared)));
    else if (sharedReplaced)
        uiseam::showMessage(
            QStringLiteral("The new revision replaced the procedure in the shared documents "
                           "folder (\"%1\"), but it could not be copied to the documents folder "
                           "(\"%2\"), which still holds the old revision; no trainings were "
                           "expired. Please revise the document again.")
                .arg(where(shared), where(local)));
    else
        uiseam::showMessage(
            QStringLiteral("The new revision could not be copied to the documents folder "
                           "(\"%1\"); the procedure was not replaced and no trainings were "
                           "expired.")
                .arg(where(local)));
}

bool TfrmSelEmp::replaceDocument(const QString &chosen, const QString &target) {
    const QFileInfo from(chosen), to(target);
    // A link in the document's place is replaced, not taken for the chosen file.
    if (to.exists() && !to.isSymLink() && !from.isSymLink() &&
        from.canonicalFilePath() == to.canonicalFilePath())
        return true;
    // The new revision is copied beside the old one first and only then takes its name, so a
    // failed copy, or the document chosen as its own revision, never loses the document. Only
    // a regular file is copied, never through a link, and no more readable than it is: the
    // shared documents folder is open to the whole group.
    const QString incoming = target + QStringLiteral(".incoming");
    QFile::remove(incoming);
    if (copyWithoutReplacing(chosen, incoming, nullptr) != CopyResult::Filed) return false;
    // Keep the old file under another name until the new one is in place.
    const QString previous = target + QStringLiteral(".previous");
    QFile::remove(previous);
    const bool hadOld = QFileInfo::exists(target) && QFile::rename(target, previous);
    QCoreApplication::processEvents();
    if (!QFile::rename(incoming, target)) {
        if (hadOld) QFile::rename(previous, target);
        QFile::remove(incoming);
        return false;
    }
    if (hadOld) QFile::remove(previous);
    return true;
}

QString TfrmSelEmp::diapdf(const QString &caption) {
    // Opens where the last document was chosen in this run, the documents folder at first.
    const QString start = m_lastChosenFolder.isEmpty() ? gsPdfDir : m_lastChosenFolder;
    const QString chosen = uiseam::openFileName(
        this, {caption, start, QStringLiteral("PDF Document (*.pdf);;Other Document (*.*)"),
               QStringLiteral("pdf")});
    if (!chosen.isEmpty()) m_lastChosenFolder = QFileInfo(chosen).absolutePath();
    return chosen;
}

void TfrmSelEmp::fileEnteredTraining(const QString &document, const QString &record,
                                     const std::function<void()> &writeRow) {
    // The document is filed whole before the row is written; a row that cannot be written
    // takes its document back out, so no training and no record stands without the other.
    BusyCursor busy;
    // The record path must be a new one, as from nextRecordFile: the clean-up below deletes the
    // file there when the row cannot be written.
    fileRecordCopy(document, record);
    try {
        writeRow();
    } catch (...) {
        QFile::remove(record);
        // Thrown again so that the click handler's runGuarded still gets the error. The history is
        // then not loaded again, as nothing was added.
        throw;
    }
    wploadEmp();
}

bool TfrmSelEmp::enteredDocumentOpens(const QString &document) {
    // Filed as the training's signed record: anything but a PDF would be a blank record.
    QString why;
    if (opensAsPdf(document, &why)) return true;
    uiseam::showMessage(QStringLiteral("\"%1\" cannot be opened as a PDF document (%2), so no "
                                       "training was entered. Please choose the training's PDF "
                                       "document.")
                            .arg(QDir::toNativeSeparators(document), why));
    return false;
}

template <typename Entry>
bool TfrmSelEmp::startEntry(const QString &kind, QString *document, NextRecord *record,
                            std::unique_ptr<Entry> *dialog) {
    *document = diapdf(QStringLiteral("%1: the document of %2's training").arg(kind, gsEmpName));
    if (document->isEmpty() || !enteredDocumentOpens(*document)) return false;
    {
        BusyCursor busy;
        *record = nextRecordFile(gsSaveDir, gsEmpNo);
        *dialog = std::make_unique<Entry>(this);
    }
    return uiseam::runModal(dialog->get()) == QDialog::Accepted;
}

void TfrmSelEmp::cmdInternalClick() {
    if (!employeeReady()) return;
    runGuarded([this] {
        QString document;
        NextRecord record;
        std::unique_ptr<TfrmInternal> entry;
        if (!startEntry(QStringLiteral("Add Internal"), &document, &record, &entry)) return;
        const QDateTime start(entry->dtpStart->date(), QTime(0, 0));
        const int n = record.number;
        fileEnteredTraining(document, record.path, [&] {
            // What the record writer reads, set only once the document is filed.
            gsCourse = entry->cboCombo->currentText();
            gsCourseType = entry->cbotype->currentText();
            giDuration = entry->spDuration->value();
            gsAssessment = QStringLiteral("yes");
            // The trainer is whoever enters it, never the signers a sign-off left behind.
            gsManagerNo = gsUserStaffNo;
            gsManagerName = gsUserName;
            gsTranslatorNo.clear();
            gsTranslatorName.clear();
            dmMain->wpAddTrain(n, gsCourse, start,
                               keepHashOfEntered(record.path, n, QFileInfo(document).fileName()));
        });
    });
}

void TfrmSelEmp::cmdExternalClick() {
    if (!employeeReady()) return;
    runGuarded([this] {
        QString document;
        NextRecord record;
        std::unique_ptr<TfrmExternal> entry;
        if (!startEntry(QStringLiteral("Add External"), &document, &record, &entry)) return;
        const QString course = entry->cboCombo->currentText();
        const QDateTime start(entry->dtpStart->date(), QTime(0, 0));
        const QDateTime end(entry->dtpend->date(), QTime(0, 0));
        const int n = record.number;
        fileEnteredTraining(document, record.path, [&] {
            dmMain->wpAddExternalTrain(
                n, course, start, end,
                keepHashOfEntered(record.path, n, QFileInfo(document).fileName()));
        });
    });
}
