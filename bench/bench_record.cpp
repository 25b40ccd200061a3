// One signed record: page composition, join with a 50-page procedure, file written; beside the
// same join done by the qpdf and pdftk command-line tools, for a plain procedure (joined by an
// incremental update) and the same procedure linearized (joined by a full rewrite), and beside
// libqpdf's own join in this process. Every record made is checked with qpdf --check, its page
// count, and the text of its last page (course and employee). Also the stroke store's size for a
// recorded 30-stroke signature against 8 bytes per pointer sample.
#include <QApplication>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>
#include <vector>
#include "benchtiming.h"

#include "signoff/ackpage.h"
#include "signoff/pdfjoin.h"
#include "signoff/strokestore.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

constexpr int kRuns = 15;

// A procedure of 50 pages, each with text and a photo-like picture (about 3.5 MB in all).
void writeProcedure(const QString &path) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    QPainter painter(&writer);
    QRandomGenerator random(42);
    for (int page = 1; page <= 50; ++page) {
        if (page > 1) writer.newPage();
        painter.drawText(QPointF(40, 40), QStringLiteral("Work procedure, page %1").arg(page));
        QImage photo(320, 240, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(random.bounded(256), (x + page) % 256, y % 256));
        painter.drawImage(QRectF(40, 60, 400, 300), photo);
    }
}

constexpr char kCourse[] = "Hand Washing";
constexpr char kEmployee[] = "Aoife Dunmore";

void fillPage(AckPage &page, const QString &signature) {
    page.setLabel(QStringLiteral("lblTitle"), QStringLiteral("Title: ") + QLatin1String(kCourse));
    page.setLabel(QStringLiteral("lblSection"), QStringLiteral("Section No:4.2"));
    page.setLabel(QStringLiteral("lblTrainTime"),
                  QStringLiteral("Training took 00:12  to complete"));
    page.setFirstLine(QStringLiteral("txtMan"), QStringLiteral("Alex Morgan"));
    page.setFirstLine(QStringLiteral("txtEmp"), QLatin1String(kEmployee));
    page.loadBitmap(QStringLiteral("prMan"), signature);
    page.loadBitmap(QStringLiteral("prEmp"), signature);
}

// Runs a command-line tool once; false (and why on standard error) unless it exits 0 and
// leaves the output.
bool runTool(const QString &program, const QStringList &arguments, const QString &output) {
    QFile::remove(output);
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0 || !QFile::exists(output)) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The record passes qpdf --check without warnings and has the pages expected.
bool recordIsSound(const QString &qpdf, const QString &record, int pages) {
    QProcess check;
    check.start(qpdf, {QStringLiteral("--check"), record});
    const bool clean = check.waitForFinished(120000) &&
                       check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    // Counted by qpdf itself, not by the code under measurement.
    QProcess count;
    count.start(qpdf, {QStringLiteral("--show-npages"), record});
    const bool counts = count.waitForFinished(120000) && count.exitCode() == 0;
    const int counted = counts ? count.readAllStandardOutput().trimmed().toInt() : -1;
    // The appended page is the acknowledgement: its text, as a text extractor reads it from
    // the last page, names the course and the employee.
    QProcess text;
    text.start(QStringLiteral("pdftotext"),
               {QStringLiteral("-f"), QString::number(pages), QStringLiteral("-l"),
                QString::number(pages), record, QStringLiteral("-")});
    const bool extracted = text.waitForFinished(120000) && text.exitCode() == 0;
    const QString lastPage =
        extracted ? QString::fromUtf8(text.readAllStandardOutput()) : QString();
    const bool named =
        lastPage.contains(QLatin1String(kCourse)) && lastPage.contains(QLatin1String(kEmployee));
    std::printf("  check of %s: qpdf --check %s, %d pages (expected %d), page %d %s\n",
                qPrintable(QFileInfo(record).fileName()), clean ? "clean" : "FAILED", counted,
                pages, pages, named ? "names course and employee" : "DOES NOT name both");
    return clean && counted == pages && named;
}

