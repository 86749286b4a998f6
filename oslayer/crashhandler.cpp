#include "oslayer/crashhandler.h"

#include "oslayer/library.h"
#include "oslayer/thread.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
    bool helperConfirms = false;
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

// The helper's end of the pipe on which it confirms the crash: its
// descriptor in the helper, and how long the crashed process waits for it.
constexpr int kConfirmFd = 3;
constexpr long kConfirmWaitMs = 30000;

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

long handlerClockMs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Until the helper has let go of its end of the pipe (it confirmed the
// crash, or ended), at most kConfirmWaitMs.
void awaitConfirmation(int readEnd) {
    const long until = handlerClockMs() + kConfirmWaitMs;
    struct pollfd fd = {readEnd, POLLIN, 0};
    for (long left = kConfirmWaitMs; left > 0; left = until - handlerClockMs()) {
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return;
    }
}

void startHelper(Prepared& p) {
    if (!p.program)
        return;
    if (p.pidArgument >= 0)
        formatPid(static_cast<long>(::getpid()), p.pidText);
    int confirm[2] = {-1, -1};
    if (p.helperConfirms && ::syscall(SYS_pipe2, confirm, O_CLOEXEC) != 0)
        confirm[0] = confirm[1] = -1;
    // The raw system call: the library's fork runs handlers and takes locks
    // that the crashed thread may hold.
    long pid = ::syscall(SYS_fork);
    if (pid != 0) {
        // The parent (or a failed fork) goes on to end, once the helper has
        // seen it alive.
        if (confirm[1] >= 0) {
            ::close(confirm[1]);
            if (pid > 0)
                awaitConfirmation(confirm[0]);
            ::close(confirm[0]);
        }
        return;
    }
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (p.workDir && ::chdir(p.workDir) != 0)
        ::_exit(127);
    // The write end, and nothing else of the crashed process's, goes on.
    int firstClosed = 3;
    if (confirm[1] >= 0) {
        if (confirm[1] == kConfirmFd)
            ::fcntl(kConfirmFd, F_SETFD, 0);
        else
            ::dup2(confirm[1], kConfirmFd);
        firstClosed = kConfirmFd + 1;
    }
    if (::syscall(SYS_close_range, static_cast<unsigned>(firstClosed), ~0u, 0u) != 0) {
        for (int fd = firstClosed; fd < 1024; ++fd)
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

Process takeCrashedParent(int pid) {
    // Started by a handler that waits: the pipe's write end, inherited.
    struct stat st {};
    const bool started = ::fstat(kConfirmFd, &st) == 0 && S_ISFIFO(st.st_mode);
    Process crashed;
    if (started && pid > 0 && ::getppid() == pid) {
        const std::string program = exePathOf(pid);
        // Opened while the crashed process waits: the number cannot name
        // another process yet.
        if (!program.empty() && program == exePathOf(::getpid()))
            crashed = Process::open(pid);
    }
    if (started)
        ::close(kConfirmFd);
    return crashed;
}

const std::vector<int>& crashSignals() {
    static const std::vector<int> signals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    return signals;
}

bool installCrashHandler(const CrashHandlerSetup& setup) {
    auto* p = new Prepared;
    p->writer = setup.writer;
    p->helperConfirms = setup.helperConfirms;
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
