// Starting programs: finding the program a name stands for, the fork and
// exec with what the child is given, and opening addresses.
#include "oslayer/process.h"

#include <fcntl.h>
#include <signal.h>
#include "oslayer/pidfd_sys.h"
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "oslayer/curlpolicy.h"
#include "oslayer/paths.h"
#include "oslayer/process_internal.h"

extern char** environ;

namespace kos {

// ---- Starting ----------------------------------------------------------------

namespace {

bool isFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string currentDir() {
    std::vector<char> buf(4096);
    if (!::getcwd(buf.data(), buf.size()))
        return ".";
    return buf.data();
}

std::string absolute(const std::string& p) {
    if (!p.empty() && p[0] == '/')
        return p;
    std::string cwd = currentDir();
    std::string rel = p;
    while (rel.rfind("./", 0) == 0)
        rel = rel.substr(2);
    return cwd + (cwd.back() == '/' ? "" : "/") + rel;
}

// The file under this path: as written, by case-insensitive match, then
// "X.exe" as "X".
std::string resolveOne(const std::string& path) {
    if (isFile(path))
        return path;
    std::string rc = resolveCase(path);
    if (isFile(rc))
        return rc;
    if (endsWithExe(path)) {
        std::string bare = path.substr(0, path.size() - 4);
        if (isFile(bare))
            return bare;
        rc = resolveCase(bare);
        if (isFile(rc))
            return rc;
    }
    return {};
}

// PATH's folders that are absolute paths, each with a trailing '/': an
// empty entry, "." or any other relative one would mean the working folder.
std::vector<std::string> searchPath() {
    std::vector<std::string> dirs;
    const char* path = std::getenv("PATH");
    if (!path)
        return dirs;
    const std::string all = path;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        if (end > start && all[start] == '/')
            dirs.push_back(all.substr(start, end - start) + "/");
        start = end + 1;
    }
    return dirs;
}

// The child's side of a start, between _Fork and exec. Only system calls
// run here, made directly: a libc function that a sanitizer intercepts, or
// code it instruments, can take a lock of its runtime that another thread of
// the parent held at the fork, and the child would never reach exec.
struct ChildSteps {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* dir;  // null: the parent's
    pid_t parent;
    int errFd;
    int nullInput;  // -1: the parent's input
    int maxFd;
    detail::LaunchOptions options;
};

#define KOS_CHILD_SIDE __attribute__((noinline, no_sanitize("address", "thread", "undefined")))

[[noreturn]] KOS_CHILD_SIDE void childExit(int code) {
    for (;;)
        ::syscall(SYS_exit_group, code);
}

[[noreturn]] KOS_CHILD_SIDE void childFail(int errFd, int err) {
    ::syscall(SYS_write, errFd, &err, sizeof err);
    childExit(127);
}

// The kernel's struct sigaction for rt_sigaction: all zeros is SIG_DFL with
// no flags and an empty mask.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    uint64_t mask;
};
constexpr long kKernelSigsetBytes = sizeof(uint64_t);
constexpr int kLastSignal = 64;

[[noreturn]] KOS_CHILD_SIDE void runChild(const ChildSteps& s) {
    const detail::LaunchOptions& o = s.options;
    if (o.ownProcessGroup)
        ::syscall(SYS_setpgid, 0, 0);
    if (o.dieWithParent) {
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::syscall(SYS_getppid) != s.parent)
            childExit(127);
    }
    const KernelSigaction byDefault{};
    for (int sig = 1; sig <= kLastSignal; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::syscall(SYS_rt_sigaction, sig, &byDefault, nullptr, kKernelSigsetBytes);
    }
    const uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetBytes);
    if (s.dir && ::syscall(SYS_chdir, s.dir) != 0)
        childFail(s.errFd, errno);
    if (s.nullInput == 0)
        ::syscall(SYS_fcntl, 0, F_SETFD, 0);  // it is the input already; keep it open across exec
    else if (s.nullInput > 0 && ::syscall(SYS_dup3, s.nullInput, 0, 0) < 0)
        childFail(s.errFd, errno);
    // The descriptor handed over becomes 3 (the error pipe moves away from
    // it first).
    int errFd = s.errFd;
    unsigned firstClosed = 3u;
    if (o.passFd >= 0) {
        if (errFd == 3 && (errFd = static_cast<int>(::syscall(SYS_fcntl, errFd, F_DUPFD_CLOEXEC, 4))) < 0)
            childExit(127);
        if (o.passFd == 3 ? ::syscall(SYS_fcntl, 3, F_SETFD, 0) != 0 : ::syscall(SYS_dup3, o.passFd, 3, 0) != 3)
            childFail(errFd, errno);
        firstClosed = 4u;
    }
    // No other descriptor of ours leaks into the program.
    if (::syscall(SYS_close_range, firstClosed, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        for (int fd = static_cast<int>(firstClosed); fd < s.maxFd; ++fd)
            if (fd != errFd)
                ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
    }
    ::syscall(SYS_execve, s.path, s.argv, s.envp);
    childFail(errFd, errno);
}

#undef KOS_CHILD_SIDE

}  // namespace

std::string resolveProgram(std::string_view program, int* error) {
    std::string p = nativePath(program);
    std::string found;
    if (!p.empty()) {
        if (p.find('/') == std::string::npos) {
            std::vector<std::string> dirs = {programDir()};
            for (std::string& d : searchPath())
                dirs.push_back(std::move(d));
            for (const auto& d : dirs) {
                found = resolveOne(d + p);
                if (!found.empty())
                    break;
            }
        } else {
            found = resolveOne(p);
        }
    }
    if (found.empty()) {
        if (error)
            *error = ENOENT;
        return {};
    }
    return absolute(found);
}

