#pragma once

// The system has asked the program to end (logout, shutdown, Ctrl-C). From then on nothing waits
// for a person: messages are only logged, questions answer No, dialogs close as cancelled, and
// long loops stop at their next step; every event loop returns, so the program unwinds as when
// its last window closes.
namespace termination {

// True once an end was asked for.
bool requested();
// The signal that asked (0 before).
int signalNumber();
// Marks the end as asked for and makes every running event loop return. Called on the
// user-interface thread.
void request(int signalNumber);
// Tests only: back to the start.
void reset();

}  // namespace termination
