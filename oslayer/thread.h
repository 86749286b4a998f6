#pragma once
// Threads of the running process.

namespace kos {

// The kernel's id of the calling thread (the id tools such as ps and top
// show); the process's main thread has the process id.
int currentThreadId();

// Names the calling thread (at most 15 bytes are kept). The OS layer's own
// process-lifetime helper threads carry names beginning with "kos-".
void setCurrentThreadName(const char* name);

}  // namespace kos
