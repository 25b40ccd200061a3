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

// The progress dialog as a sink; released (hidden) when the pointer goes. A program without
// the widget ground gets a sink that shows nothing but processes pending events and stops at
// a step once the program is asked to end, as the dialog does.
std::unique_ptr<ProgressSink> makeProgressDialog();

// Processes pending events, then throws QuilletError when the system has asked the program to
// end meanwhile: what every step of a progress does, so that a long run stops between two items.
void processEventsOrStop();

// What makeProgressDialog makes: the widget ground sets its dialog as a program that links it
// starts (widgets/widgetseam.cpp).
void setProgressDialogMaker(std::unique_ptr<ProgressSink> (*maker)());
