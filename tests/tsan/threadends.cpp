// What glibc does when threads end, which no program of ours can order and
// the thread-sanitizer run must therefore not report: a thread that used a
// dlopen'ed library's thread_local ends detached, and another thread frees
// that thread's block when it trims glibc's cache of ended threads' stacks
// (here: by detaching a thread that has already ended). glibc orders the
// two with a lock of its own that TSan cannot see.
// scripts/test-tsan runs it with glibc's stack cache set to nothing, so the
// block is freed every time: without the suppressions the free is reported
// (exit 66), with them the program ends cleanly (exit 0).
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Ended means gone from the process's thread list: by then the kernel has
// cleared the thread's id, which is when glibc takes its stack as free.
void waitUntilEnded(const std::atomic<long>& tid) {
    while (tid == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string task = "/proc/self/task/" + std::to_string(tid.load());
    while (::access(task.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main() {
    void* module = ::dlopen(KIVO_TSAN_TLS_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "threadends: %s\n", ::dlerror());
        return 2;
    }
    auto touch = reinterpret_cast<void (*)()>(::dlsym(module, "kivo_tsan_touch_tls"));
    if (!touch) {
        std::fprintf(stderr, "threadends: no kivo_tsan_touch_tls\n");
        return 2;
    }

    // A thread that ends but is not yet detached: its stack stays its own,
    // so the next thread cannot take it over (which would free the block
    // inside pthread_create, where TSan looks away).
    std::atomic<long> quick{0};
    std::thread ended([&quick] { quick = ::syscall(SYS_gettid); });
    waitUntilEnded(quick);

    std::atomic<long> user{0};
    std::thread([&user, touch] {
        touch();
        user = ::syscall(SYS_gettid);
    }).detach();
    waitUntilEnded(user);

    // Detaching the ended thread frees its stack, and with it the cache's
    // other free stacks: the second thread's, and its thread_local block.
    ended.detach();
    return 0;
}
