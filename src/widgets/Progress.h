#pragma once

#include <memory>

#include "core/progresssink.h"
#include "widgets/fBasDialog.h"

class QProgressBar;

// The progress dialog of long copy and report runs: a title in the caption label, a line of
// detail, and a bar advanced by one per item. Shown without being modal.
class TfrmProgress : public TfrmBasDialog {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget *parent = nullptr);

    QLabel *lblMessage = nullptr;
    QProgressBar *Meter = nullptr;

    // One item done: the bar moves on and pending window messages are processed. Throws
    // QuilletError when the system has asked the program to end meanwhile.
    void stepIt();
    // Pending window messages processed, and the same throw, without moving the bar.
    void pump();
};

// The progress dialog as a sink, for makeProgressDialog (core/progresssink.h) in a program
// with windows.
std::unique_ptr<ProgressSink> makeProgressWindow();
