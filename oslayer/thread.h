#pragma once
// Threads of the running process.

#include <pthread.h>

#include <chrono>
#include <functional>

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

// A thread that can be waited for to its very end within a limit: joined,
// it has run its thread-local and thread-specific destructors too (a
// library's per-thread data among them), which a flag it sets last cannot
// say. Destroyed while it runs, it is left to run to the process's end.
class TimedThread {
public:
    explicit TimedThread(std::function<void()> body);
    ~TimedThread();
    TimedThread(const TimedThread&) = delete;
    TimedThread& operator=(const TimedThread&) = delete;

    bool started() const { return m_started; }
    // True once the thread has ended; false when it still runs after the
    // limit (or never started). Once joined, true again at once.
    bool joinWithin(std::chrono::milliseconds limit);

private:
    pthread_t m_thread{};
    bool m_started = false;
    bool m_joined = false;
};

}  // namespace kos
