/*
 * Shows a signed PDF record in a window of its own and prints it. load reads the file into memory,
 * checks it and hands the bytes to the document, which both the view and printing draw from, so
 * load must succeed before there is anything to print. Loading reports failure by returning false
 * with a reason, while printing throws.
 */
#include "workspace/recordview.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/uiseam.h"
#include "data/recordfiles.h"
#include "signoff/pdfjoin.h"

namespace {
// Fine enough for print, small enough to hold a page in memory.
constexpr double kPrintDpi = 300;
}  // namespace

TfrmRecordView::TfrmRecordView(QWidget *parent) : QDialog(parent) {
    setWindowFlags(Qt::Window);
    // Within the work area with room for the window manager's title bar, over its opener.
    const QRect area = (parent ? parent->screen() : screen())->availableGeometry();
    // The smaller of each side wins: a work area of 1366 x 768 leaves 1326 x 688, so the window
    // becomes 900 x 688.
    const QSize size = QSize(900, 700).boundedTo(area.size() - QSize(40, 80));
    resize(size);
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    document = new QPdfDocument(this);
    view = new QPdfView(this);
    view->setDocument(document);
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    cmdPrint = new QPushButton(QStringLiteral("Print"), this);
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    // Keeps the Enter key from starting a print; it falls to Close instead.
    cmdPrint->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdPrint);
    buttons->addWidget(cmdClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view, 1);
    layout->addLayout(buttons);
    connect(cmdPrint, &QPushButton::clicked, this,
            [this] { runGuarded([this] { cmdPrintClick(); }); });
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfrmRecordView::load(const QString &path, QString *why) {
    QFile file;
    if (!openRegularFile(file, path, why)) return false;
    m_bytes = file.readAll();
    // readAll returns whatever it got before a failure, so only error() tells a cut-off read from
    // a whole file.
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return false;
    }
    if (!opensAsPdf(m_bytes, why)) return false;
    // The buffer reads m_bytes in place and the document fetches pages through it, so m_bytes must
    // not change while the record is shown.
    m_buffer = new QBuffer(&m_bytes, this);
    m_buffer->open(QIODevice::ReadOnly);
    // This overload returns nothing; the outcome is read from the status below.
    document->load(m_buffer);
    if (document->status() != QPdfDocument::Status::Ready || document->pageCount() == 0) {
        *why = QStringLiteral("it could not be shown");
        return false;
    }
    setWindowTitle(QStringLiteral("Signed record %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

void TfrmRecordView::cmdPrintClick() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print the signed record"));
    if (uiseam::runModal(&dialog) != QDialog::Accepted) return;
    printPdfDocument(*document, printer);
}

void printPdfDocument(QPdfDocument &document, QPrinter &printer) {
    QPainter painter;
    if (!painter.begin(&printer))
        throw QuilletError(QStringLiteral("The printer could not be started."));
    const QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
    for (int page = 0; page < document.pageCount(); ++page) {
        // begin has already opened the first sheet, so a new one is asked for only from the second
        // page on; otherwise a blank sheet would lead.
        if (page > 0 && !printer.newPage())
            throw QuilletError(
                QStringLiteral("The printer could not start page %1.").arg(page + 1));
        const QSizeF points = document.pagePointSize(page);
        // Page sizes come in points, 72 to the inch: an A4 page of 595 x 842 points becomes 2479 x
        // 3508 pixels.
        const QSize pixels = (points * kPrintDpi / 72).toSize();
        const QImage image = document.render(page, pixels);
        if (image.isNull())
            throw QuilletError(QStringLiteral("Page %1 of the record could not be drawn for print.")
                                   .arg(page + 1));
        // Scaled to fit the printable area, its shape kept.
        const QSizeF fitted = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        // The origin is the printable area's top left corner, so spare room falls to the right or
        // below: 2479 x 3508 in an area of 4800 x 6800 is drawn about 4800 x 6792.
        painter.drawImage(QRectF(QPointF(0, 0), fitted), image);
    }
    painter.end();
}
