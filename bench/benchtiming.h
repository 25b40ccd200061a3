#pragma once

#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <vector>

// Median wall time of runs calls of work, in milliseconds, after one call to warm up.
inline double medianMs(const std::function<void()> &work, int runs) {
    std::vector<double> times;
    work();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Wall time of one call of work, in milliseconds.
inline double timeOnce(const std::function<void()> &work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// A candidate and its baseline timed in turns, so that a busy machine slows both alike.
struct PairedTiming {
    double candidateMs = 0;  // medians of each
    double baselineMs = 0;
    double ratio = 0;  // median of the per-run ratios candidate / baseline
};

inline PairedTiming pairedMedians(const std::function<void()> &candidate,
                                  const std::function<void()> &baseline, int runs) {
    std::vector<double> a, b, ratios;
    candidate();
    baseline();
    for (int i = 0; i < runs; ++i) {
        const double x = timeOnce(candidate), y = timeOnce(baseline);
        a.push_back(x);
        b.push_back(y);
        ratios.push_back(x / y);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(a), median(b), median(ratios)};
}
