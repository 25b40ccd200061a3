/*
 * Writes one PDF page by hand from QPainter calls. While painting runs, a paint engine turns
 * rectangles, text and pictures into page operators and notes the glyphs and images used; pdf()
 * afterwards builds the font subsets and the numbered objects around them, so it has to come after
 * the drawing. Something the engine cannot write marks the page as failed, and pdf() then gives an
 * empty array instead of an incomplete page. Font tables, laid out texts, font subsets and
 * converted pictures are kept per process behind mutexes, so later pages reuse them.
 */
#include "signoff/pagepdf.h"

#include <QCryptographicHash>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <vector>

namespace {

// Font tables are big-endian. A read outside the table gives 0, so a short table reads as zeros
// and the callers' own checks decide what that means.
quint16 u16(const QByteArray &table, qsizetype at) {
    if (at < 0 || at + 2 > table.size()) return 0;
    return quint16((uchar(table[at]) << 8) | uchar(table[at + 1]));
}
// The same two bytes taken as signed: 0xFFFF reads as -1, which is how a composite glyph's contour
// count shows.
qint16 i16(const QByteArray &table, qsizetype at) {
    return qint16(u16(table, at));
}
quint32 u32(const QByteArray &table, qsizetype at) {
    return (quint32(u16(table, at)) << 16) | u16(table, at + 2);
}
// High byte first, as font files and UTF-16BE want it. Bits above the low sixteen are dropped.
void put16(QByteArray &out, quint32 value) {
    out += char((value >> 8) & 0xFF);
    out += char(value & 0xFF);
}
void put32(QByteArray &out, quint32 value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// A TrueType font's tables, read once per process: what a subset of it is made of.
struct FontKit {
    // Set as the last step of readKit. While it is false the other fields may be partly filled and
    // are not to be relied on.
    bool usable = false;
    QByteArray postscriptName;
    QByteArray head, hhea, maxp, hmtx, glyf, cvt, fpgm, prep;
    std::vector<quint32> loca;  // numGlyphs + 1 offsets into glyf
    // Font units to the em; pdf() divides by it to get the thousandths that PDF font metrics are
    // given in.
    int unitsPerEm = 1000;
    int glyphCount = 0;
    // Glyphs below this number have four bytes in hmtx (advance and bearing); those from it on
    // have two (bearing alone).
    int metricCount = 0;  // hhea's numberOfHMetrics
    QMutex lock;          // guards toUnicode and programs
    // From glyph number to the first character seen to show it. It grows as texts are laid out,
    // hence the lock.
    QHash<quint32, uint> toUnicode;
    // Subsets made before: the pages of one procedure's signers mostly embed the same glyphs.
    struct Program {
        // The compressed program goes into the file as it is; size is its length before
        // compression, which the PDF has to state too.
        QByteArray tag, compressed;
        qsizetype size = 0;
    };
    // Keyed by the sorted glyph numbers, parts of composite glyphs included.
    std::map<std::vector<quint32>, Program> programs;


    // A glyph's data lies between its own offset and the next one. With loca {0, 40, 40}, glyph 0
    // has 40 bytes, glyph 1 is empty as a space is, and glyph 2 has no next offset and gives
    // nothing.
    QByteArray glyph(quint32 glyph) const {
        if (glyph + 1 >= loca.size()) return {};
        return glyf.mid(loca[glyph], qsizetype(loca[glyph + 1]) - loca[glyph]);
    }
    // The glyphs a composite glyph is built of.
    void components(quint32 id, std::set<quint32> &into) const {
        const QByteArray data = glyph(id);
        // A glyph starts with a ten-byte header whose first value is the contour count; a negative
        // count marks a composite. Simple and empty glyphs have no parts to follow.
        if (data.size() < 10 || i16(data, 0) >= 0) return;
        qsizetype at = 10;
        // The limit of 64 parts and the size check end the walk even when the data keeps saying
        // that more follow.
        for (int guard = 0; guard < 64 && at + 4 <= data.size(); ++guard) {
            const quint16 flags = u16(data, at);
            const quint32 part = u16(data, at + 2);
            // Inserted before going deeper, so a part already in the set is not walked again and
            // glyphs that refer to each other cannot recurse without end.
            if (into.insert(part).second) components(part, into);
            // A part's record varies in length with its flags. With 0x0029 (word arguments, one
            // scale, more to come) it is 4 + 4 + 2 = 10 bytes.
            at += 4 + ((flags & 0x0001) ? 4 : 2);  // ARG_1_AND_2_ARE_WORDS
            if (flags & 0x0008)
                at += 2;  // WE_HAVE_A_SCALE
            else if (flags & 0x0040)
                at += 4;  // WE_HAVE_AN_X_AND_Y_SCALE
            else if (flags & 0x0080)
                at += 8;                   // WE_HAVE_A_TWO_BY_TWO
            if (!(flags & 0x0020)) break;  // MORE_COMPONENTS
        }
    }
};

// Returns a kit even for a font it cannot use, with usable left false, so that kitFor keeps this
// answer too and does not read the tables again.
std::shared_ptr<FontKit> readKit(const QRawFont &raw) {
    auto kit = std::make_shared<FontKit>();
    kit->head = raw.fontTable("head");
    kit->hhea = raw.fontTable("hhea");
    kit->maxp = raw.fontTable("maxp");
    kit->hmtx = raw.fontTable("hmtx");
    kit->glyf = raw.fontTable("glyf");
    kit->cvt = raw.fontTable("cvt ");
    kit->fpgm = raw.fontTable("fpgm");
    kit->prep = raw.fontTable("prep");
    const QByteArray loca = raw.fontTable("loca");
    // The sizes reach past the furthest fields read from these tables: head up to byte 51, hhea up
    // to 35, maxp up to 5.
    if (kit->head.size() < 54 || kit->hhea.size() < 36 || kit->maxp.size() < 6 ||
        kit->glyf.isEmpty() || loca.isEmpty())
        return kit;  // not TrueType outlines
    // The lower bound keeps a zero in the table from becoming a divisor later.
    kit->unitsPerEm = qMax<int>(16, u16(kit->head, 18));
    kit->glyphCount = u16(kit->maxp, 4);
    kit->metricCount = u16(kit->hhea, 34);
    // Short offsets are stored halved: a stored 16 means byte 32 of glyf. Long ones are stored as
    // they are.
    const bool longOffsets = i16(kit->head, 50) == 1;
    // Runs one past the last glyph, because that extra offset marks where the last glyph ends.
    for (int i = 0; i <= kit->glyphCount; ++i) {
        const quint32 offset = longOffsets ? u32(loca, qsizetype(i) * 4) : 2u * u16(loca, i * 2);
        // Offsets must lie within glyf and must not go back, so the length worked out in glyph()
        // is never negative. QByteArray::mid would take a negative length as everything up to the
        // end.
        if (offset > quint32(kit->glyf.size()) || (!kit->loca.empty() && offset < kit->loca.back()))
            return kit;
        kit->loca.push_back(offset);
    }
    if (kit->metricCount < 1 || kit->hmtx.size() < kit->metricCount * 4) return kit;
    // The name later goes straight into PDF name objects, where spaces, brackets and slashes would
    // end it. "My Font-Bold (A)" becomes "MyFont-Bold_A_".
    QByteArray name = (raw.familyName() + QLatin1Char('-') + raw.styleName()).toLatin1();
    name.replace(' ', "");
    for (char &c : name)
        if (!QChar::isLetterOrNumber(uchar(c)) && c != '-') c = '_';
    kit->postscriptName = name;
    kit->usable = true;
    return kit;
}

// Kits by font file and face: the tables are read once however many pages are written.
std::shared_ptr<FontKit> kitFor(const QRawFont &raw) {
    static QMutex lock;
    static std::map<QString, std::shared_ptr<FontKit>> kits;
    // Pixel size is left out of the key, so one font drawn at several sizes shares a kit and, with
    // it, one embedded program.
    const QString key = raw.familyName() + QLatin1Char('\n') + raw.styleName() + QLatin1Char('\n') +
                        QString::number(int(raw.weight())) + QLatin1Char('\n') +
                        QString::number(int(raw.style()));
    // Held while the tables are read as well, so two threads asking for a new font do not both
    // read it.
    QMutexLocker locked(&lock);
    // A first lookup makes an empty entry, which the next line fills through the reference.
    auto &kit = kits[key];
    if (!kit) kit = readKit(raw);
    return kit;
}

// The glyphs of a text as Qt lays it out, in runs of one font.
struct ShapedRun {
    std::shared_ptr<FontKit> kit;
    QRawFont raw;
    double pixelSize = 0;
    QList<quint32> glyphs;
    // Measured from the layout's top left corner, not from the baseline; drawText moves them.
    QList<QPointF> positions;
    QList<QPointF> advances;  // each glyph's own, as the layout advances by it
};
struct Shaped {
    // One run in an unusable font is enough to clear it, and the text is then not written at all.
    bool usable = true;  // every font has TrueType outlines
    double ascent = 0;
    std::vector<ShapedRun> runs;
};

// Which character each glyph shows, for readers that take the text out of the page.
void noteUnicode(FontKit &kit, const QRawFont &raw, const QString &text) {
    // The kit is shared between threads, and pdf() reads this map under the same lock.
    QMutexLocker locked(&kit.lock);
    // Whole code points rather than UTF-16 units, so a character outside the basic plane is looked
    // up as one.
    const QList<uint> codes = text.toUcs4();
    for (uint code : codes) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        const QList<quint32> glyphs = raw.glyphIndexesForString(one);
        // Glyph 0 stands for a missing character and would map to the wrong text. The first
        // character noted for a glyph stays. Since characters are looked up one at a time, a
        // ligature made by the layout gets no entry from its letters.
        if (glyphs.size() == 1 && glyphs[0] != 0 && !kit.toUnicode.contains(glyphs[0]))
            kit.toUnicode.insert(glyphs[0], code);
    }
}

// Texts laid out once per process and font: the page's design texts are the same on every page.
// The layout depends on the text, the font and the kind of device, which is always a PagePdf.
std::shared_ptr<const Shaped> shapedText(const QString &text, const QFont &font,
                                         QPaintDevice *device) {
    static QMutex lock;
    static QHash<QString, std::shared_ptr<const Shaped>> known;
    constexpr int kKept = 2048;
    const QString key = font.key() + QLatin1Char('\n') + text;
    {
        // Released again before the layout is made, so a slow layout does not hold up other
        // threads. Two threads may then lay out the same text; the later insert replaces an equal
        // result.
        QMutexLocker locked(&lock);
        if (auto found = known.constFind(key); found != known.constEnd()) return *found;
    }
    auto shaped = std::make_shared<Shaped>();
    QTextLayout layout(text, font, device);
    layout.beginLayout();
    // One line without a set width, so the text is not wrapped. Its measures are read after
    // endLayout, which completes the line.
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (line.isValid()) {
        shaped->ascent = line.ascent();
        for (const QGlyphRun &run : layout.glyphRuns()) {
            ShapedRun shapedRun;
            shapedRun.raw = run.rawFont();
            shapedRun.kit = kitFor(shapedRun.raw);
            shapedRun.pixelSize = shapedRun.raw.pixelSize();
            shapedRun.glyphs = run.glyphIndexes();
            shapedRun.positions = run.positions();
            // At the run's pixel size and without kerning, so drawText can compare them with the
            // positions and find where the layout moved a glyph.
            shapedRun.advances = shapedRun.raw.advancesForGlyphIndexes(shapedRun.glyphs);
            shaped->usable &= shapedRun.kit->usable;
            if (shapedRun.kit->usable) noteUnicode(*shapedRun.kit, shapedRun.raw, text);
            shaped->runs.push_back(shapedRun);
        }
    }
    QMutexLocker locked(&lock);
    // The whole table is dropped when full. Results already handed out live on through their
    // shared pointers.
    if (known.size() >= kKept) known.clear();
    known.insert(key, shaped);
    return shaped;
}

// PDF numbers have no exponent form, hence the fixed notation. Near-whole values go first, so the
// loop below has a digit other than zero to stop at: 12.0001 gives "12", and 0.25 goes from
// "0.250" to "0.25".
QByteArray number(double value) {
    if (qAbs(value - qRound64(value)) < 0.0005) return QByteArray::number(qRound64(value));
    QByteArray text = QByteArray::number(value, 'f', 3);
    while (text.endsWith('0')) text.chop(1);
    return text;
}

QByteArray compressed(const QByteArray &data) {
    // Level 1 favours speed over size. FlateDecode expects a bare zlib stream and would take the
    // four length bytes for its header.
    return qCompress(data, 1).mid(4);  // the zlib stream, without Qt's length in front
}

// Components run from 0 to 1. The operator picks what is coloured: rg sets the fill, RG the
// stroke.
QByteArray colour(const QColor &c, const char *op) {
    return number(c.redF()) + ' ' + number(c.greenF()) + ' ' + number(c.blueF()) + ' ' + op + '\n';
}

}  // namespace

