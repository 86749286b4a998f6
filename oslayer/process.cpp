#include "oslayer/process.h"
#include "oslayer/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include "oslayer/pidfd_sys.h"
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "oslayer/clock.h"
#include "oslayer/curlpolicy.h"
#include "oslayer/event.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"

extern char** environ;

namespace kos {

// ---- Command lines ----------------------------------------------------------

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line, bool withProgram) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = line.size();
    if (withProgram) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i < n) {
            std::string prog;
            if (line[i] == '"') {
                ++i;
                while (i < n && line[i] != '"')
                    prog.push_back(line[i++]);
                if (i < n)
                    ++i;  // the closing quote
            } else {
                while (i < n && !isBlank(line[i]))
                    prog.push_back(line[i++]);
            }
            out.push_back(std::move(prog));
        }
    }
    for (;;) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            size_t slashes = 0;
            while (i < n && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg.push_back('"');
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(slashes, '\\');
            if (i >= n)
                break;
            if (!quoted && isBlank(line[i]))
                break;
            arg.push_back(line[i++]);
        }
        out.push_back(std::move(arg));
    }
    return out;
}

std::string quoteArgument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string joinCommandLine(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            out.push_back(' ');
        out += quoteArgument(args[i]);
    }
    return out;
}

std::string rawCommandLine(int argc, char** argv) {
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i)
        given.emplace_back(argv[i]);
    if (const char* raw = std::getenv("KIVO_CMDLINE")) {
        if (splitCommandLine(raw) == given)
            return raw;
    }
    return joinCommandLine(given);
}

// ---- Process objects ----------------------------------------------------------

struct Process::State {
    int pid = 0;
    int fd = -1;
    bool child = false;
    std::mutex mutex;
    bool ended = false;
    std::optional<int> code;
};

namespace {

int exitCodeOf(const siginfo_t& si) {
    if (si.si_code == CLD_EXITED)
        return si.si_status;
    return 128 + si.si_status;
}

// Reaps an own child through its pidfd without blocking. True when the
// child is gone (reaped now, or by someone else); code set when known.
bool reapNow(int fd, std::optional<int>* code) {
    siginfo_t si{};
    int r;
    do {
        r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &si, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return errno == ECHILD;
    if (si.si_pid == 0)
        return false;
    if (code)
        *code = exitCodeOf(si);
    return true;
}

// Reaps children that nobody waits for any more, so they do not stay
// zombies. One thread for the whole process, started on first use.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper* r = new Reaper;  // never destroyed: lives as long as the process
        return *r;
    }

    void add(int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fds.push_back(fd);
        if (!m_started) {
            m_started = true;
            std::thread([this] {
                useAltSignalStack();
                setCurrentThreadName("kos-reaper");
                run();
            }).detach();
        }
        uint64_t one = 1;
        ssize_t w = ::write(m_wake, &one, sizeof one);
        (void)w;
    }

private:
    Reaper() { m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

    void run() {
        for (;;) {
            std::vector<pollfd> pfds;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                pfds.push_back({m_wake, POLLIN, 0});
                for (int fd : m_fds)
                    pfds.push_back({fd, POLLIN, 0});
            }
            if (::poll(pfds.data(), pfds.size(), -1) < 0) {
                if (errno != EINTR)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            uint64_t v;
            while (::read(m_wake, &v, sizeof v) > 0) {
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 1; i < pfds.size(); ++i) {
                if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                if (reapNow(pfds[i].fd, nullptr) || (pfds[i].revents & (POLLHUP | POLLERR))) {
                    ::close(pfds[i].fd);
                    m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), pfds[i].fd), m_fds.end());
                }
            }
        }
    }

    std::mutex m_mutex;
    std::vector<int> m_fds;
    int m_wake = -1;
    bool m_started = false;
};

int parentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(in, s);
    auto close = s.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(s.substr(close + 1));
    std::string state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

}  // namespace

Process::Process() = default;
Process::Process(std::unique_ptr<State> s) : m_state(std::move(s)) {}
Process::~Process() { release(); }
Process::Process(Process&& o) noexcept : m_state(std::move(o.m_state)) {}
Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        release();
        m_state = std::move(o.m_state);
    }
    return *this;
}

