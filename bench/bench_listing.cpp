// The document list of the workspace: rebuilding it (catalogue read once, filter, restriction,
// grid filled and sized) against a bare listing of the same folder's *.pdf names.
// Targets: rebuilding costs at most twice the bare listing, without and with a filter and for a
// user restricted to two areas; the catalogue is read afresh at every rebuild.
#include <QApplication>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include "benchtiming.h"

#include "catalogue/catalogue.h"
#include "core/heaptuning.h"
#include "core/inifile.h"
#include "core/uglobal.h"
#include "widgets/columngrid.h"
#include "widgets/filteredit.h"
#include "workspace/fSelEmp.h"

namespace {

constexpr int kDocuments = 2000;
constexpr int kRuns = 25;

double medianMs(const std::function<void()> &work) {
    return ::medianMs(work, kRuns);
}

// Areas of the documents: two of three belong to a restricted user's areas.
QString areaOf(int i) {
    static const QStringList areas = {QStringLiteral("Boning,Kill"), QStringLiteral("Kill"),
                                      QStringLiteral("Offal")};
    return areas[i % 3];
}

// The documents folder: kDocuments files and a catalogue section for each.
void makeDocuments(const QString &pdf) {
    QByteArray catalogue;
    for (int i = 0; i < kDocuments; ++i) {
        const QString name = QStringLiteral("Procedure %1.pdf").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(QDir(pdf).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("%PDF-1.4\n");
        catalogue += "[" + name.toUtf8() + "]\r\nversion=" + QByteArray::number(i % 9) +
                     "\r\ncourse=Work procedure number " + QByteArray::number(i) +
                     "\r\narea=" + areaOf(i).toUtf8() +
                     "\r\nsection=" + QByteArray::number(i % 40) + "." + QByteArray::number(i % 7) +
                     "\r\napproved=Quality Manager\r\ndate=01/02/2023\r\n";
    }
    QFile ini(QDir(pdf).filePath(QStringLiteral("training.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(catalogue);
}

// Each rebuild is checked: exactly the documents the filter and the restriction admit, in
// name order, each with the details of its own section.
bool rowsAreRight(const ColumnGrid *grid, const QString &filter, const QString &restriction) {
    int row = 1;
    for (int i = 0; i < kDocuments; ++i) {
        const QString course = QStringLiteral("Work procedure number %1").arg(i);
        const QString section = QStringLiteral("%1.%2").arg(i % 40).arg(i % 7);
        const bool areaFits = restriction.isEmpty() || i % 3 != 2;  // Offal alone is out
        if (!(filter.isEmpty() || course.contains(filter) || section.contains(filter)) || !areaFits)
            continue;
        const QString name = QStringLiteral("Procedure %1.pdf").arg(i, 4, 10, QLatin1Char('0'));
        if (row >= grid->rowCount() || grid->cell(8, row) != name || grid->cell(2, row) != course ||
            grid->cell(3, row) != areaOf(i) || grid->cell(4, row) != QString::number(i % 9) ||
            grid->cell(5, row) != section || grid->cell(6, row) != QStringLiteral("01/02/2023") ||
            grid->cell(7, row) != QStringLiteral("Quality Manager"))
            return false;
        ++row;
    }
    return row == grid->rowCount();
}

struct Case {
    const char *name;
    QString filter;
    QString restriction;
    int expectedRows;
};

QList<Case> cases() {
    int filteredRows = 0, restrictedRows = 0;
    for (int i = 0; i < kDocuments; ++i) {
        filteredRows += QStringLiteral("Work procedure number %1").arg(i).contains("number 1");
        restrictedRows += i % 3 != 2;  // Boning or Kill, not Offal only
    }
    return {
        {"no filter", QString(), QString(), kDocuments},
        {"filter \"number 1\"", QStringLiteral("number 1"), QString(), filteredRows},
        {"user restricted to two areas", QString(), QStringLiteral("Boning, Kill"), restrictedRows},
    };
}

// One case timed beside the bare listing and checked, also for a change made to the catalogue
// meanwhile (read afresh at every rebuild, it shows at once). True when its rows are right.
bool runCase(const Case &c, const QString &pdf, const std::function<void()> &bareListing,
             QList<QPair<QString, bool>> &targets) {
    gsRestrictValue = c.restriction;
    TfrmSelEmp workspace;
    workspace.edtfilter->blockSignals(true);
    workspace.edtfilter->setText(c.filter);
    const PairedTiming t = pairedMedians([&] { workspace.wpAddPdf(); }, bareListing, kRuns);
    bool right = rowsAreRight(workspace.grdNew, c.filter, c.restriction);
    const QString catalogue = QDir(pdf).filePath(QStringLiteral("training.ini"));
    const QString first = workspace.grdNew->cell(8, 1);  // the first document listed
    IniFile::write(catalogue, first, QStringLiteral("approved"), QStringLiteral("Changed"));
    workspace.wpAddPdf();
    right &= workspace.grdNew->cell(7, 1) == QStringLiteral("Changed");
    IniFile::write(catalogue, first, QStringLiteral("approved"), QStringLiteral("Quality Manager"));
    std::printf("rebuild, %-30s: %8.2f ms, bare listing %6.2f ms, ratio %.2f (%d rows%s)\n", c.name,
                t.candidateMs, t.baselineMs, t.ratio, c.expectedRows, right ? "" : ", WRONG ROWS");
    targets.append(
        {QStringLiteral("rebuild %1 <= 2 x bare listing").arg(c.name), right && t.ratio <= 2.0});
    return right;
}

}  // namespace

int main(int argc, char *argv[]) {
    keepLargeBuffersInHeap();  // as the program does at its start
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("pdf"));
    QDir().mkpath(pdf);
    makeDocuments(pdf);
    setProgramFolder(dir.path());
    gsIniFile = dir.filePath(QStringLiteral("config.ini"));
    IniFile::write(gsIniFile, QStringLiteral("pdf"), QStringLiteral("dir"), pdf);

    const auto bareListing = [&] {
        const QStringList names = QDir(pdf).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        if (names.size() != kDocuments) std::abort();
    };
    std::printf(
        "documents: %d, catalogue sections: %d, median of %d runs, each run beside a "
        "bare listing\n",
        kDocuments, kDocuments, kRuns);
    bool allMet = true, allRight = true;
    QList<QPair<QString, bool>> targets;
    for (const Case &c : cases()) allRight &= runCase(c, pdf, bareListing, targets);
    gsRestrictValue.clear();
    const PairedTiming listing = pairedMedians([&] { listPdfFiles(pdf); }, bareListing, kRuns);
    std::printf(
        "  of which: the program's own listing of the names %.2f ms (ratio %.2f to the bare "
        "listing), catalogue read %.2f ms\n",
        listing.candidateMs, listing.ratio, medianMs([&] {
            const IniFile catalogue(QDir(pdf).filePath(QStringLiteral("training.ini")));
            catalogue.readString(QStringLiteral("Procedure 0000.pdf"), QStringLiteral("course"));
        }));
    for (const auto &[target, met] : targets) {
        std::printf("target %s: %s\n", qPrintable(target), met ? "met" : "NOT met");
        allMet &= met;
    }
    return allMet && allRight ? 0 : 1;
}
