// A program that crashes on request, with the crash-dump writer loaded from
// its own folder as the lobby and the relay load it.
//
//   kivo-crasher <how> <facts file>
//
// how: segv, abort, fpe, ill, bus, overflow, thread, threadoverflow (the
// stack of a worker thread, started as the programs start theirs, runs
// out), twothreads (both
// fault at once), call (no crash: the export is called directly without
// signal facts, and its result is the exit code). Before it crashes it
// writes to the facts file "<thread id> <offset of the crashing function in
// this program> <stack marker>\n", so that tests can check the dump
// against them. The marker lies on the crashing thread's stack.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "crashdump/crashsnap.h"
#include "oslayer/crashhandler.h"
#include "oslayer/thread.h"

namespace {

const char* g_factsFile = nullptr;

void writeFacts(void* function, const char* marker) {
    Dl_info info;
    uintptr_t offset = 0;
    if (::dladdr(function, &info) && info.dli_fbase)
        offset = reinterpret_cast<uintptr_t>(function) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    FILE* f = std::fopen(g_factsFile, "w");
    if (!f)
        std::_Exit(2);
    std::fprintf(f, "%ld %lx %s\n", static_cast<long>(::syscall(SYS_gettid)), static_cast<unsigned long>(offset),
                 marker);
    std::fclose(f);
}

// Each crash keeps a marker in a volatile stack array, so that it is in the
// crashed thread's stack when the signal arrives.
#define KEEP_MARKER(fn)                      \
    volatile char marker[64];                \
    const char text[] = "KIVO-STACK-" #fn;   \
    for (size_t i = 0; i < sizeof text; ++i) \
        marker[i] = text[i];                 \
    writeFacts(reinterpret_cast<void*>(&fn), text)

// The first thread, once it waits in the kernel (in join()), so that the
// dump finds it standing still; a few seconds at most.
void waitForFirstThreadToWait() {
    const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/syscall";
    for (int i = 0; i < 1000; ++i) {
        FILE* f = std::fopen(path.c_str(), "r");
        char text[16] = {};
        if (f) {
            size_t n = std::fread(text, 1, sizeof text - 1, f);
            text[n] = '\0';
            std::fclose(f);
        }
        if (f && std::strncmp(text, "running", 7) != 0)
            return;
        ::usleep(5000);
    }
}

__attribute__((noinline)) void crashByNullWrite() {
    KEEP_MARKER(crashByNullWrite);
    volatile int* volatile nowhere = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10));
    *nowhere = marker[0];
}

__attribute__((noinline)) void crashByAbort() {
    KEEP_MARKER(crashByAbort);
    (void)marker[0];
    std::abort();
}

volatile int g_zero = 0;

// The processor's fault is the point, not the sanitizer's report of it.
__attribute__((noinline, no_sanitize("undefined"))) void crashByDivision() {
    KEEP_MARKER(crashByDivision);
    g_zero = marker[0] / g_zero;
}

__attribute__((noinline)) void crashByBadInstruction() {
    KEEP_MARKER(crashByBadInstruction);
    (void)marker[0];
    __builtin_trap();
}

// A page of a file that has no bytes behind it.
__attribute__((noinline)) void crashByBus() {
    KEEP_MARKER(crashByBus);
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-crasher-bus";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED)
        std::_Exit(2);
    g_zero = *static_cast<volatile char*>(page) + marker[0];
}

__attribute__((noinline)) int recurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth < 0)  // never: the stack runs out long before
        return 0;
    return recurse(depth + 1) + pad[0];
}

__attribute__((noinline)) void crashByOverflow() {
    KEEP_MARKER(crashByOverflow);
    g_zero = recurse(marker[0]);
}

std::atomic<int> g_ready{0};

// Both threads fault on the same address on purpose: the write never
// happens, so it is no data access for the thread sanitizer to weigh.
__attribute__((no_sanitize("thread"))) void faultWhenBothReady() {
    g_ready.fetch_add(1);
    while (g_ready.load() < 2) {
    }
    volatile int* volatile nowhere = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x20));
    *nowhere = 1;
}

void crashTwoThreads() {
    std::thread a(faultWhenBothReady);
    std::thread b(faultWhenBothReady);
    a.join();
    b.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    g_factsFile = argv[2];
    kos::CrashHandlerSetup setup;
    setup.writer = kos::loadCrashDumpWriter(CRASHSNAP_LIBRARY, CRASHSNAP_EXPORT);
    if (!kos::installCrashHandler(setup))
        return 3;
    const std::string how = argv[1];
    if (how == "segv")
        crashByNullWrite();
    else if (how == "abort")
        crashByAbort();
    else if (how == "fpe")
        crashByDivision();
    else if (how == "ill")
        crashByBadInstruction();
    else if (how == "bus")
        crashByBus();
    else if (how == "overflow")
        crashByOverflow();
    else if (how == "thread")
        std::thread([] {
            waitForFirstThreadToWait();
            crashByNullWrite();
        }).join();
    else if (how == "threadoverflow")
        std::thread([] {
            kos::useAltSignalStack();
            waitForFirstThreadToWait();
            crashByOverflow();
        }).join();
    else if (how == "twothreads")
        crashTwoThreads();
    else if (how == "call")
        return setup.writer ? setup.writer(SIGSEGV, nullptr, nullptr) : 5;
    return 4;
}
