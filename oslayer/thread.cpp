#include "oslayer/thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kos {

// Not cached: a forked child's thread has a new id.
int currentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void setCurrentThreadName(const char* name) {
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

}  // namespace kos