// Each drawing call either appends operators to m_content or sets m_failed, which nothing clears
// again. The first operator written turns the page upside down: on a page 842 high, y = 100 from
// the top lands at 742 from the bottom. Text and pictures therefore have to be turned back where
// they are drawn.
class PagePdfEngine final : public QPaintEngine {
public:
    // Drawn top down, one unit a point, as Qt's PDF writer draws: readers then place every
    // edge on their pixels alike.
    explicit PagePdfEngine(double height)
        : QPaintEngine(AllFeatures),
          m_height(height),
          m_content("1 0 0 -1 0 " + number(height) + " cm\n") {}

    // Nothing is reset here, so a second painter on the same page adds to what the first one drew.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }

    void updateState(const QPaintEngineState &state) override {
        const DirtyFlags dirty = state.state();
        // Qt's PDF writer strokes rectangles natively once its transform is set up again while
        // a plain pen is set (a change of pen between plain and not sets it up again), and
        // fills their outline otherwise; until a pen is set it counts the pen as not plain.
        // Followed, so that readers draw both pages' edges alike.
        bool setUp = dirty & DirtyTransform;
        // Whether the pen is plain is compared with the last pen set, because a change between the
        // two counts as a new set-up, just as a new transform does.
        if (dirty & DirtyPen) {
            m_pen = state.pen();
            const bool plain = m_pen.style() != Qt::NoPen &&
                               m_pen.brush().style() == Qt::SolidPattern &&
                               m_pen.brush().isOpaque();
            setUp |= plain != m_plainPen;
            m_plainPen = plain;
        }
        if (dirty & DirtyBrush) m_brush = state.brush();
        if (dirty & DirtyTransform) {
            m_transform = state.transform();
            // Moves are the one kind of transform written. Font sizes and pen widths go out
            // unscaled, so a scaled or turned page would come out wrong.
            if (m_transform.type() > QTransform::TxTranslate) m_failed = true;
        }
        // The choice holds until the next set-up. From the start, under a moved transform, a plain
        // non-cosmetic pen turns native strokes on; a later Qt::NoPen turns them off, unless the
        // transform is the identity.
        if (setUp) m_nativeRects = m_transform.isIdentity() || (m_plainPen && !m_pen.isCosmetic());
        // Clipping is not written, so setting a clip fails the page; switching clipping off is
        // accepted.
        if (dirty & (DirtyClipPath | DirtyClipRegion) && state.clipOperation() != Qt::NoClip)
            m_failed = true;
    }

