#include "signoff/ackpage.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>
#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "signoff/pagepdf.h"
#include "widgets/emblem.h"

namespace {

constexpr double kImageScale = 1.5;

// The comment box as designed: what the comments dialog takes is measured against it.
const QRectF kCommentBox(41, 243, 438, 96);
constexpr int kCommentSize = 12;
// Comments and a long title shrink no further: smaller print is hard to read on paper.
constexpr double kSmallestReadable = 8;
constexpr int kTitleLines = 2;
const QString kEllipsis = QStringLiteral(" \u2026");

QStringList splitLines(const QString &textWithLineBreaks) {
    QString text = textWithLineBreaks;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text.split(QLatin1Char('\n'));
}

quint32 le32(const uchar *at) {
    return quint32(at[0]) | (quint32(at[1]) << 8) | (quint32(at[2]) << 16) | (quint32(at[3]) << 24);
}

// A Windows bitmap of 24 bits a pixel without compression, the kind a signature is saved as,
// read straight into the picture a reader of any bitmap makes of it; anything else is left to
// that reader (a null picture).
QImage plainBitmap(const QByteArray &file) {
    const auto *bytes = reinterpret_cast<const uchar *>(file.constData());
    if (file.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return {};
    const quint32 dataAt = le32(bytes + 10), headerSize = le32(bytes + 14);
    const qint32 width = qint32(le32(bytes + 18)), height = qint32(le32(bytes + 22));
    const int planes = bytes[26] | (bytes[27] << 8), depth = bytes[28] | (bytes[29] << 8);
    const quint32 compression = le32(bytes + 30);
    if (headerSize < 40 || planes != 1 || depth != 24 || compression != 0 || width <= 0 ||
        width > 20000 || height == 0 || height < -20000 || height > 20000)
        return {};
    const int rows = height < 0 ? -height : height;
    const qint64 stride = (qint64(width) * 3 + 3) / 4 * 4;
    if (dataAt < 14 + headerSize || qint64(dataAt) + stride * rows > file.size()) return {};
    QImage image(width, rows, QImage::Format_RGB32);
    if (image.isNull()) return {};
    for (int y = 0; y < rows; ++y) {
        // Rows are stored bottom up unless the height is negative.
        const uchar *from = bytes + dataAt + stride * (height < 0 ? y : rows - 1 - y);
        auto *to = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x, from += 3) to[x] = qRgb(from[2], from[1], from[0]);
    }
    return image;
}

QImage blankPicture() {
    QImage image(800, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// An RGB32 picture of no more than two colours: the background (the more frequent one, the
// first met on a tie) and the ink, with the picture as bits, 1 where the background shows
// (rows padded with 1 bits). One pass over the pixels.
struct TwoColours {
    QRgb background = 0, ink = 0;
    QImage bits;  // Format_Mono, colour table black, white
};

std::optional<TwoColours> twoColours(const QImage &rgb) {
    QRgb colour[2] = {0, 0};
    qint64 count[2] = {0, 0};
    int found = 0;
    // The sizes are read once: QImage's accessors are calls into the library.
    const int width = rgb.width(), height = rgb.height();
    if (width == 0 || height == 0) return std::nullopt;
    QImage bits(rgb.size(), QImage::Format_Mono);
    // Exactly black and white, or the engine writes a full-colour picture after all.
    bits.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    const int rowBytes = (width + 7) / 8;
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        uchar *row = bits.scanLine(y);
        // Eight pixels make one byte of the row, the first colour met a 1 bit.
        for (int x = 0; x < width; x += 8) {
            const int end = qMin(x + 8, width);
            uchar byte = 0xFF;
            for (int i = x; i < end; ++i) {
                const QRgb pixel = line[i] | 0xFF000000u;
                if (found > 0 && pixel == colour[0]) {
                    ++count[0];
                } else if (found > 1 && pixel == colour[1]) {
                    ++count[1];
                    byte &= uchar(~(0x80 >> (i - x)));
                } else if (found < 2) {
                    colour[found] = pixel;
                    count[found] = 1;
                    if (found++ == 1) byte &= uchar(~(0x80 >> (i - x)));
                } else {
                    return std::nullopt;
                }
            }
            row[x >> 3] = byte;
        }
    }
    TwoColours two;
    if (found == 1 || count[0] >= count[1]) {
        two.background = colour[0];
        two.ink = found == 1 ? colour[0] : colour[1];
    } else {
        // The second colour is the background: its bits are turned to 1, the padding stays 1.
        two.background = colour[1];
        two.ink = colour[0];
        const int tail = width % 8;
        const uchar padding = tail ? uchar(0xFF >> tail) : 0;
        for (int y = 0; y < height; ++y) {
            uchar *row = bits.scanLine(y);
            for (int b = 0; b < rowBytes; ++b) row[b] = uchar(~row[b]);
            if (tail) row[rowBytes - 1] |= padding;
        }
    }
    two.bits = bits;
    return two;
}

// A signature is black ink on a plain background. Such a picture goes into the page as the
// background colour filled over the box and the ink as a one-bit stencil mask at full
// resolution: it looks as it was captured, and costs a few kilobytes that compress at once.
// Other pictures are embedded in full colour at 1.5 times the box's resolution (108 dpi).
void drawPicture(QPainter &painter, const QRectF &box, const QImage &image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const auto colours = twoColours(rgb);
    if (colours && colours->background == colours->ink) {  // an empty signature
        painter.fillRect(box, QColor::fromRgb(colours->background));
        return;
    }
    if (colours && colours->ink == qRgb(0, 0, 0)) {
        painter.fillRect(box, QColor::fromRgb(colours->background));
        // Written as a one-bit grey picture, made a stencil mask by inkAsStencils: the ink
        // painted with the brush, the rest left clear over the background.
        painter.save();
        painter.setBrush(QColor::fromRgb(colours->ink));
        painter.drawImage(box, colours->bits);
        painter.restore();
        return;
    }
    const QSize target = (box.size() * kImageScale).toSize();
    if (image.width() > target.width() || image.height() > target.height())
        painter.drawImage(box,
                          image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    else
        painter.drawImage(box, image);
}

// Qt's PDF engine writes every black-and-white picture as an opaque one-bit grey image, which
// would paint the box white again. On our page such pictures are only signature ink (0 bits
// black): declaring them image masks paints their 0 bits in the fill colour set before them
// and leaves the rest clear. The text is replaced by one of the same length, so no offset moves.
void inkAsStencils(QByteArray &pdf) {
    static const QByteArray grey("/BitsPerComponent 1\n/ColorSpace /DeviceGray\n");
    static const QByteArray mask =
        QByteArray("/BitsPerComponent 1\n/ImageMask true").leftJustified(grey.size() - 1, ' ') +
        '\n';
    for (qsizetype at = pdf.indexOf(grey); at >= 0; at = pdf.indexOf(grey, at + grey.size()))
        pdf.replace(at, grey.size(), mask);
}

// The height a text may take: its box, and at least one line however small the box.
double roomFor(const AckPage::Element &e) {
    return qMax(e.box.height(), AckPage::kLineStep);
}

// The width of a line as the metrics measure it: measured once per process, font and
// resolution, as the page's design texts are the same on every page.
qreal advanceOf(const QFontMetricsF &metrics, const QFont &font, const QPaintDevice &device,
                const QString &line) {
    static QMutex lock;
    static QHash<QString, qreal> known;
    constexpr int kKept = 4096;
    const QString key = font.key() + QLatin1Char('\n') + QString::number(device.logicalDpiX()) +
                        QLatin1Char('\n') + line;
    {
        QMutexLocker locked(&lock);
        if (auto found = known.constFind(key); found != known.constEnd()) return *found;
    }
    const qreal advance = metrics.horizontalAdvance(line);
    QMutexLocker locked(&lock);
    if (known.size() >= kKept) known.clear();
    known.insert(key, advance);
    return advance;
}

// The lines as the template lays them out, one line each, stay inside the element's box.
bool fitsAsDesigned(const AckPage::Element &e, const QStringList &lines,
                    const QFontMetricsF &metrics, const QFont &font, const QPaintDevice &device) {
    for (const QString &line : lines)
        if (advanceOf(metrics, font, device, line) > e.box.width()) return false;
    return lines.size() * AckPage::kLineStep <= roomFor(e) + 0.01;
}

// The lines wrapped at the width, with the font given.
QStringList wrapped(const QStringList &lines, const QFont &font, double width,
                    QPaintDevice *device) {
    QStringList visual;
    for (const QString &line : lines) {
        QTextLayout layout(line, font, device);
        layout.beginLayout();
        bool any = false;
        for (QTextLine tl = layout.createLine(); tl.isValid(); tl = layout.createLine()) {
            tl.setLineWidth(width);
            visual.append(line.mid(tl.textStart(), tl.textLength()).trimmed());
            any = true;
        }
        layout.endLayout();
        if (!any) visual.append(QString());
    }
    return visual;
}

// A text too long for its box stays inside it: wrapped at the box's width, then in a smaller
// font (down to half its size, never under 6 points), then cut with an ellipsis.
void drawFitted(QPainter &painter, QPaintDevice &device, const AckPage::Element &e,
                const QStringList &lines) {
    const double smallest = qMax(6.0, e.fontSize * 0.5);
    QFont font(QStringLiteral("Arial"));
    font.setBold(e.bold);
    QStringList visual;
    double size = e.fontSize, step = AckPage::kLineStep;
    for (; size >= smallest; size -= 0.5) {
        font.setPointSizeF(size);
        step = AckPage::kLineStep * size / e.fontSize;
        visual = wrapped(lines, font, e.box.width(), &device);
        bool wide = false;
        const QFontMetricsF metrics(font, &device);
        for (const QString &line : visual) wide |= metrics.horizontalAdvance(line) > e.box.width();
        if (!wide && visual.size() * step <= roomFor(e) + 0.01) break;
    }
    if (size < smallest) {
        size = smallest;
        font.setPointSizeF(size);
        step = AckPage::kLineStep * size / e.fontSize;
        visual = wrapped(lines, font, e.box.width(), &device);
    }
    const QFontMetricsF metrics(font, &device);
    const int room = qMax(1, int((roomFor(e) + 0.01) / step));
    if (visual.size() > room) {
        visual = visual.mid(0, room);
        visual.last() = visual.last() + QStringLiteral(" \u2026");
    }
    painter.setFont(font);
    double y = e.box.top();
    for (const QString &line : std::as_const(visual)) {
        // A single word wider than the box is cut too.
        const QString shown = metrics.horizontalAdvance(line) > e.box.width()
                                  ? metrics.elidedText(line, Qt::ElideRight, e.box.width())
                                  : line;
        painter.drawText(QPointF(e.box.left(), y + metrics.ascent()), shown);
        y += step;
    }
}

// Paragraphs laid out at a width, one line a step below the other. A word wider than the
// width is broken; with WrapAnywhere any word may be.
class Wrapped {
public:
    Wrapped(const QStringList &paragraphs, const QFont &font, double width, double step,
            QPaintDevice *device,
            QTextOption::WrapMode mode = QTextOption::WrapAtWordBoundaryOrAnywhere)
        : m_font(font), m_width(width), m_step(step) {
        QTextOption option;
        option.setWrapMode(mode);
        for (const QString &paragraph : paragraphs) {
            auto layout = std::make_unique<QTextLayout>(paragraph, font, device);
            layout->setTextOption(option);
            layout->beginLayout();
            const int first = m_count;
            for (QTextLine line = layout->createLine(); line.isValid();
                 line = layout->createLine()) {
                line.setLineWidth(width);
                line.setPosition(QPointF(0, m_count++ * step));
            }
            layout->endLayout();
            if (m_count == first) ++m_count;  // an empty paragraph still takes its line
            m_layouts.push_back(std::move(layout));
        }
    }

    int lineCount() const { return m_count; }
    double step() const { return m_step; }
    double height() const { return m_count * m_step; }

    // The first `lines` lines from the top left corner, in the painter's font (the one laid
    // out with). When some are left out, the last one drawn ends with an ellipsis.
    void draw(QPainter &painter, QPointF topLeft, int lines) const {
        const QFontMetricsF metrics(m_font, painter.device());
        for (const auto &layout : m_layouts) {
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int index = qRound(line.y() / m_step);
                if (index >= lines) return;
                if (index < lines - 1 || lines >= m_count) {
                    line.draw(&painter, topLeft);
                    continue;
                }
                QString shown = layout->text().mid(line.textStart(), line.textLength()).trimmed();
                while (!shown.isEmpty() && metrics.horizontalAdvance(shown + kEllipsis) > m_width)
                    shown.chop(1);
                painter.drawText(topLeft + QPointF(0, line.y() + metrics.ascent()),
                                 shown + kEllipsis);
            }
        }
    }

private:
    std::vector<std::unique_ptr<QTextLayout>> m_layouts;
    QFont m_font;
    double m_width, m_step;
    int m_count = 0;
};

QFont arial(double size, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(size);
    font.setBold(bold);
    return font;
}

// Comment lines at a size: 14 points apart at the design size, closer in step with a smaller
// font.
Wrapped commentLayout(const QStringList &lines, double size, int designSize, double width,
                      QPaintDevice *device) {
    return Wrapped(lines, arial(size, false), width, AckPage::kLineStep * size / designSize,
                   device);
}

int commentRoom(const QRectF &box, double size, int designSize) {
    return qMax(1, int((qMax(box.height(), AckPage::kLineStep) + 0.01) /
                       (AckPage::kLineStep * size / designSize)));
}

// Comments are drawn whole, in the largest size from the design's down to the smallest
// readable one that holds them; the dialog takes no more than that holds. Text put on the page
// some other way may be longer: it is cut with an ellipsis rather than drawn out of its box.
void drawComment(QPainter &painter, QPaintDevice &device, const AckPage::Element &e,
                 const QStringList &lines) {
    for (double size = e.fontSize;; size -= 0.5) {
        size = qMax(size, kSmallestReadable);
        const Wrapped wrapped = commentLayout(lines, size, e.fontSize, e.box.width(), &device);
        const int room = commentRoom(e.box, size, e.fontSize);
        if (wrapped.lineCount() <= room || size <= kSmallestReadable) {
            painter.setFont(arial(size, false));
            wrapped.draw(painter, e.box.topLeft(), room);
            return;
        }
    }
}

// A title too long for its line gets two, in the room the header leaves it between the picture
// and the details boxes, below the section line, in the largest readable size that holds it.
// Lines break between words where that will do, and anywhere only where it will not.
void drawTitle(QPainter &painter, QPaintDevice &device, const AckPage::Element &e,
               const QString &text, const QRectF &room) {
    auto draw = [&](const Wrapped &wrapped, double size, int lines) {
        // As near its design place as the lines allow.
        const double below = qMin(lines, wrapped.lineCount()) * wrapped.step();
        const double top = qMax(room.top(), qMin(e.box.top(), room.bottom() - below));
        painter.setFont(arial(size, e.bold));
        wrapped.draw(painter, QPointF(room.left(), top), lines);
    };
    for (const auto mode : {QTextOption::WrapAtWordBoundaryOrAnywhere, QTextOption::WrapAnywhere})
        for (double size = e.fontSize; size >= kSmallestReadable; size -= 0.5) {
            const QFont font = arial(size, e.bold);
            const Wrapped wrapped({text}, font, room.width(),
                                  QFontMetricsF(font, &device).lineSpacing(), &device, mode);
            if (wrapped.lineCount() <= kTitleLines && wrapped.height() <= room.height()) {
                draw(wrapped, size, kTitleLines);
                return;
            }
        }
    // Longer than a course name can be: cut.
    const QFont font = arial(kSmallestReadable, e.bold);
    const Wrapped wrapped({text}, font, room.width(), QFontMetricsF(font, &device).lineSpacing(),
                          &device, QTextOption::WrapAnywhere);
    draw(wrapped, kSmallestReadable, kTitleLines);
}

}  // namespace

QRectF AckPage::roomForTitle(QPaintDevice &device) const {
    const Element &title = element(QStringLiteral("lblTitle"));
    const Element &section = element(QStringLiteral("lblSection"));
    const double below = section.box.top() +
                         QFontMetricsF(arial(section.fontSize, section.bold), &device).height() + 1;
    // Clear of the frame lines by more than the pen's half width.
    return QRectF(QPointF(title.box.left(), below),
                  QPointF(element(QStringLiteral("PRRect13")).box.left() - 2,
                          element(QStringLiteral("PRRect11")).box.bottom() - 2));
}

bool AckPage::fitsReadably(const QString &name, const QString &text) const {
    const Element &e = element(name);
    QBuffer nowhere;
    QPdfWriter writer(&nowhere);
    writer.setResolution(72);
    const QStringList lines = e.kind == Kind::Label ? QStringList{text} : splitLines(text);
    if (e.wraps) return commentFits(text);
    if (name == QLatin1String("lblTitle")) {
        // The header's room for a title: two lines, as drawTitle lays them out.
        const QRectF room = roomForTitle(writer);
        for (const auto mode :
             {QTextOption::WrapAtWordBoundaryOrAnywhere, QTextOption::WrapAnywhere})
            for (double size = e.fontSize; size >= kSmallestReadable; size -= 0.5) {
                const QFont font = arial(size, e.bold);
                const Wrapped wrapped({text}, font, room.width(),
                                      QFontMetricsF(font, &writer).lineSpacing(), &writer, mode);
                if (wrapped.lineCount() <= kTitleLines && wrapped.height() <= room.height())
                    return true;
            }
        return false;
    }
    // As drawFitted lays it out, in a size no smaller than a reader can read.
    for (double size = e.fontSize; size >= kSmallestReadable; size -= 0.5) {
        const QFont font = arial(size, e.bold);
        const double step = kLineStep * size / e.fontSize;
        const QStringList visual = wrapped(lines, font, e.box.width(), &writer);
        const QFontMetricsF metrics(font, &writer);
        bool wide = false;
        for (const QString &line : visual) wide |= metrics.horizontalAdvance(line) > e.box.width();
        if (!wide && visual.size() * step <= roomFor(e) + 0.01) return true;
    }
    return false;
}

bool AckPage::commentFits(const QString &textWithLineBreaks) {
    // Measured on the same kind of device as the page is drawn on, so both agree.
    QBuffer nowhere;
    QPdfWriter writer(&nowhere);
    writer.setResolution(72);
    return commentLayout(splitLines(textWithLineBreaks), kSmallestReadable, kCommentSize,
                         kCommentBox.width(), &writer)
               .lineCount() <= commentRoom(kCommentBox, kSmallestReadable, kCommentSize);
}

const QStringList &AckPage::acknowledgementText() {
    static const QStringList lines = {
        QStringLiteral("I hereby acknowledge that I have received, read and understand the work "
                       "instructions. I also acknowledge that"),
        QStringLiteral(" I have received adequate instruction andpartook in training on how to "
                       "carry out this procedure. I have been issued with a copy of"),
        QStringLiteral("the risk assessment and made aware of the hazards and controls "
                       "associated with this task. I  am aware "),
        QStringLiteral("that an additional copy of this training can be received from my "
                       "Department Manager or Supervisor.")};
    return lines;
}

AckPage::AckPage() {
    // A box is where its element may draw: a label whose text changes reaches to the frame
    // around it (the duration, the stage line), the title stops at the date column (a title
    // too long for it takes the header's room below the section line, see drawTitle).
    using K = Kind;
    auto add = [this](const char *name, K kind, double x, double y, double w, double h,
                      int size = 0, bool bold = false, const QStringList &lines = {}) {
        Element e;
        e.name = QString::fromLatin1(name);
        e.kind = kind;
        e.box = QRectF(x, y, w, h);
        e.fontSize = size;
        e.bold = bold;
        e.lines = lines;
        m_elements.append(e);
        return &m_elements.last();
    };
    auto rect = [&](const char *name, double x, double y, double w, double h) {
        add(name, K::Rectangle, x, y, w, h);
    };
    auto label = [&](const char *name, double x, double y, double w, double h, int size, bool bold,
                     const QString &text) { add(name, K::Label, x, y, w, h, size, bold, {text}); };
    auto text = [&](const char *name, double x, double y, double w, double h, int size,
                    const QStringList &lines, bool wraps = false) {
        add(name, K::Text, x, y, w, h, size, false, lines)->wraps = wraps;
    };
    auto image = [&](const char *name, double x, double y, double w, double h,
                     const QImage &picture, bool blank) {
        Element *e = add(name, K::Image, x, y, w, h);
        e->image = picture;
        e->blank = blank;
    };
    // Made once per process and shared by every page (a picture loaded replaces its own).
    static const QImage blank = blankPicture();
    static const QImage emblem = emblemPicture(QSize(81, 76), Qt::white);
    rect("PRRect7", 27, 521, 462, 153);
    rect("PRRect1", 41, 558, 23, 23);
    rect("PRRect3", 27, 196, 792, 153);
    rect("PRRect11", 27, 0, 794, 86);
    label("lbl1", 151, 4, 713, 30, 20, true, QStringLiteral("Boning Hall Procedures Manual"));
    label("lblSection", 151, 26, 390, 30, 14, true, QStringLiteral("Section No"));
    rect("PRRect12", 27, 0, 118, 86);
    rect("PRRect9", 27, 690, 788, 56);
    rect("PRRect10", 27, 690, 328, 56);
    rect("PRRect8", 27, 521, 790, 153);
    label("PRLabel6", 38, 532, 184, 30, 16, true, QStringLiteral("Translator Signature"));
    rect("PRRect5", 27, 362, 791, 153);
    rect("PRRect6", 27, 362, 462, 153);
    rect("PRRect4", 27, 196, 462, 153);
    image("prMan", 495, 215, 306, 76, blank, true);
    text("txtMan", 495, 297, 306, 18, 12, {QStringLiteral("Manager Signature")});
    text("prDate", 495, 321, 306, 18, 12, {});
    image("prEmp", 495, 373, 306, 76, blank, true);
    text("txtEmp", 495, 455, 306, 19, 12, {QStringLiteral("Employee Signature")});
    image("prTrans", 495, 540, 307, 75, blank, true);
    text("txttrans", 495, 621, 336, 19, 12, {QStringLiteral("Translator Signature")});
    text("lblEmpTime", 495, 480, 306, 18, 12, {});
    text("lblTransTime", 495, 638, 141, 18, 12, {});
    label("PRLabel1", 102, 558, 124, 30, 12, false, QStringLiteral("Translator Needed"));
    label("lblTrainTime", 381, 699, 433, 30, 16, false, QStringLiteral("lblTrainTime"));
    rect("PRRect2", 52, 468, 23, 23);
    label("PRLabel3", 81, 471, 346, 30, 12, false, QStringLiteral("No further Training required"));
    label("lblFurther", 58, 471, 17, 21, 14, true, QStringLiteral("X"));
    text("memAck", 38, 110, 762, 63, 14, acknowledgementText());
    label("lblStage", 38, 92, 542, 30, 16, true, QStringLiteral("Acknowledgement"));
    label("PRLabel4", 38, 207, 184, 30, 16, true, QStringLiteral("Trainer Signature"));
    label("PRLabel5", 41, 373, 184, 30, 16, true, QStringLiteral("Employee Signature"));
    label("PRLabel7", 38, 699, 184, 30, 16, true, QStringLiteral("Duration of Training"));
    label("lblhours", 381, 726, 184, 30, 16, true, QStringLiteral("Hours/Mins"));
    rect("PRRect13", 545, 0, 277, 86);
    label("lblDate", 556, 4, 251, 30, 14, true, QStringLiteral("Date"));
    label("lblRevision", 556, 31, 257, 30, 14, true, QStringLiteral("Revision No"));
    label("lblApproved", 556, 62, 260, 19, 14, true, QStringLiteral("Approved By"));
    image("PRImage1", 38, 4, 98, 77, emblem, false);
    label("lblTitle", 151, 56, 390, 30, 14, true, QStringLiteral("Title:"));
    text("txtComment", kCommentBox.x(), kCommentBox.y(), kCommentBox.width(), kCommentBox.height(),
         kCommentSize, {}, true);
    rect("recComments", 37, 243, 446, 96);
    label("lblComment", 38, 227, 400, 30, 14, true, QStringLiteral("Comments"));
    label("lblAck", 37, 175, 780, 21, 16, true, QStringLiteral("Acknowledgement"));
    label("lblTransNeeded", 47, 558, 17, 21, 14, true, QStringLiteral("X"));
}

AckPage::Element &AckPage::find(const QString &name) {
    for (Element &e : m_elements)
        if (e.name == name) return e;
    throw QuilletError(QStringLiteral("The page has no element %1.").arg(name));
}

const AckPage::Element &AckPage::element(const QString &name) const {
    return const_cast<AckPage *>(this)->find(name);
}

QString AckPage::text(const QString &name) const {
    return element(name).lines.join(QLatin1Char('\n'));
}

void AckPage::setLabel(const QString &name, const QString &text) {
    find(name).lines = {text};
}
void AckPage::clearText(const QString &name) {
    find(name).lines.clear();
}
void AckPage::addLine(const QString &name, const QString &line) {
    find(name).lines.append(line);
}

void AckPage::setFirstLine(const QString &name, const QString &line) {
    Element &e = find(name);
    if (e.lines.isEmpty())
        e.lines.append(line);
    else
        e.lines[0] = line;
}

void AckPage::setText(const QString &name, const QString &textWithLineBreaks) {
    find(name).lines = splitLines(textWithLineBreaks);
}

void AckPage::loadBitmap(const QString &name, const QString &path) {
    Element &e = find(name);
    QFile file(path);
    QImage image;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        image = plainBitmap(bytes);
        if (image.isNull()) image.loadFromData(bytes);
    }
    if (image.isNull())
        throw QuilletError(QStringLiteral("The signature image \"%1\" cannot be read.").arg(path));
    e.image = image;
    e.blank = false;
}

