#pragma once
// Ending by signal: SIGTERM (a desktop session's end, a service manager),
// SIGINT (a terminal's Ctrl+C) and SIGHUP (its terminal gone) are caught
// and reach the program's own loop through a descriptor that becomes
// readable: the handler only writes one byte into a pipe. The program then
// ends by its own exit path (qt/endsignalnotifier.h brings them to a Qt
// event loop).
#include <vector>

namespace kos {

// The signals that ask a program to end.
const std::vector<int>& endSignals();

// Catches them from now on, for the whole process (whichever thread a
// signal meets), but those ignored when the program was started (nohup, a
// background job), which stay ignored. Only the first is caught: it gives
// the signals their default action back, so that a second one ends the
// process at once, whatever holds its exit path up. Call early, before
// anything may send one; calling again does nothing. False when the pipe or
// a handler cannot be set: the signals then end the process as before.
bool catchEndSignals();

// Readable while a caught end signal waits to be taken; -1 before
// catchEndSignals succeeded.
int endSignalDescriptor();

// The next caught end signal not taken yet; 0 when none waits.
int takeEndSignal();

}  // namespace kos
