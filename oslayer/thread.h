#pragma once
// Threads of the running process.

namespace kos {

// The kernel's id of the calling thread (the id tools such as ps and top
// show); the process's main thread has the process id.
int currentThreadId();

}  // namespace kos