    // The fill goes out before the outline, so the outline lies on top of it.
    void drawRects(const QRectF *rects, int count) override {
        for (int i = 0; i < count; ++i) {
            const QRectF r = m_transform.mapRect(rects[i]);
            const QByteArray box = number(r.left()) + ' ' + number(r.top()) + ' ' +
                                   number(r.width()) + ' ' + number(r.height()) + " re ";
            // No brush means no fill. Patterns, gradients and textures have no operators here and
            // fail the page.
            if (m_brush.style() == Qt::SolidPattern) {
                m_content += colour(m_brush.color(), "rg") + box + "f\n";
            } else if (m_brush.style() != Qt::NoBrush) {
                m_failed = true;
            }
            // Three ways for the outline: a native stroke, a filled shape for solid pens with
            // bevelled joins, and nothing for Qt::NoPen. Other pens fail the page.
            if (m_pen.style() == Qt::SolidLine && m_nativeRects) {
                const QRectF own = rects[i];
                const char *cap = m_pen.capStyle() == Qt::FlatCap    ? "0 J "
                                  : m_pen.capStyle() == Qt::RoundCap ? "1 J "
                                                                     : "2 J ";
                const char *join = m_pen.joinStyle() == Qt::RoundJoin   ? "1 j "
                                   : m_pen.joinStyle() == Qt::BevelJoin ? "2 j "
                                                                        : "0 j ";
                // The move is written as a matrix and the rectangle keeps its own coordinates. The
                // q and Q around it keep that matrix, the pen width, cap and join from reaching
                // later drawing.
                m_content += "q 1 0 0 1 " + number(m_transform.dx()) + ' ' +
                             number(m_transform.dy()) + " cm " + colour(m_pen.color(), "RG") +
                             number(m_pen.widthF()) + " w " + cap + join + number(own.left()) +
                             ' ' + number(own.top()) + ' ' + number(own.width()) + ' ' +
                             number(own.height()) + " re S Q\n";
            } else if (m_pen.style() == Qt::SolidLine && m_pen.joinStyle() == Qt::BevelJoin) {
                // The outline filled, point for point as Qt's stroker makes it (bevelled
                // corners, notched inside), so that readers smooth its edges alike.
                const double h = m_pen.widthF() / 2;
                const double x0 = r.left(), x1 = r.right(), y0 = r.top(), y1 = r.bottom();
                // Runs clockwise on the page, half a pen width outside the rectangle, with the
                // corners cut. A pen of width 1 around x from 10 to 50 reaches from 9.5 to 50.5.
                const double outer[][2] = {{x0, y0 - h}, {x1, y0 - h}, {x1 + h, y0},
                                           {x1 + h, y1}, {x1, y1 + h}, {x0, y1 + h},
                                           {x0 - h, y1}, {x0 - h, y0}, {x0, y0 - h}};
                // Runs the other way round, so under the nonzero winding rule of the f operator
                // the middle cancels out and stays open. Reversing the order of these points would
                // fill the whole rectangle.
                const double inner[][2] = {{x0 + h, y0}, {x0 + h, y1}, {x0, y1},     {x0, y1 - h},
                                           {x1, y1 - h}, {x1, y1},     {x1 - h, y1}, {x1 - h, y0},
                                           {x1, y0},     {x1, y0 + h}, {x0, y0 + h}, {x0, y0},
                                           {x0 + h, y0}};
                m_content += colour(m_pen.color(), "rg");
                // The first point starts a subpath, the others draw lines, and h closes it. No
                // painting happens here.
                auto contour = [&](const auto &points) {
                    const char *op = "m";
                    for (const auto &point : points) {
                        m_content += number(point[0]) + ' ' + number(point[1]) + ' ' + op + '\n';
                        op = "l";
                    }
                    m_content += "h\n";
                };
                contour(outer);
                contour(inner);
                // Painted once for both contours; filled separately, the inner one would not cut
                // its hole.
                m_content += "f\n";
            } else if (m_pen.style() != Qt::NoPen) {
                m_failed = true;
            }
        }
    }
    void drawRects(const QRect *rects, int count) override {
        for (int i = 0; i < count; ++i) {
            const QRectF r(rects[i]);
            drawRects(&r, 1);
        }
    }

