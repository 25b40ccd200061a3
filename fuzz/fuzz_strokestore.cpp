// The stroke store over any sequence of pen moves in the drawing area, as a pad or the mouse
// sends them:
// replaying gives one-pixel steps only, and every stroke that did not fill its buffer ends where
// the pen last was.
#include <fuzzer/FuzzedDataProvider.h>

#include <QVector>
#include <cstdio>
#include <cstdlib>

#include "signoff/strokestore.h"

namespace {

[[noreturn]] void fault(const char *what) {
    fprintf(stderr, "fuzz_strokestore: %s\n", what);
    abort();
}

struct Expected {
    QPoint end;
    bool full = false;  // the buffer filled: the stroke ends short of the pen
};

// Points reach the store only inside the drawing area (800 x 250); others are skipped before.
int coordinateX(FuzzedDataProvider &input) {
    return input.ConsumeIntegralInRange<int>(0, 799);
}
int coordinateY(FuzzedDataProvider &input) {
    return input.ConsumeIntegralInRange<int>(0, 249);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    StrokeStore store;
    QVector<Expected> expected;  // one per stroke kept
    bool open = false;
    QPoint pen;
    int codesInOpen = 0;
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: {  // pen down
                if (open) {
                    store.endStroke();
                    if (codesInOpen == 0) expected.removeLast();
                }
                pen = QPoint(coordinateX(input), coordinateY(input));
                open = store.beginStroke(pen.x(), pen.y(), input.ConsumeIntegral<uint32_t>(),
                                         input.ConsumeIntegralInRange<int>(1, 8));
                if (open) expected.append({pen, false});
                codesInOpen = 0;
                break;
            }
            case 1: {  // pen moves
                if (!open) break;
                const QPoint to(coordinateX(input), coordinateY(input));
                if (store.addLine(pen.x(), pen.y(), to.x(), to.y()) ==
                    StrokeStore::AddResult::BufferFull)
                    expected.last().full = true;
                if (to != pen) codesInOpen = 1;
                pen = to;
                if (!expected.last().full) expected.last().end = pen;
                break;
            }
            case 2:  // a single step, as the replay of a stored stroke feeds it
                if (open && store.appendDirection(input.ConsumeIntegralInRange<int>(0, 7))) {
                    codesInOpen = 1;
                    expected.last().full = true;  // the pen's position no longer follows
                }
                break;
            default:  // pen up
                if (open) {
                    store.endStroke();
                    if (codesInOpen == 0) expected.removeLast();
                    open = false;
                }
                break;
        }
    }
    if (open) {
        store.endStroke();
        if (codesInOpen == 0) expected.removeLast();
    }

    if (store.count() > StrokeStore::kMaxStrokes) fault("more strokes than the store keeps");
    if (store.count() != expected.size()) fault("strokes kept differ from strokes drawn");
    for (int i = 0; i < store.count(); ++i) {
        const StrokeStore::Stroke &stroke = store.stroke(i);
        if (stroke.codeCount() > StrokeStore::kMaxCodes) fault("a stroke over its code limit");
        if (stroke.bytes() != 2 * (1 + (stroke.codeCount() + 3) / 4))
            fault("a finished stroke keeps more words than its codes need");
    }
    // Replayed stroke by stroke: each starts where it began and moves one pixel at a time.
    QVector<int> steps;  // pixel steps of each stroke: a doubled code steps twice
    for (int i = 0; i < store.count(); ++i) {
        int n = 0;
        for (int c = 0; c < store.stroke(i).codeCount(); ++c)
            n += (store.stroke(i).code(c) & 8) ? 2 : 1;
        steps.append(n);
    }
    int strokeIndex = 0, stepInStroke = 0;
    QPoint last;
    QVector<QPoint> ends(store.count());
    store.replay([&](QPoint from, QPoint to, QRgb, int) {
        while (strokeIndex < steps.size() && stepInStroke == steps[strokeIndex]) {
            ++strokeIndex;
            stepInStroke = 0;
        }
        if (strokeIndex >= steps.size()) fault("replay drew more steps than stored");
        const StrokeStore::Stroke &stroke = store.stroke(strokeIndex);
        const QPoint expectedFrom = stepInStroke == 0 ? QPoint(stroke.startX, stroke.startY) : last;
        if (from != expectedFrom) fault("a step that does not start where the last ended");
        const QPoint step = to - from;
        if (qAbs(step.x()) > 1 || qAbs(step.y()) > 1 || step.isNull())
            fault("a step of no pixel or several");
        ends[strokeIndex] = to;
        last = to;
        ++stepInStroke;
    });
    for (int i = 0; i < store.count(); ++i)
        if (!expected[i].full && ends[i] != expected[i].end)
            fault("a stroke ends away from the pen");
    return 0;
}