Process Process::open(int pid) {
    if (pid <= 0)
        return {};
    int fd = detail::pidfdOpen(pid);
    if (fd < 0)
        return {};
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto s = std::make_unique<State>();
    s->pid = pid;
    s->fd = fd;
    s->child = parentOf(pid) == ::getpid();
    return Process(std::move(s));
}

Process Process::watch(int pid) {
    Process p = open(pid);
    if (p.m_state)
        p.m_state->child = false;
    return p;
}

bool Process::valid() const { return m_state && m_state->fd >= 0; }
int Process::pid() const { return m_state ? m_state->pid : 0; }

bool Process::wait(int64_t ms) { return waitUnless(nullptr, ms); }

bool Process::waitUnless(const Event* stop, int64_t ms) {
    if (!valid())
        return false;
    State& s = *m_state;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.ended)
            return true;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = ms < 0 ? Clock::time_point::max() : Clock::now() + scaled(ms);
    for (;;) {
        if (waitReadableUntil(s.fd, stop, deadline) != WaitResult::Ready)
            return false;
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.ended && (!s.child || reapNow(s.fd, &s.code)))
            s.ended = true;
        if (s.ended)
            return true;
        // Readable but not yet reapable: wait again.
    }
}

bool Process::running() { return valid() && !wait(0); }

std::optional<int> Process::exitCode() {
    if (!valid() || !wait(0))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->code;
}

bool Process::kill() {
    if (!valid())
        return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->ended)
        return false;
    return detail::pidfdKill(m_state->fd, SIGKILL);
}

void Process::release() {
    if (!m_state)
        return;
    std::unique_ptr<State> s = std::move(m_state);
    if (s->fd < 0)
        return;
    bool handOver = false;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        handOver = s->child && !s->ended && !reapNow(s->fd, nullptr);
    }
    if (handOver)
        Reaper::instance().add(s->fd);
    else
        ::close(s->fd);
}

struct ProcessAccess {
    static Process make(int pid, int fd) {
        auto s = std::make_unique<Process::State>();
        s->pid = pid;
        s->fd = fd;
        s->child = true;
        return Process(std::move(s));
    }
};

// ---- Starting ----------------------------------------------------------------

namespace {

bool isFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWithExe(std::string_view p) {
    return p.size() > 4 && equalsNoCase(p.substr(p.size() - 4), std::string_view(".exe"));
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

void childFail(int errFd, int err) {
    ssize_t w = ::write(errFd, &err, sizeof err);
    (void)w;
    ::_exit(127);
}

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
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(errPipe[0]);
        if (options.ownProcessGroup)
            ::setpgid(0, 0);
        if (options.dieWithParent) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        }
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP)
                ::signal(sig, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dirC && ::chdir(dirC) != 0)
            childFail(errPipe[1], errno);
        if (nullInput == 0)
            ::fcntl(0, F_SETFD, 0);  // it is the input already; keep it open across exec
        else if (nullInput > 0 && ::dup2(nullInput, 0) < 0)
            childFail(errPipe[1], errno);
        // The descriptor handed over becomes 3 (the error pipe moves away
        // from it first).
        int errFd = errPipe[1];
        unsigned firstClosed = 3u;
        if (options.passFd >= 0) {
            if (errFd == 3 && (errFd = ::fcntl(errFd, F_DUPFD_CLOEXEC, 4)) < 0)
                ::_exit(127);
            if (options.passFd == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(options.passFd, 3) != 3)
                childFail(errFd, errno);
            firstClosed = 4u;
        }
        // No other descriptor of ours leaks into the program.
        if (::syscall(SYS_close_range, firstClosed, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
            for (int fd = static_cast<int>(firstClosed); fd < maxFd; ++fd)
                if (fd != errFd)
                    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::execve(argv[0], argv.data(), envp.data());
        childFail(errFd, errno);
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

// ---- Finding and ending processes ----------------------------------------------

namespace {

std::string baseName(std::string_view p) {
    auto s = p.rfind('/');
    return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
}

std::string readLink(const std::string& p) {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    std::string s(buf.data(), static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.resize(s.size() - deleted.size());
    return s;
}

bool readSmallFile(const std::string& p, std::string& out, size_t max = 65536) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() >= max)
            break;
    }
    ::close(fd);
    return true;
}

// State letter and start time from /proc/PID/stat; false when unreadable.
bool readStat(int pid, char& state, uint64_t& start, int* parent = nullptr) {
    std::string s;
    if (!readSmallFile("/proc/" + std::to_string(pid) + "/stat", s))
        return false;
    auto close = s.rfind(')');
    if (close == std::string::npos || close + 2 >= s.size())
        return false;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back(field);
    // fields[0] is the state (field 3); the start time is field 22.
    if (fields.size() < 20)
        return false;
    state = fields[0].empty() ? '?' : fields[0][0];
    start = std::strtoull(fields[19].c_str(), nullptr, 10);
    if (parent)
        *parent = std::atoi(fields[1].c_str());
    return true;
}

}  // namespace