// A signature as a person draws it: 30 strokes of pointer samples a few pixels apart.
std::vector<std::vector<QPoint>> recordedSignature() {
    std::vector<std::vector<QPoint>> strokes;
    for (int s = 0; s < 30; ++s) {
        std::vector<QPoint> samples;
        const double baseX = 20 + s * 25, baseY = 125;
        for (int i = 0; i <= 40; ++i) {
            const double t = i / 40.0;
            samples.emplace_back(
                int(baseX + 20 * t + 8 * std::sin(t * 6.28 + s)),
                int(baseY + 60 * std::sin(t * 3.14 * (1 + s % 3)) * (s % 2 ? 1 : -1)));
        }
        strokes.push_back(samples);
    }
    return strokes;
}

}  // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString procedure = dir.filePath(QStringLiteral("procedure.pdf"));
    writeProcedure(procedure);
    const QString signature = dir.filePath(QStringLiteral("signature.bmp"));
    QImage ink(800, 250, QImage::Format_RGB32);
    ink.fill(QColor(255, 255, 224));
    {
        QPainter pen(&ink);
        pen.setPen(QPen(Qt::black, 2));
        for (const auto &stroke : recordedSignature())
            for (size_t i = 1; i < stroke.size(); ++i) pen.drawLine(stroke[i - 1], stroke[i]);
    }
    ink.save(signature, "BMP");
    const QString sign = dir.filePath(QStringLiteral("sign.pdf"));
    const QString record = dir.filePath(QStringLiteral("1.pdf"));
    const QString theirs = dir.filePath(QStringLiteral("tool.pdf"));
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    const QString pdftk = QStandardPaths::findExecutable(QStringLiteral("pdftk"));
    if (qpdf.isEmpty()) {
        std::printf("qpdf command-line tool: not installed; nothing to compare with\n");
        std::printf("target: NOT met\n");
        return 1;
    }
    // The same procedure linearized: it cannot take an incremental update and is rewritten.
    const QString linearized = dir.filePath(QStringLiteral("linearized.pdf"));
    if (!runTool(qpdf, {QStringLiteral("--linearize"), procedure, linearized}, linearized))
        return 1;
    const int procedurePages = pdfPageCount(procedure);

    std::printf(
        "procedure: %d pages, %.1f MB; median of %d runs, each tool run in turn with "
        "ours\n",
        procedurePages, QFileInfo(procedure).size() / 1e6, kRuns);
    std::printf(
        "the command-line tools' times include their process start-up; the in-process "
        "baseline is libqpdf's full rewrite of the same join\n");
    auto ours = [&](const QString &input) {
        return [&, input] {
            QFile::remove(record);
            AckPage page;
            fillPage(page, signature);
            page.writeFile(sign);
            if (!joinPdfs(input, sign, record)) std::abort();
        };
    };
    // The join alone, as the in-process baseline does only that: the page is composed once.
    auto joinOnly = [&](const QString &input) {
        return [&, input] {
            QFile::remove(record);
            if (!joinPdfs(input, sign, record)) std::abort();
        };
    };
    QList<QPair<QString, bool>> targets;
    bool sound = true;
    for (const auto &[name, input, incremental] : QList<std::tuple<QString, QString, bool>>{
             {QStringLiteral("plain (incremental update)"), procedure, true},
             {QStringLiteral("linearized (full rewrite)"), linearized, false}}) {
        std::printf("%s:\n", qPrintable(name));
        ours(input)();
        // A path counts as faster only when its records are whole and it took the path named.
        bool whole = recordIsSound(qpdf, record, procedurePages + 1);
        // The path named is the path timed: an update keeps the procedure's bytes in front.
        QFile in(input), out(record);
        const bool kept = in.open(QIODevice::ReadOnly) && out.open(QIODevice::ReadOnly) &&
                          out.read(in.size()) == in.readAll();
        std::printf("  path taken: %s\n", kept ? "incremental update" : "full rewrite");
        whole &= kept == incremental;
        bool toolsOk = true;
        const PairedTiming withQpdf = pairedMedians(
            ours(input),
            [&] {
                toolsOk &= runTool(qpdf,
                                   {QStringLiteral("--empty"), QStringLiteral("--pages"), input,
                                    sign, QStringLiteral("--"), theirs},
                                   theirs);
            },
            kRuns);
        std::printf("  ours (compose page + join + write): %8.2f ms\n", withQpdf.candidateMs);
        std::printf("  qpdf --pages (join only)          : %8.2f ms  ours/qpdf %.2f\n",
                    withQpdf.baselineMs, withQpdf.ratio);
        whole &= recordIsSound(qpdf, record, procedurePages + 1);  // the last one timed
        targets.append({name + QStringLiteral(": ours faster than qpdf"),
                        whole && toolsOk && withQpdf.ratio < 1.0});
        if (pdftk.isEmpty()) {
            std::printf("  pdftk command-line tool: not installed (package pdftk-java)\n");
            targets.append({name + QStringLiteral(": ours faster than pdftk"), false});
        } else {
            const PairedTiming withPdftk = pairedMedians(
                ours(input),
                [&] {
                    toolsOk &= runTool(
                        pdftk,
                        {input, sign, QStringLiteral("cat"), QStringLiteral("output"), theirs},
                        theirs);
                },
                kRuns);
            std::printf("  pdftk cat output (join only)      : %8.2f ms  ours/pdftk %.2f\n",
                        withPdftk.baselineMs, withPdftk.ratio);
            whole &= recordIsSound(qpdf, record, procedurePages + 1);
            targets.append({name + QStringLiteral(": ours faster than pdftk"),
                            whole && toolsOk && withPdftk.ratio < 1.0});
        }
        const PairedTiming withLibrary = pairedMedians(
            joinOnly(input),
            [&] {
                QFile::remove(theirs);
                QPDF base;
                base.processFile(QFile::encodeName(input).constData());
                QPDF page;
                page.processFile(QFile::encodeName(sign).constData());
                QPDFPageDocumentHelper pages(base);
                for (QPDFPageObjectHelper &p : QPDFPageDocumentHelper(page).getAllPages())
                    pages.addPage(p, false);
                const QByteArray target = QFile::encodeName(theirs);
                QPDFWriter writer(base, target.constData());
                writer.write();
            },
            kRuns);
        std::printf("  ours, join only (read, join, check, write): %8.2f ms\n",
                    withLibrary.candidateMs);
        std::printf(
            "  libqpdf full rewrite in process   : %8.2f ms  ours/libqpdf %.2f (join "
            "only)\n",
            withLibrary.baselineMs, withLibrary.ratio);
        whole &= recordIsSound(qpdf, record, procedurePages + 1);
        whole &= recordIsSound(qpdf, theirs, procedurePages + 1);  // the baseline's too
        targets.append({name + QStringLiteral(": ours within 2x of libqpdf's join in process"),
                        whole && withLibrary.ratio <= 2.0});
        sound &= whole;
    }
    targets.append({QStringLiteral("every record whole (qpdf --check, page count, path)"), sound});
    bool allMet = true;
    for (const auto &[target, met] : targets) {
        std::printf("target %s: %s\n", qPrintable(target), met ? "met" : "NOT met");
        allMet &= met;
    }

    StrokeStore store;
    int samples = 0;
    for (const auto &stroke : recordedSignature()) {
        store.beginStroke(stroke[0].x(), stroke[0].y());
        samples += int(stroke.size());
        for (size_t i = 1; i < stroke.size(); ++i)
            if (stroke[i] != stroke[i - 1])
                store.addLine(stroke[i - 1].x(), stroke[i - 1].y(), stroke[i].x(), stroke[i].y());
        store.endStroke();
    }
    std::printf(
        "signature of %d strokes, %d pointer samples: stroke store %d bytes, "
        "8 bytes per sample %d bytes (ratio %.2f)\n",
        store.count(), samples, store.storedBytes(), samples * 8,
        double(store.storedBytes()) / (samples * 8));
    return allMet ? 0 : 1;
}