    // The painter's own way into the engine; the transform and pen come from the last updateState.
    void drawTextItem(const QPointF &p, const QTextItem &item) override {
        drawText(m_transform, m_pen.color(), p, item.text(), item.font());
    }

    // Text at p (its baseline's left end), as the painter draws it.
    void drawText(const QTransform &transform, const QColor &colour, const QPointF &p,
                  const QString &text, const QFont &font) {
        if (text.isEmpty()) return;
        // Laid out again as the painter laid it out: the same font on the same kind of device.
        const std::shared_ptr<const Shaped> shaped = shapedText(text, font, m_device);
        if (!shaped->usable) {
            m_failed = true;
            return;
        }
        if (shaped->runs.empty()) return;
        // Positions include the ascent, so it is taken off first. For a baseline at 100 and an
        // ascent of 12 the origin is 88, and a glyph at y = 12 lands on 100 again.
        const QPointF origin = transform.map(p) - QPointF(0, shaped->ascent);
        m_content += "BT\n" + ::colour(colour, "rg");
        for (const ShapedRun &run : shaped->runs) {
            const double size = run.pixelSize;
            // Looked up by kit and size, because the widths noted below belong to one size.
            Used &used = m_fonts[{run.kit.get(), size}];
            if (!used.kit) {
                used.kit = run.kit;
                // The new entry is already counted here, so names start at F1 and do not repeat.
                used.name = "F" + QByteArray::number(int(m_fonts.size()));
            }
            m_content += '/' + used.name + ' ' + number(size) + " Tf\n";
            // Each line's glyphs in one show, placed where the layout put them: the pen moves
            // by each glyph's width as the font tells readers, which is its advance in the
            // layout at this size, and is set right where the layout moved it otherwise
            // (kerning).
            constexpr double kDrift = 0.0005;
            bool showing = false;
            double penX = 0, penY = 0;
            for (int i = 0; i < run.glyphs.size(); ++i) {
                const quint32 glyph = run.glyphs[i];
                const QPointF at = origin + run.positions[i];
                // pdf() embeds just the glyphs gathered here, with their parts and glyph 0.
                used.glyphs.insert(glyph);
                if (!showing || qAbs(at.y() - penY) > 1e-6) {
                    if (showing) m_content += ">] TJ\n";
                    // The -1 turns the glyphs upright again on the flipped page. A change in y
                    // closes the current show and starts another.
                    m_content += "1 0 0 -1 " + number(at.x()) + ' ' + number(at.y()) + " Tm [<";
                    showing = true;
                    // Taken back from the rounded number that was written, so penX follows the
                    // reader's position and not the exact one.
                    penX = number(at.x()).toDouble();
                    penY = at.y();
                } else if (const double off = at.x() - penX; qAbs(off) > kDrift) {
                    // Adjustments count in thousandths of the size and are subtracted by the
                    // reader. At size 10, a glyph 0.5 further right needs -50, and the next lines
                    // move penX on by the same rounded amount.
                    const QByteArray adjust = number(-off * 1000 / size);
                    m_content += '>' + adjust + '<';
                    penX -= adjust.toDouble() * size / 1000;
                }
                // Four hex digits are one two-byte code: glyph 36 becomes 0024.
                m_content += QByteArray::number(glyph, 16).rightJustified(4, '0');
                // The width is kept as the rounded text that goes into the font's width list: an
                // advance of 5.5 at size 10 is 550. The first one noted for a glyph is used from
                // then on, which keeps penX in step with what readers add up.
                const QByteArray &width =
                    used.widths.try_emplace(glyph, number(run.advances.value(i).x() * 1000 / size))
                        .first->second;
                penX += width.toDouble() * size / 1000;
            }
            if (showing) m_content += ">] TJ\n";
        }
        m_content += "ET\n";
    }

