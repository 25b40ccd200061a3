// One signed record: page composition, join with a 50-page procedure, file written; beside the
// same join done by the qpdf and pdftk command-line tools. Also the stroke store's size for a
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
#include <vector>
#include "benchtiming.h"

#include "signoff/ackpage.h"
#include "signoff/pdfjoin.h"
#include "signoff/strokestore.h"

namespace {

constexpr int kRuns = 15;

double medianMs(const std::function<void()> &work) {
    return ::medianMs(work, kRuns);
}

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

void fillPage(AckPage &page, const QString &signature) {
    page.setLabel(QStringLiteral("lblTitle"), QStringLiteral("Title: Hand Washing"));
    page.setLabel(QStringLiteral("lblSection"), QStringLiteral("Section No:4.2"));
    page.setLabel(QStringLiteral("lblTrainTime"),
                  QStringLiteral("Training took 00:12  to complete"));
    page.setFirstLine(QStringLiteral("txtMan"), QStringLiteral("Alex Morgan"));
    page.setFirstLine(QStringLiteral("txtEmp"), QStringLiteral("Aoife Dunmore"));
    page.loadBitmap(QStringLiteral("prMan"), signature);
    page.loadBitmap(QStringLiteral("prEmp"), signature);
}

double timeCommand(const QString &program, const QStringList &arguments, const QString &output) {
    return medianMs([&] {
        QFile::remove(output);
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(60000);
        if (!QFile::exists(output)) std::abort();
    });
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

    const double ours = medianMs([&] {
        QFile::remove(record);
        AckPage page;
        fillPage(page, signature);
        page.writeFile(sign);
        if (!joinPdfs(procedure, sign, record)) std::abort();
    });
    std::printf("procedure: 50 pages, %.1f MB; median of %d runs\n",
                QFileInfo(procedure).size() / 1e6, kRuns);
    std::printf("ours (compose page + join + write): %8.2f ms\n", ours);
    const double composeOnly = medianMs([&] {
        AckPage page;
        fillPage(page, signature);
        page.writeFile(sign);
    });
    std::printf("  of which page composition       : %8.2f ms\n", composeOnly);
    const double joinOnly = medianMs([&] {
        QFile::remove(record);
        if (!joinPdfs(procedure, sign, record)) std::abort();
    });
    std::printf("  of which join and write         : %8.2f ms\n", joinOnly);

    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    const QString pdftk = QStandardPaths::findExecutable(QStringLiteral("pdftk"));
    bool beatsAll = true;
    if (qpdf.isEmpty()) {
        std::printf("qpdf command-line tool: not installed\n");
        beatsAll = false;
    } else {
        const double t = timeCommand(qpdf,
                                     {QStringLiteral("--empty"), QStringLiteral("--pages"),
                                      procedure, sign, QStringLiteral("--"), record},
                                     record);
        std::printf("qpdf --pages (join only)          : %8.2f ms  ours/qpdf %.2f\n", t, ours / t);
        beatsAll &= ours < t;
    }
    if (pdftk.isEmpty()) {
        std::printf("pdftk command-line tool: not installed (package pdftk-java)\n");
        beatsAll = false;
    } else {
        const double t = timeCommand(
            pdftk, {procedure, sign, QStringLiteral("cat"), QStringLiteral("output"), record},
            record);
        std::printf("pdftk cat output (join only)      : %8.2f ms  ours/pdftk %.2f\n", t, ours / t);
        beatsAll &= ours < t;
    }
    std::printf("target (ours faster than both): %s\n", beatsAll ? "met" : "NOT met");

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
    return beatsAll ? 0 : 1;
}
