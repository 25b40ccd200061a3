/*
 * Packs pen strokes into chains of 4-bit direction codes and plays them back pixel by pixel. A
 * caller opens a stroke with beginStroke, feeds it with addLine and closes it with endStroke;
 * addLine cuts each line into one-pixel moves, which directionOf turns into codes and
 * appendDirection stores. replay walks the codes back through step, so the direction table and the
 * step table must stay matched.
 */
#include "signoff/strokestore.h"

#include <cmath>

namespace {
// Index: x part (2 grows, 3 shrinks) + y part (8 grows, 12 shrinks).
constexpr uint8_t kDirectionTable[16] = {0, 0, 0, 4, 0, 0, 0, 0, 6, 0, 7, 5, 2, 0, 1, 3};
constexpr QPoint kSteps[8] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
}  // namespace

QPoint StrokeStore::step(int direction) {
    return kSteps[direction & 7];
}

// The parts add up to a table index: right and up gives 2 + 12 = 14, code 1, which kSteps maps
// back to (1, -1). Equal points give index 0, the code of a move right, so the points must differ.
int StrokeStore::directionOf(int fromX, int fromY, int toX, int toY) {
    const int xPart = toX > fromX ? 2 : toX < fromX ? 3 : 0;
    const int yPart = toY > fromY ? 8 : toY < fromY ? 12 : 0;
    return kDirectionTable[xPart + yPart];
}

bool StrokeStore::beginStroke(int x, int y, QRgb penColor, int penWidth) {
    if (m_strokes.size() >= kMaxStrokes) return false;
    Stroke stroke;
    stroke.penColor = penColor;
    stroke.penWidth = uint8_t(penWidth);
    stroke.startX = x;
    stroke.startY = y;
    stroke.words = QVector<uint16_t>(kOpenWords, 0);
    m_strokes.append(std::move(stroke));
    m_open = true;
    return true;
}

bool StrokeStore::appendDirection(int direction) {
    if (!m_open || m_strokes.isEmpty()) return false;
    Stroke &s = m_strokes.last();
    const int count = s.words[0];
    if (count >= kMaxCodes) return false;
    if (count > 0) {
        const int last = count - 1;
        uint16_t &word = s.words[1 + last / 4];
        const int shift = 4 * (last % 4);
        // Equal in all four bits: a code already doubled never matches.
        if (((word >> shift) & 0xF) == direction) {
            // Five moves of direction 3 become 11, 11 and 3: the second move doubles the first
            // code, the third no longer matches and starts a new one.
            word |= uint16_t(0x8 << shift);
            return true;
        }
    }
    uint16_t &word = s.words[1 + count / 4];
    const int shift = 4 * (count % 4);
    word = uint16_t((word & ~(0xF << shift)) | ((direction & 0x7) << shift));
    s.words[0] = uint16_t(count + 1);
    return true;
}

// Moves one pixel along the longer axis per step and rounds the other: (0, 0) to (4, 2) takes 4
// steps with y = 1, 1, 2, 2, so codes 7, 0, 7, 0.
StrokeStore::AddResult StrokeStore::addLine(int x0, int y0, int x1, int y1) {
    const float dx = float(x1 - x0);
    const float dy = float(y1 - y0);
    int n;
    float stepX, stepY;
    auto sign = [](float v) { return v < 0 ? -1.0f : 1.0f; };
    if (std::fabs(dy) < std::fabs(dx)) {
        n = int(std::fabs(dx));
        stepX = sign(dx);
        stepY = dy / float(n);
    } else {
        n = int(std::fabs(dy));
        // A line of no length has n = 0: no division, and no code is added.
        stepX = n ? dx / float(n) : 0.0f;
        stepY = sign(dy);
    }
    float fx = float(x0), fy = float(y0);
    int px = x0, py = y0;
    for (int i = 0; i < n; ++i) {
        fx += stepX;
        fy += stepY;
        const int nx = int(std::floor(fx + 0.5f));
        const int ny = int(std::floor(fy + 0.5f));
        if (!appendDirection(directionOf(px, py, nx, ny))) return AddResult::BufferFull;
        px = nx;
        py = ny;
    }
    return AddResult::Added;
}

void StrokeStore::endStroke() {
    if (m_strokes.isEmpty()) return;
    m_open = false;
    Stroke &s = m_strokes.last();
    const int count = s.codeCount();
    if (count == 0) {
        m_strokes.removeLast();
        return;
    }
    // Rounded up to whole words: 5 codes need the count word and 2 code words, 6 bytes.
    s.words.resize(1 + (count + 3) / 4);
    s.words.squeeze();
}

void StrokeStore::replay(const std::function<void(QPoint, QPoint, QRgb, int)> &line) const {
    for (const Stroke &s : m_strokes) {
        QPoint at(s.startX, s.startY);
        for (int i = 0; i < s.codeCount(); ++i) {
            const int code = s.code(i);
            const int times = (code & 0x8) ? 2 : 1;
            for (int t = 0; t < times; ++t) {
                const QPoint next = at + step(code);
                line(at, next, s.penColor, s.penWidth);
                at = next;
            }
        }
    }
}

int StrokeStore::storedBytes() const {
    // Colour (4) + width (1) + start point (8) per stroke, plus its code words.
    int bytes = 1;  // the stroke count
    for (const Stroke &s : m_strokes) bytes += 4 + 1 + 8 + s.bytes();
    return bytes;
}