    void drawImage(const QRectF &r, const QImage &image, const QRectF &sr,
                   Qt::ImageConversionFlags) override {
        // Just a whole picture is looked up or kept, since the cache key says nothing of the part
        // shown.
        const bool whole = sr == QRectF(image.rect());
        const QRectF box = m_transform.mapRect(r);
        const QByteArray name = "Im" + QByteArray::number(int(m_images.size()) + 1);
        // A picture drawn on every page (the header's) is written once per process: a picture's
        // key names its pixels as they are, never another's.
        static QMutex lock;
        static std::map<qint64, Image> known;
        constexpr size_t kKept = 16;
        Image written;
        bool found = false;
        if (whole) {
            QMutexLocker locked(&lock);
            if (auto it = known.find(image.cacheKey()); it != known.end()) {
                written = it->second;
                found = true;
            }
        }
        if (!found) {
            // The part is widened to whole pixels before copying. The conversion runs without the
            // lock; if two threads convert the same picture, emplace keeps the first.
            written = imageOf(whole ? image : image.copy(sr.toAlignedRect()));
            if (whole) {
                QMutexLocker locked(&lock);
                if (known.size() >= kKept) known.clear();
                known.emplace(image.cacheKey(), written);
            }
        }
        // Set on this page's copy after the cache has been dealt with, as the name counts pictures
        // on this page alone.
        written.name = name;
        m_images.push_back(written);
        // An ink mask carries no colour of its own and is painted in the current fill colour.
        if (written.mask) m_content += colour(m_brush.color(), "rg");
        // A PDF picture fills a unit square with its top at y = 1, so on the flipped page the
        // height is negative and the start is the bottom edge. A box at (20, 30) of 100 by 50
        // gives "100 0 0 -50 20 80 cm", which puts the picture's top at 30.
        m_content += "q " + number(box.width()) + " 0 0 " + number(-box.height()) + ' ' +
                     number(box.left()) + ' ' + number(box.bottom()) + " cm /" + name + " Do Q\n";
    }

