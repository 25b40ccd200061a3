#include "core/termination.h"

#include <QCoreApplication>

namespace termination {
namespace {
int asked = 0;
}  // namespace

bool requested() {
    return asked != 0;
}

int signalNumber() {
    return asked;
}

void request(int signalNumber) {
    if (asked) return;
    asked = signalNumber;
    // Every event loop of the thread returns, the nested ones of modal dialogs included, and
    // none started later runs.
    QCoreApplication::exit(128 + signalNumber);
}

void reset() {
    asked = 0;
}

}  // namespace termination
