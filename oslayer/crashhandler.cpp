#include "oslayer/crashhandler.h"

#include "oslayer/library.h"
#include "oslayer/thread.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kos {
namespace {

// Prepared at install, read in the handler; never freed, since a crash may
// come at any moment up to the process's last instruction.
struct Prepared {
    CrashDumpWriter writer = nullptr;
    char* program = nullptr;
    char* workDir = nullptr;
    char** argv = nullptr;
    int pidArgument = -1;  // index in argv of the crashed-pid argument
    char pidText[24] = {};
};

std::atomic<Prepared*> g_prepared{nullptr};
// The thread that handles the first crash (0: none yet).
std::atomic<long> g_handlingThread{0};

// How long a second crashing thread waits for the first one's dump, in
// pauses of 100 ms, before it ends the process itself.
constexpr int kSecondCrashPauses = 300;

char* keep(const std::string& text) {
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (p)
        std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

// Decimal text of a number without any library call.
void formatPid(long value, char* out) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

void startHelper(Prepared& p) {
    if (!p.program)
        return;
    if (p.pidArgument >= 0)
        formatPid(static_cast<long>(::getpid()), p.pidText);
    // The raw system call: the library's fork runs handlers and takes locks
    // that the crashed thread may hold.
    long pid = ::syscall(SYS_fork);
    if (pid != 0)
        return;  // the parent (or a failed fork) goes on to end
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (p.workDir && ::chdir(p.workDir) != 0)
        ::_exit(127);
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
    }
    ::execve(p.program, p.argv, environ);
    ::_exit(127);
}

void onCrash(int sig, siginfo_t* info, void* context) {
    const long self = ::syscall(SYS_gettid);
    long first = 0;
    if (g_handlingThread.compare_exchange_strong(first, self)) {
        if (Prepared* p = g_prepared.load()) {
            if (p->writer)
                p->writer(sig, info, context);
            startHelper(*p);
        }
    } else if (first != self) {
        // Another thread crashed first and is writing its dump: ending the
        // process now would cut the dump short. That thread ends the
        // process when it is done; this one waits (bounded, should it hang).
        struct timespec pause = {0, 100 * 1000 * 1000};
        for (int i = 0; i < kSecondCrashPauses; ++i)
            ::nanosleep(&pause, nullptr);
    }
    // A crash inside the handler itself ends at once.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Delivered once the handler returns (the signal is blocked while it
    // runs); a fault also repeats on its own when its instruction runs again.
    ::raise(sig);
}

}  // namespace

CrashDumpWriter loadCrashDumpWriter(std::string_view library, const char* exportName) {
    // Never unloaded: the handler may run at any moment, up to the end.
    auto* lib = new Library(Library::load(library));
    CrashDumpWriter writer = lib->loaded() ? lib->function<CrashDumpWriter>(exportName) : nullptr;
    if (!writer)
        delete lib;
    return writer;
}

const std::vector<int>& crashSignals() {
    static const std::vector<int> signals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    return signals;
}

bool installCrashHandler(const CrashHandlerSetup& setup) {
    auto* p = new Prepared;
    p->writer = setup.writer;
    if (!setup.helperProgram.empty()) {
        p->program = keep(setup.helperProgram);
        if (!setup.helperWorkDir.empty())
            p->workDir = keep(setup.helperWorkDir);
        p->argv = static_cast<char**>(std::calloc(setup.helperArgs.size() + 2, sizeof(char*)));
        if (p->argv) {
            p->argv[0] = p->program;
            for (size_t i = 0; i < setup.helperArgs.size(); ++i) {
                if (setup.helperArgs[i] == kCrashedPidArgument) {
                    p->pidArgument = static_cast<int>(i + 1);
                    p->argv[i + 1] = p->pidText;
                } else {
                    p->argv[i + 1] = keep(setup.helperArgs[i]);
                }
            }
        } else {
            p->program = nullptr;
        }
    }
    // The previous setup stays allocated: a handler may be reading it.
    g_prepared.store(p);

    bool ok = useAltSignalStack();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onCrash;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : crashSignals())
        sigaddset(&sa.sa_mask, sig);
    for (int sig : crashSignals())
        ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
    return ok;
}

}  // namespace kos
