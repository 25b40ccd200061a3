#pragma once

#include <QByteArray>
#include <QPaintDevice>
#include <memory>

class PagePdfEngine;
class QPainter;

// A one-page PDF written directly by a painter: rectangles, fills, text and images, which is
// all the acknowledgement page draws. Text stays text, in the fonts Qt lays it out with, each
// embedded as the subset of glyphs the page uses; the fonts' tables are read once per process.
// Laid out like a PDF writer at 72 dpi (one unit one point), so the same drawing code gives the
// same page through either. What it cannot write (paths, transforms beyond a move, fonts
// without TrueType outlines) makes it fail, and the caller draws the page another way.
class PagePdf final : public QPaintDevice {
public:
    PagePdf(double widthPoints, double heightPoints);
    ~PagePdf() override;

    QPaintEngine *paintEngine() const override;
    // What painter.drawText(baseline, text) draws here, without the painter laying the text out
    // first: texts are laid out once per process and font.
    void drawText(QPainter &painter, const QPointF &baseline, const QString &text);
    // The file, after the painter has ended; empty when something drawn could not be written.
    QByteArray pdf() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    double m_width, m_height;
    std::unique_ptr<PagePdfEngine> m_engine;
};