    void drawPixmap(const QRectF &r, const QPixmap &pixmap, const QRectF &sr) override {
        Q_UNUSED(r);
        Q_UNUSED(pixmap);
        Q_UNUSED(sr);
        m_failed = true;
    }

private:
    // Named here because imageOf returns it before its definition further down.
    struct Image;
    // A picture as the page's image object: an ink mask for a black and white one, else RGB.
    static Image imageOf(const QImage &shown) {
        Image written;
        const int w = shown.width(), h = shown.height();
        written.width = w;
        written.height = h;
        QByteArray dict = "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(w) +
                          " /Height " + QByteArray::number(h);
        QByteArray data;
        // The colour table has to be exactly black for 0 and white for 1, because a mask paints
        // its 0 bits. Other two-colour pictures go out as RGB.
        const bool mask = shown.format() == QImage::Format_Mono && shown.colorCount() == 2 &&
                          shown.color(0) == qRgb(0, 0, 0) && shown.color(1) == qRgb(255, 255, 255);
        if (mask) {
            // Ink bits (0) painted in the brush's colour, the rest left clear.
            dict += " /ImageMask true /BitsPerComponent 1";
            // PDF rows end on a full byte, QImage rows on four. A row 10 pixels wide takes 2
            // bytes, and the rest of the scan line is left out.
            const int rowBytes = (w + 7) / 8;
            data.reserve(qsizetype(rowBytes) * h);
            for (int y = 0; y < h; ++y)
                data.append(reinterpret_cast<const char *>(shown.constScanLine(y)), rowBytes);
        } else {
            const bool withAlpha = shown.hasAlphaChannel();
            // ARGB32 holds colours not multiplied by their alpha, as a separate soft mask needs
            // them.
            const QImage rgb =
                shown.convertToFormat(withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            dict += " /ColorSpace /DeviceRGB /BitsPerComponent 8";
            data.resize(qsizetype(w) * h * 3);
            QByteArray alpha(withAlpha ? qsizetype(w) * h : 0, Qt::Uninitialized);
            char *to = data.data();
            char *clear = alpha.data();
            bool anyClear = false;
            for (int y = 0; y < h; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
                for (int x = 0; x < w; ++x) {
                    *to++ = char(qRed(line[x]));
                    *to++ = char(qGreen(line[x]));
                    *to++ = char(qBlue(line[x]));
                    if (withAlpha) {
                        *clear++ = char(qAlpha(line[x]));
                        anyClear |= qAlpha(line[x]) != 255;
                    }
                }
            }
            // A picture with an alpha channel but no see-through pixel stays without a mask; the
            // empty array tells pdf() so.
            if (anyClear) written.alpha = compressed(alpha);
        }
        written.dict = dict;
        written.data = compressed(data);
        written.mask = mask;
        return written;
    }

public:
    void drawPath(const QPainterPath &) override { m_failed = true; }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { m_failed = true; }
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override { m_failed = true; }
    void drawLines(const QLineF *, int) override { m_failed = true; }
    void drawLines(const QLine *, int) override { m_failed = true; }
    void drawEllipse(const QRectF &) override { m_failed = true; }
    void drawPoints(const QPointF *, int) override { m_failed = true; }
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {
        m_failed = true;
    }

    // The device text is laid out for, which is not owned. It has to be set before text is drawn.
    void setDevice(QPaintDevice *device) { m_device = device; }
    QByteArray pdf(double width) const;

private:
    // A font at one size: its widths are the layout's advances at that size.
    struct Used {
        std::shared_ptr<FontKit> kit;
        QByteArray name;
        std::set<quint32> glyphs;
        std::map<quint32, QByteArray> widths;  // in thousandths of the size, as written
    };
    struct Image {
        // dict is left open, without its closing brackets, so that pdf() can still add the filter,
        // soft mask and length.
        QByteArray name, dict, data, alpha;
        // Needed again for the soft mask, which is an image object of its own with the same size.
        int width = 0, height = 0;
        bool mask = false;
    };

    double m_height;
    QPaintDevice *m_device = nullptr;
    QPen m_pen;
    QBrush m_brush;
    QTransform m_transform;
    QByteArray m_content;
    // The kit pointer in the key stays valid because the entry's own Used holds the kit.
    std::map<std::pair<FontKit *, double>, Used> m_fonts;
    std::vector<Image> m_images;
    bool m_failed = false;  // something drawn that this engine does not write
    bool m_plainPen = false;
    bool m_nativeRects = false;
};

namespace {

// The font program of the glyphs used, keeping their numbers (unused ones left empty), so the
// page's character codes are the glyphs' own.
QByteArray subsetFont(const FontKit &kit, const std::set<quint32> &used) {
    // An unused glyph adds no data, so its offset equals the next one and it reads as empty. Used
    // ones are padded to four bytes.
    QByteArray glyf;
    QByteArray loca;
    for (int g = 0; g < kit.glyphCount; ++g) {
        put32(loca, quint32(glyf.size()));
        if (used.count(quint32(g))) {
            glyf += kit.glyph(quint32(g));
            while (glyf.size() % 4) glyf += '\0';
        }
    }
    put32(loca, quint32(glyf.size()));
    // Keeps its full length so the entries stay in place; those of unused glyphs are zero, which
    // compresses well.
    QByteArray hmtx(kit.hmtx.size(), '\0');
    for (quint32 g : used) {
        // With metricCount 3, glyph 1 has its four bytes at 4 and glyph 5 its two bytes at 3 * 4 +
        // 2 * 2 = 16.
        const qsizetype at = g < quint32(kit.metricCount)
                                 ? qsizetype(g) * 4
                                 : qsizetype(kit.metricCount) * 4 + (g - kit.metricCount) * 2;
        const qsizetype length = g < quint32(kit.metricCount) ? 4 : 2;
        if (at + length <= hmtx.size()) hmtx.replace(at, length, kit.hmtx.mid(at, length));
    }
    QByteArray head = kit.head;
    head.replace(8, 4, QByteArray(4, '\0'));     // checkSumAdjustment
    // The new loca is written in 32-bit offsets whatever the font had, so head has to say so. The
    // length is given because the text starts with a zero byte.
    head.replace(50, 2, QByteArray("\0\1", 2));  // long loca offsets
    // Listed by tag in ascending order, as the font directory requires; a new table has to keep
    // that order.
    std::vector<std::pair<QByteArray, QByteArray>> tables = {
        {"cvt ", kit.cvt}, {"fpgm", kit.fpgm}, {"glyf", glyf},
        {"head", head},    {"hhea", kit.hhea}, {"hmtx", hmtx},
        {"loca", loca},    {"maxp", kit.maxp}, {"prep", kit.prep}};
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [](const auto &t) { return t.second.isEmpty(); }),
                 tables.end());
    const int count = int(tables.size());
    // The header wants figures for a binary search. For 9 tables power is 8 and log is 3, giving
    // 128, 3 and 144 - 128 = 16.
    int power = 1, log = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log;
    }
    QByteArray font;
    put32(font, 0x00010000);
    put16(font, quint32(count));
    put16(font, quint32(power * 16));
    put16(font, quint32(log));
    put16(font, quint32(count * 16 - power * 16));
    // Table data starts after the 12-byte header and 16 bytes for each table: at 156 for 9 tables.
    quint32 offset = quint32(12 + 16 * count);
    QByteArray bodies;
    for (const auto &[tag, data] : tables) {
        // The checksum runs over the padded data and the next table starts on a multiple of four,
        // but the directory states the length without padding.
        QByteArray padded = data;
        while (padded.size() % 4) padded += '\0';
        quint32 sum = 0;
        for (qsizetype i = 0; i < padded.size(); i += 4) sum += u32(padded, i);
        font += tag;
        put32(font, sum);
        put32(font, offset + quint32(bodies.size()));
        put32(font, quint32(data.size()));
        bodies += padded;
    }
    return font + bodies;
}

