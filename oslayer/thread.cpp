#include "oslayer/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace kos {

int currentThreadId() {
    thread_local const int id = static_cast<int>(::syscall(SYS_gettid));
    return id;
}

}  // namespace kos
