#pragma once

#include <QColor>
#include <QPoint>
#include <QVector>
#include <cstdint>
#include <functional>

// A signature as strokes: each a start point and a chain of 4-bit direction codes, four to a
// 16-bit word. Bits 0-2 of a code give a one-pixel step, bit 3 says the step is taken twice, so
// a run of k equal steps takes ceil(k/2) codes. The open stroke has the full 2502-byte buffer;
// a finished stroke keeps only the words its codes need.
class StrokeStore {
public:
    static constexpr int kMaxStrokes = 99;
    static constexpr int kMaxCodes = 4999;
    static constexpr int kOpenWords = 1251;  // count word + 1250 code words = 2502 bytes

    struct Stroke {
        QRgb penColor = 0;
        uint8_t penWidth = 2;
        int32_t startX = 0;
        int32_t startY = 0;
        QVector<uint16_t> words;  // words[0] = number of codes, then the codes

        int codeCount() const { return words.isEmpty() ? 0 : words[0]; }
        int code(int i) const { return (words[1 + i / 4] >> (4 * (i % 4))) & 0xF; }
        int bytes() const { return int(words.size()) * 2; }
    };

    enum class AddResult { Added, BufferFull };

    int count() const { return int(m_strokes.size()); }
    const Stroke &stroke(int index) const { return m_strokes[index]; }  // 0-based

    // A new stroke at (x, y); false (nothing changed) when 99 strokes are stored.
    bool beginStroke(int x, int y, QRgb penColor = qRgb(0, 0, 0), int penWidth = 2);
    // Adds the straight line from (x0, y0) to (x1, y1) to the open stroke, stepping with
    // single-precision floats; BufferFull when the stroke reached 4999 codes (the codes that fit
    // are kept).
    AddResult addLine(int x0, int y0, int x1, int y1);
    // Appends one direction (0..7) to the open stroke; false when it is full.
    bool appendDirection(int direction);
    // Closes the newest stroke: removed when it has no codes, else shortened.
    void endStroke();
    void clear() { m_strokes.clear(); }

    // Replays every stroke: calls line(from, to, color, width) for every pixel step.
    void replay(const std::function<void(QPoint, QPoint, QRgb, int)> &line) const;

    // Bytes the store holds for its strokes' fixed fields and code buffers.
    int storedBytes() const;

    // The step of a direction code (bits 0-2), y growing downward.
    static QPoint step(int direction);
    // The direction of a one-pixel move from one point to the next.
    static int directionOf(int fromX, int fromY, int toX, int toY);

private:
    QVector<Stroke> m_strokes;
    bool m_open = false;
};