// Six capitals naming a subset, the same for the same glyphs.
QByteArray subsetTag(const QByteArray &name, const std::set<quint32> &glyphs) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(name);
    // The set is sorted, so the order in which glyphs were drawn does not change the tag.
    for (quint32 g : glyphs) hash.addData(QByteArrayView(reinterpret_cast<const char *>(&g), 4));
    const QByteArray digest = hash.result();
    QByteArray tag;
    for (int i = 0; i < 6; ++i) tag += char('A' + uchar(digest[i]) % 26);
    return tag;
}

// The font program of a subset, compressed, with its tag: made once for the same glyphs.
FontKit::Program programFor(FontKit &kit, const std::set<quint32> &glyphs) {
    const std::vector<quint32> key(glyphs.begin(), glyphs.end());
    {
        QMutexLocker locked(&kit.lock);
        if (auto known = kit.programs.find(key); known != kit.programs.end()) return known->second;
    }
    // Made without the lock, as subsetFont reads fields that stay unchanged after readKit. If two
    // threads make the same subset, the map keeps the first and both return equal data.
    const QByteArray program = subsetFont(kit, glyphs);
    FontKit::Program made{subsetTag(kit.postscriptName, glyphs), compressed(program),
                          program.size()};
    QMutexLocker locked(&kit.lock);
    constexpr size_t kKept = 32;
    if (kit.programs.size() >= kKept) kit.programs.clear();
    kit.programs.emplace(key, made);
    return made;
}

