#include "oslayer/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace kos {

// Not cached: a forked child's thread has a new id.
int currentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

}  // namespace kos