void AckPage::remove(const QString &name) {
    find(name).removed = true;
}

void AckPage::moveTop(const QString &name, double top) {
    find(name).box.moveTop(top);
}

void AckPage::draw(QPainter &painter, QPaintDevice &device) const {
    // Signatures are line drawings: lossless images keep them sharp (and encode faster).
    painter.setRenderHint(QPainter::LosslessImageRendering);
    painter.translate(kContentLeft, kContentTop);
    painter.setPen(QPen(Qt::black, 1));
    const Element &title = element(QStringLiteral("lblTitle"));
    const QRectF titleRoom = roomForTitle(device);
    for (const Element &e : m_elements) {
        if (e.removed) continue;
        switch (e.kind) {
            case Kind::Rectangle:
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(e.box);
                break;
            case Kind::Image:
                // The blank picture is white on a white page: nothing to draw.
                if (!e.blank) drawPicture(painter, e.box, e.image);
                break;
            case Kind::Label:
            case Kind::Text: {
                QFont font(QStringLiteral("Arial"));
                font.setPointSizeF(e.fontSize);
                font.setBold(e.bold);
                painter.setFont(font);
                const QFontMetricsF metrics(font, &device);
                const QStringList lines = e.kind == Kind::Label ? e.lines.mid(0, 1) : e.lines;
                if (e.wraps) {
                    drawComment(painter, device, e, lines);
                    break;
                }
                if (!fitsAsDesigned(e, lines, metrics, font, device)) {
                    if (&e == &title)
                        drawTitle(painter, device, e, lines.value(0), titleRoom);
                    else
                        drawFitted(painter, device, e, lines);
                    break;
                }
                double y = e.box.top();
                auto *direct = dynamic_cast<PagePdf *>(&device);
                for (const QString &line : lines) {
                    const QPointF baseline(e.box.left(), y + metrics.ascent());
                    if (direct)
                        direct->drawText(painter, baseline, line);
                    else
                        painter.drawText(baseline, line);
                    y += kLineStep;
                }
                break;
            }
        }
    }
}