std::vector<ProcessInfo> listProcesses() {
    std::vector<ProcessInfo> out;
    DIR* d = ::opendir("/proc");
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0)
            continue;
        ProcessInfo p;
        p.pid = static_cast<int>(pid);
        const std::string base = "/proc/" + std::to_string(pid);
        char state = '?';
        if (!readStat(p.pid, state, p.startTicks, &p.parentPid) || state == 'Z' || state == 'X')
            continue;
        struct stat st {};
        if (::stat(base.c_str(), &st) == 0)
            p.uid = static_cast<int>(st.st_uid);
        p.exePath = readLink(base + "/exe");
        std::string cmd;
        if (readSmallFile(base + "/cmdline", cmd, 8192)) {
            std::string argv0(cmd.c_str());
            p.argv0Name = baseName(argv0);
        }
        p.name = !p.exePath.empty() ? baseName(p.exePath) : p.argv0Name;
        if (p.name.empty())
            continue;  // kernel threads and processes on their way out
        out.push_back(std::move(p));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) {
        return a.startTicks != b.startTicks ? a.startTicks < b.startTicks : a.pid < b.pid;
    });
    return out;
}

bool processNameMatches(std::string_view name, std::string_view wanted) {
    if (name.empty() || wanted.empty())
        return false;
    if (equalsNoCase(name, wanted))
        return true;
    return endsWithExe(wanted) && equalsNoCase(name, wanted.substr(0, wanted.size() - 4));
}

bool processMatches(const ProcessInfo& p, std::string_view wanted) {
    return processNameMatches(p.name, wanted) || processNameMatches(p.argv0Name, wanted);
}

std::vector<int> findProcessesByName(std::string_view wanted) {
    std::vector<int> out;
    for (const auto& p : listProcesses())
        if (processMatches(p, wanted))
            out.push_back(p.pid);
    return out;
}

bool killProcess(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

std::string exePathOf(int pid) { return pid > 0 ? readLink("/proc/" + std::to_string(pid) + "/exe") : std::string(); }

bool processExists(int pid) {
    if (pid <= 0)
        return false;
    char state = '?';
    uint64_t start = 0;
    if (!readStat(pid, state, start))
        return false;
    return state != 'Z' && state != 'X';
}

bool canSignalProcess(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

std::vector<std::string> processModules(int pid) {
    std::vector<std::string> out;
    const std::string base = "/proc/" + std::to_string(pid);
    std::string maps;
    if (!readSmallFile(base + "/maps", maps, 16u << 20))
        return out;
    std::set<std::string> seen;
    std::string exe = readLink(base + "/exe");
    if (!exe.empty()) {
        out.push_back(exe);
        seen.insert(exe);
    }
    std::istringstream in(maps);
    std::string line;
    while (std::getline(in, line)) {
        auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        std::string path = line.substr(slash);
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        if (seen.insert(path).second)
            out.push_back(path);
    }
    return out;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace kos