QByteArray toUnicodeCMap(const std::vector<std::pair<quint32, uint>> &map) {
    QByteArray out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << "
        "/Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS "
        "def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A bfchar block may hold at most 100 entries: 250 glyphs go out as 100, 100 and 50.
    for (size_t from = 0; from < map.size(); from += 100) {
        const size_t to = qMin(map.size(), from + 100);
        out += QByteArray::number(qulonglong(to - from)) + " beginbfchar\n";
        for (size_t i = from; i < to; ++i) {
            const QString text =
                QString::fromUcs4(reinterpret_cast<const char32_t *>(&map[i].second), 1);
            QByteArray utf16;
            // Characters outside the basic plane become a surrogate pair: U+1F600 is written as
            // d83dde00.
            for (QChar c : text) put16(utf16, c.unicode());
            out += '<' + QByteArray::number(map[i].first, 16).rightJustified(4, '0') + "> <" +
                   utf16.toHex() + ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

}  // namespace

QByteArray PagePdfEngine::pdf(double width) const {
    // Callers have to check for the empty array; it means that something drawn could not be
    // written.
    if (m_failed) return {};
    // The bytes above 127 in the second line tell programs that the file is binary.
    QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<qint64> offsets;
    // Numbers objects from 1 in the order they are written and notes where each starts, for the
    // cross-reference table. An object can refer back by the returned number; a reference forward
    // has to be worked out beforehand.
    auto object = [&](const QByteArray &body) {
        offsets.push_back(out.size());
        out += QByteArray::number(qulonglong(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
        return int(offsets.size());
    };
    // Takes a dictionary still open and closes it after adding the length.
    auto stream = [&](QByteArray dict, const QByteArray &data) {
        return object(dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" +
                      data + "\nendstream");
    };
    auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };

    QByteArray fonts, images;
    // Each font's program, descriptor and text map once, for all the sizes it is drawn in.
    std::map<FontKit *, std::set<quint32>> drawn;
    for (const auto &[key, used] : m_fonts)
        drawn[key.first].insert(used.glyphs.begin(), used.glyphs.end());
    struct Embedded {
        QByteArray name;
        int descriptor = 0, cmap = 0;
    };
    std::map<FontKit *, Embedded> embedded;
    for (const auto &[kitPointer, used] : drawn) {
        const FontKit &kit = *kitPointer;
        std::set<quint32> glyphs = used;
        // Glyph 0 is what readers show for a missing character, so it is embedded even when not
        // drawn.
        glyphs.insert(0);
        // Walks a copy, because components() adds to the set; it follows nested parts itself, so
        // one pass is enough.
        for (quint32 g : std::set<quint32>(glyphs)) kit.components(g, glyphs);
        // The cast lets programFor lock the kit and keep the subset; the font tables stay as they
        // are.
        const FontKit::Program program = programFor(const_cast<FontKit &>(kit), glyphs);
        Embedded &font = embedded[kitPointer];
        font.name = program.tag + '+' + kit.postscriptName;
        const int file =
            stream("<< /Filter /FlateDecode /Length1 " + QByteArray::number(program.size),
                   program.compressed);
        // Font units to thousandths: with 2048 units to the em, an ascent of 1900 becomes 927.734.
        const double scale = 1000.0 / kit.unitsPerEm;
        const QByteArray bbox =
            number(i16(kit.head, 36) * scale) + ' ' + number(i16(kit.head, 38) * scale) + ' ' +
            number(i16(kit.head, 40) * scale) + ' ' + number(i16(kit.head, 42) * scale);
        font.descriptor =
            object("<< /Type /FontDescriptor /FontName /" + font.name + " /Flags 4 /FontBBox [" +
                   bbox + "] /ItalicAngle 0 /Ascent " + number(i16(kit.hhea, 4) * scale) +
                   " /Descent " + number(i16(kit.hhea, 6) * scale) + " /CapHeight " +
                   number(i16(kit.hhea, 4) * scale) + " /StemV 80 /FontFile2 " + ref(file) + " >>");
        std::vector<std::pair<quint32, uint>> unicode;
        {
            QMutexLocker locked(&const_cast<FontKit &>(kit).lock);
            // Goes over the glyphs drawn, not the parts added for composites, since parts have no
            // code on the page.
            for (quint32 g : used)
                if (kit.toUnicode.contains(g)) unicode.emplace_back(g, kit.toUnicode.value(g));
        }
        font.cmap = stream("<< /Filter /FlateDecode", compressed(toUnicodeCMap(unicode)));
    }
    // One font object for each size, sharing the program, descriptor and text map, as the widths
    // differ slightly from size to size.
    for (const auto &[key, used] : m_fonts) {
        const Embedded &font = embedded.at(key.first);
        QByteArray widths;
        for (const auto &[g, width] : used.widths)
            widths += QByteArray::number(g) + " [" + width + "] ";
        const int cid =
            object("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + font.name +
                   " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                   "/FontDescriptor " +
                   ref(font.descriptor) + " /CIDToGIDMap /Identity /DW 0 /W [" + widths + "] >>");
        const int type0 = object("<< /Type /Font /Subtype /Type0 /BaseFont /" + font.name +
                                 " /Encoding /Identity-H /DescendantFonts [" + ref(cid) +
                                 "] /ToUnicode " + ref(font.cmap) + " >>");
        fonts += '/' + used.name + ' ' + ref(type0) + ' ';
    }
    for (const Image &image : m_images) {
        QByteArray dict = image.dict + " /Filter /FlateDecode";
        if (!image.alpha.isEmpty()) {
            // Written before the picture itself, whose dictionary needs the mask's number.
            const int mask = stream("<< /Type /XObject /Subtype /Image /Width " +
                                        QByteArray::number(image.width) + " /Height " +
                                        QByteArray::number(image.height) +
                                        " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
                                        "/FlateDecode",
                                    image.alpha);
            dict += " /SMask " + ref(mask);
        }
        images += '/' + image.name + ' ' + ref(stream(dict, image.data)) + ' ';
    }
    const int content = stream("<< /Filter /FlateDecode", compressed(m_content));
    // The page names its parent before that exists. If the content is object 9, the page becomes
    // 10 and the page tree 11, so no other object may be written between these.
    const int pages = int(offsets.size()) + 2;
    const int page =
        object("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 " + number(width) + ' ' +
               number(m_height) + "] /Resources << /Font << " + fonts + ">> /XObject << " + images +
               ">> >> /Contents " + ref(content) + " >>");
    object("<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    const int catalog = object("<< /Type /Catalog /Pages " + ref(pages) + " >>");
    const int info = object("<< /Creator (Quillet) /Producer (Quillet) >>");
    // Taken before the table is added, since startxref has to point at its first byte.
    const qint64 xref = out.size();
    out +=
        "xref\n0 " + QByteArray::number(qulonglong(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, hence ten digits for the offset and the space before
    // the line end. Offset 17 gives "0000000017 00000 n ".
    for (qint64 offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qulonglong(offsets.size() + 1)) + " /Root " +
           ref(catalog) + " /Info " + ref(info) + " >>\nstartxref\n" + QByteArray::number(xref) +
           "\n%%EOF\n";
    return out;
}

PagePdf::PagePdf(double widthPoints, double heightPoints)
    : m_width(widthPoints),
      m_height(heightPoints),
      m_engine(std::make_unique<PagePdfEngine>(heightPoints)) {
    // The layout measures text for this device, so the engine has to know it before the first
    // text.
    m_engine->setDevice(this);
}

// Defined here because the engine's full type is known in this file, which deleting it needs.
PagePdf::~PagePdf() = default;

QPaintEngine *PagePdf::paintEngine() const {
    return m_engine.get();
}

// Goes to the engine directly, so transform, pen and font are taken from the painter itself and
// not from the engine's last updateState.
void PagePdf::drawText(QPainter &painter, const QPointF &baseline, const QString &text) {
    m_engine->drawText(painter.combinedTransform(), painter.pen().color(), baseline, text,
                       painter.font());
}

QByteArray PagePdf::pdf() const {
    return m_engine->pdf(m_width);
}

// One unit is one point, hence 72 dots to the inch. A width of 595 points is reported as 595 *
// 25.4 / 72, rounded to 210 mm.
int PagePdf::metric(PaintDeviceMetric metric) const {
    switch (metric) {
        case PdmWidth:
            return qRound(m_width);
        case PdmHeight:
            return qRound(m_height);
        case PdmWidthMM:
            return qRound(m_width * 25.4 / 72);
        case PdmHeightMM:
            return qRound(m_height * 25.4 / 72);
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 72;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
    }
}