QByteArray AckPage::pdf() const {
    // Written directly: Qt's PDF writer would load, subset and compress the fonts afresh for
    // every page. Its way stays for what the direct writer cannot write.
    PagePdf page(kWidth, kHeight);
    QPainter painter;
    QByteArray bytes;
    if (painter.begin(&page)) {
        draw(painter, page);
        painter.end();
        bytes = page.pdf();
    }
    if (bytes.isEmpty()) {
        QBuffer drawn(&bytes);
        drawn.open(QIODevice::WriteOnly);
        writeDrawn(drawn);
    }
    return bytes;
}

void AckPage::write(QIODevice &device) const {
    const QByteArray bytes = pdf();
    if (device.write(bytes) != bytes.size())
        throw QuilletError(QStringLiteral("The acknowledgement page could not be written."));
}

void AckPage::writeDrawn(QIODevice &device) const {
    QBuffer composed;
    composed.open(QIODevice::WriteOnly);
    QPdfWriter writer(&composed);
    writer.setPageSize(QPageSize(QSizeF(kWidth, kHeight), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    writer.setResolution(72);  // one unit is one point
    writer.setCreator(QStringLiteral("Quillet"));
    QPainter painter;
    if (!painter.begin(&writer))
        throw QuilletError(QStringLiteral("The acknowledgement page could not be written."));
    draw(painter, writer);
    painter.end();
    QByteArray bytes = composed.data();
    inkAsStencils(bytes);
    if (device.write(bytes) != bytes.size())
        throw QuilletError(QStringLiteral("The acknowledgement page could not be written."));
}

void AckPage::writeFile(const QString &path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw QuilletError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    write(file);
    if (!file.commit())
        throw QuilletError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
}
