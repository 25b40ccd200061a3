#pragma once

#include <QString>
#include <memory>

// Where a long operation below the forms reports how far it is: the progress dialog in the
// program. step() also lets pending window messages be processed, and throws when the program
// is asked to end meanwhile.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // Caption, bar at 0 of maximum, empty message; shown from the first step on.
    virtual void begin(const QString &caption, int maximum) = 0;
    virtual void step(const QString &message = QString()) = 0;
};

// The progress dialog as a sink; released (hidden) when the pointer goes.
std::unique_ptr<ProgressSink> makeProgressDialog();