namespace detail {

SpawnResult launch(std::string_view program, std::string_view commandLine, std::string_view workDir, ShowWindow show,
                   const LaunchOptions& options) {
    SpawnResult result;
    std::vector<std::string> args;
    std::string prog(program);
    if (prog.empty()) {
        args = splitCommandLine(commandLine, true);
        if (args.empty()) {
            result.error = ENOENT;
            return result;
        }
        prog = args.front();
        args.erase(args.begin());
    } else {
        args = splitCommandLine(commandLine);
    }
    int err = 0;
    std::string path = resolveProgram(prog, &err);
    if (path.empty()) {
        result.error = err ? err : ENOENT;
        return result;
    }
    std::string dir;
    if (!workDir.empty()) {
        dir = nativePath(workDir);
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            std::string rc = resolveCase(dir);
            if (::stat(rc.c_str(), &st) == 0)
                dir = rc;
        }
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            result.error = ::stat(dir.c_str(), &st) != 0 ? ENOENT : ENOTDIR;
            return result;
        }
    }

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argStore;
    argStore.push_back(path);
    for (auto& a : args)
        argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        if (v.rfind("KIVO_CMDLINE=", 0) == 0 || v.rfind("KIVO_SHOW=", 0) == 0)
            continue;
        envStore.emplace_back(v);
    }
    envStore.push_back("KIVO_CMDLINE=" + std::string(commandLine));
    envStore.push_back(std::string("KIVO_SHOW=") + (show == ShowWindow::Hidden ? "hidden" : "normal"));
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    rlimit rl{};
    const int maxFd = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
                          ? static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 65536))
                          : 4096;

    int nullInput = -1;
    if (options.noInput) {
        nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nullInput < 0) {
            result.error = errno;
            return result;
        }
    }
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        if (nullInput >= 0)
            ::close(nullInput);
        return result;
    }
    const pid_t parent = ::getpid();
    const char* dirC = dir.empty() ? nullptr : dir.c_str();

    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    // _Fork, not fork: fork runs in the child what libraries registered for
    // it (the browser engine has such handlers), code that may allocate or
    // take a lock that another thread held at the fork and so wait for good
    // before the program starts. Nothing runs there but the child's steps.
    const ChildSteps steps{argv[0], argv.data(), envp.data(), dirC, parent, errPipe[1], nullInput, maxFd, options};
    pid_t pid = ::_Fork();
    if (pid == 0) {
        ::syscall(SYS_close, errPipe[0]);
        runChild(steps);
    }
    int forkErr = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(errPipe[1]);
    if (nullInput >= 0)
        ::close(nullInput);
    if (pid < 0) {
        ::close(errPipe[0]);
        result.error = forkErr;
        return result;
    }
    if (options.ownProcessGroup)
        ::setpgid(pid, pid);  // also from here, so it holds whichever runs first

    // The child is not reaped before we have its pidfd, so the number is safe.
    int pidfd = detail::pidfdOpen(pid);
    int childErr = 0;
    ssize_t got;
    do {
        got = ::read(errPipe[0], &childErr, sizeof childErr);
    } while (got < 0 && errno == EINTR);
    ::close(errPipe[0]);
    if (got == static_cast<ssize_t>(sizeof childErr) || pidfd < 0) {
        int status = 0;
        if (pidfd < 0)
            ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pidfd >= 0)
            ::close(pidfd);
        result.error = got == static_cast<ssize_t>(sizeof childErr) ? (childErr ? childErr : EIO) : ENOSYS;
        return result;
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    result.process = ProcessAccess::make(pid, pidfd);
    return result;
}

}  // namespace detail

SpawnResult spawn(std::string_view program, std::string_view commandLine, std::string_view workDir, ShowWindow show) {
    return detail::launch(program, commandLine, workDir, show, {});
}

SpawnResult spawnWithoutInput(std::string_view program, std::string_view commandLine, std::string_view workDir,
                              ShowWindow show) {
    detail::LaunchOptions options;
    options.noInput = true;
    return detail::launch(program, commandLine, workDir, show, options);
}

SpawnResult shellExecute(std::string_view file, std::string_view parameters, std::string_view workDir,
                         ShowWindow show) {
    return spawn(file, parameters, workDir, show);
}

bool openUrl(std::string_view url, int* error) {
    int failure = 0;
    const size_t first = url.find_first_not_of(" \t\r\n");
    const size_t last = url.find_last_not_of(" \t\r\n");
    std::string address;
    if (first == std::string_view::npos ||
        urlKindOf(std::string(url.substr(first, last - first + 1)), nullptr, &address) != UrlKind::Http) {
        failure = EINVAL;
    } else {
        std::string opener;
        for (const std::string& dir : searchPath()) {
            if (::access((dir + "xdg-open").c_str(), X_OK) == 0 && isFile(dir + "xdg-open")) {
                opener = dir + "xdg-open";
                break;
            }
        }
        if (opener.empty()) {
            failure = ENOENT;
        } else {
            SpawnResult started = spawnWithoutInput(opener, quoteArgument(address));
            failure = started.ok() ? 0 : (started.error ? started.error : EIO);
        }
    }
    if (error)
        *error = failure;
    return failure == 0;
}

}  // namespace kos
