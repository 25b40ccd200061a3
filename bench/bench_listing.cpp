// The document list of the workspace: rebuilding it (catalogue read once, filter, restriction,
// grid filled and sized) against a bare listing of the same folder's *.pdf names.
// Target: rebuilding costs at most three times the bare listing.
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

#include "app/columngrid.h"
#include "app/filteredit.h"
#include "app/inifile.h"
#include "app/uglobal.h"
#include "workspace/catalogue.h"
#include "workspace/fSelEmp.h"

namespace {

constexpr int kDocuments = 2000;
constexpr int kRuns = 25;

double medianMs(const std::function<void()> &work) {
    return ::medianMs(work, kRuns);
}

}  // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("pdf"));
    QDir().mkpath(pdf);

    QByteArray catalogue;
    for (int i = 0; i < kDocuments; ++i) {
        const QString name = QStringLiteral("Procedure %1.pdf").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(QDir(pdf).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("%PDF-1.4\n");
        catalogue += "[" + name.toUtf8() + "]\r\nversion=" + QByteArray::number(i % 9) +
                     "\r\ncourse=Work procedure number " + QByteArray::number(i) +
                     "\r\narea=Boning,Kill\r\nsection=" + QByteArray::number(i % 40) + "." +
                     QByteArray::number(i % 7) +
                     "\r\napproved=Quality Manager\r\ndate=01/02/2023\r\n";
    }
    QFile ini(QDir(pdf).filePath(QStringLiteral("training.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(catalogue);
    ini.close();

    setProgramFolder(dir.path());
    gsIniFile = dir.filePath(QStringLiteral("config.ini"));
    IniFile::write(gsIniFile, QStringLiteral("pdf"), QStringLiteral("dir"), pdf);

    TfrmSelEmp workspace;
    const double bare = medianMs([&] {
        const QStringList names = QDir(pdf).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        if (names.size() != kDocuments) std::abort();
    });
    const double listingOnly = medianMs([&] { listPdfFiles(pdf); });
    const double catalogueOnly = medianMs([&] {
        const IniFile catalogue(QDir(pdf).filePath(QStringLiteral("training.ini")));
        catalogue.readString(QStringLiteral("Procedure 0000.pdf"), QStringLiteral("course"));
    });
    workspace.edtfilter->blockSignals(true);
    const double full = medianMs([&] {
        workspace.wpAddPdf();
        if (workspace.grdNew->rowCount() != kDocuments + 1) std::abort();
    });
    workspace.edtfilter->setText(QStringLiteral("number 1"));
    const double filtered = medianMs([&] { workspace.wpAddPdf(); });
    const int filteredRows = workspace.grdNew->rowCount() - 1;

    std::printf("documents: %d, catalogue sections: %d, median of %d runs\n", kDocuments,
                kDocuments, kRuns);
    std::printf("bare listing of *.pdf names : %8.2f ms (baseline)\n", bare);
    std::printf("rebuild, no filter          : %8.2f ms  ratio %.2f\n", full, full / bare);
    std::printf("rebuild, filter (%4d rows)  : %8.2f ms  ratio %.2f\n", filteredRows, filtered,
                filtered / bare);
    std::printf("  of which: listing by name %.2f ms, catalogue read %.2f ms\n", listingOnly,
                catalogueOnly);
    const bool met = full <= 3 * bare && filtered <= 3 * bare;
    std::printf("target (rebuild <= 3 x bare listing): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
