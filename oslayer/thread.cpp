#include "oslayer/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kos {

// Not cached: a forked child's thread has a new id.
int currentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void setCurrentThreadName(const char* name) {
    char cut[16] = {};
    for (int i = 0; i < 15 && name && name[i]; ++i)
        cut[i] = name[i];
    ::pthread_setname_np(::pthread_self(), cut);
}

}  // namespace kos
