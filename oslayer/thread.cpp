/*
 * Wraps the Linux thread calls for naming, kernel ids, a signal stack for each thread that asks,
 * and a thread joined against a deadline. The body of a TimedThread travels through pthread_create
 * as a heap pointer that the new thread takes over. joinWithin records its result in a flag
 * without a lock, so one thread at a time may use the object.
 */
#include "oslayer/thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace kos {

// Not cached: a forked child's thread has a new id.
int currentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void setCurrentThreadName(const char* name) {
    // pthread_setname_np refuses names over 15 bytes plus the terminator, so the name is cut
    // first; a null name gives an empty one.
    char cut[16] = {};
    for (int i = 0; i < 15 && name && name[i]; ++i)
        cut[i] = name[i];
    ::pthread_setname_np(::pthread_self(), cut);
}

namespace {

// Room for the crash handler and the dump writer it calls.
constexpr size_t kAltStackBytes = 64 * 1024;

// The thread's own alternate stack, switched off and freed as it ends.
struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (!memory)
            return;
        // The kernel must let go of the stack before its memory is freed, or a later signal could
        // run on freed memory.
        stack_t off;
        std::memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory);
    }
};

}  // namespace

bool useAltSignalStack() {
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return true;
    thread_local AltStack own;
    if (own.memory)
        return true;
    void* memory = std::malloc(kAltStackBytes);
    if (!memory)
        return false;
    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_sp = memory;
    ss.ss_size = kAltStackBytes;
    if (::sigaltstack(&ss, nullptr) != 0) {
        std::free(memory);
        return false;
    }
    own.memory = memory;
    return true;
}

namespace {

void* runTimedThread(void* body) {
    std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(body));
    (*run)();
    return nullptr;
}

}  // namespace

TimedThread::TimedThread(std::function<void()> body) {
    auto* run = new std::function<void()>(std::move(body));
    // On success the new thread owns run; on failure nobody else would delete it.
    m_started = ::pthread_create(&m_thread, nullptr, &runTimedThread, run) == 0;
    if (!m_started)
        delete run;
}

TimedThread::~TimedThread() {
    if (m_started && !m_joined)
        ::pthread_detach(m_thread);
}

bool TimedThread::joinWithin(std::chrono::milliseconds limit) {
    if (!m_started || m_joined)
        return m_joined;
    // The join's deadline is on the wall clock.
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    const auto ms = limit.count() < 0 ? 0 : limit.count();
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Keeps tv_nsec below one second, as the join requires: 1500 ms from 10.7 s gives 11 s and
    // 1200000000 ns, carried to 12.2 s.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int result;
    do
        result = ::pthread_timedjoin_np(m_thread, nullptr, &until);
    while (result == EINTR);
    m_joined = result == 0;
    return m_joined;
}

}  // namespace kos
