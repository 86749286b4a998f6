#pragma once
// Threads of the running process.

namespace kos {

// The kernel's id of the calling thread (the id tools such as ps and top
// show); the process's main thread has the process id.
int currentThreadId();

// Names the calling thread (at most 15 bytes are kept). The OS layer's own
// process-lifetime helper threads carry names beginning with "kos-".
void setCurrentThreadName(const char* name);

// Gives the calling thread an alternate signal stack of its own, so that a
// crash handler can still run when the thread's stack has overflowed (see
// crashhandler.h). Every thread the programs and the SDK start calls it
// first; a thread that already has one keeps it. The stack is released when
// the thread ends. False when the thread has none.
bool useAltSignalStack();

}  // namespace kos
