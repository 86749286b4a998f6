#include "sandbox.h"

#include "oslayer/process.h"
#include "oslayer/seams.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace kivotest {

namespace {

// The roots of the sandboxes this process made, for
// removeSandboxLeftoversOnExit.
std::vector<std::string>& madeRoots() {
    static std::vector<std::string> roots;
    return roots;
}

}  // namespace

Sandbox::Sandbox() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kivotest-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = tmpl;
    madeRoots().push_back(m_root);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
        m_oldCwd = cwd;

    for (const char* d : {"home", "data", "config", "runtime", "tmp", "bus", "cache"})
        fs::create_directories(m_root + "/" + d);
    ::chmod((m_root + "/runtime").c_str(), 0700);
    setEnv("HOME", m_root + "/home");
    setEnv("XDG_DATA_HOME", m_root + "/data");
    setEnv("XDG_CONFIG_HOME", m_root + "/config");
    setEnv("XDG_RUNTIME_DIR", m_root + "/runtime");
    setEnv("XDG_CACHE_HOME", m_root + "/cache");
    setEnv("TMPDIR", m_root + "/tmp");
    setEnv("KIVO_BUS_DIR", m_root + "/bus");
    unsetEnv("KIVO_PROGRAM_DIR");
    if (kSanitizer == Sanitizer::Thread) {
        // The programs a case starts write their race reports here, where
        // the end of the case finds them: a report stops such a program
        // at once, but not every case looks at how its programs ended.
        logRacesTo(m_root + "/races");
    }
    if (chdir(m_root.c_str()) != 0)
        throw std::runtime_error("chdir failed");
    // Nothing process-wide carries over from the case before.
    kos::seams::startTestCase();
}

Sandbox::~Sandbox() {
    if (!m_oldCwd.empty() && chdir(m_oldCwd.c_str()) != 0) {
        // nothing sensible to do in a destructor
    }
    for (auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ec;
    for (const auto& report : fs::directory_iterator(m_root + "/races", ec))
        ADD_FAILURE() << "A program this case started reported a race:\n" << readFile(report.path().string());
    if (!std::getenv("KIVO_KEEP_SANDBOX"))
        fs::remove_all(m_root, ec);
}

void removeSandboxLeftoversOnExit() {
    if (std::getenv("KIVO_KEEP_SANDBOX") || madeRoots().empty())
        return;
    // Only once the program has ended are its writers gone, so a process
    // of its own waits for that and removes them then. Another process's
    // sandbox under a name one of ours once had still has its home folder;
    // one made again by a writer after its case has only what it wrote.
    std::vector<std::string> args = {"sh", "-c",
                                     "pid=$1; shift; while kill -0 \"$pid\" 2>/dev/null; do sleep 0.05; done; "
                                     "for root; do [ -d \"$root/home\" ] || rm -rf \"$root\"; done",
                                     "sh", std::to_string(::getpid())};
    args.insert(args.end(), madeRoots().begin(), madeRoots().end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", O_RDWR, 0);
    pid_t cleaner = 0;
    if (posix_spawn(&cleaner, "/bin/sh", &streams, nullptr, argv.data(), environ) != 0)
        std::cerr << "the sandboxes' leftovers stay: no shell to remove them\n";
    posix_spawn_file_actions_destroy(&streams);
}

std::string Sandbox::path(const std::string& rel) const { return m_root + "/" + rel; }

void Sandbox::remember(const std::string& name) {
    if (m_saved.count(name))
        return;
    const char* v = std::getenv(name.c_str());
    m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void Sandbox::setEnv(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void Sandbox::logRacesTo(const std::string& folder) {
    fs::create_directories(folder);
    const char* options = std::getenv("TSAN_OPTIONS");
    setEnv("TSAN_OPTIONS", std::string(options ? options : "") + " log_path=" + folder + "/report");
}

std::string Sandbox::logRacesForAnyUser(const std::string& folder) {
    const std::string said = folder + "/said";
    logRacesTo(said);
    ::chmod(said.c_str(), 01777);
    // The detector splits its options at these; the last suppressions
    // given count.
    const char* separators = " \t\n,:";
    const char* options = std::getenv("TSAN_OPTIONS");
    const std::string text = options ? options : "";
    const std::string key = "suppressions=";
    std::string file;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at > 0 && !std::strchr(separators, text[at - 1]))
            continue;
        const size_t start = at + key.size();
        const size_t end = text.find_first_of(separators, start);
        file = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    if (!file.empty()) {
        const std::string copy = folder + "/tsan.supp";
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        fs::permissions(
            copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        setEnv("TSAN_OPTIONS", text + " suppressions=" + copy);
    }
    return said;
}

void Sandbox::unsetEnv(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

std::string Sandbox::useProgramDir() {
    std::string dir = m_root + "/prog";
    fs::create_directories(dir);
    setEnv("KIVO_PROGRAM_DIR", dir);
    return dir + "/";
}

bool Sandbox::otherUserIsReal() { return ::geteuid() == 0; }

bool Sandbox::asOtherUser(const std::function<bool()>& fn, uid_t user) const {
    if (!otherUserIsReal())
        return fn();
    // This sandbox and any it lies in (a case run in its own process makes
    // its sandbox inside its parent's).
    for (fs::path dir = m_root; dir.has_relative_path(); dir = dir.parent_path()) {
        struct stat st {};
        if (dir.filename().string().rfind("kivotest-", 0) == 0 && ::stat(dir.c_str(), &st) == 0)
            ::chmod(dir.c_str(), (st.st_mode & 07777) | 0111);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(2);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readFile(const std::string& path) {
    // One allocation of the file's size where it has one: crash dumps run to
    // hundreds of megabytes, and regrowing a buffer that size page by page is
    // slow under the thread sanitizer.
    std::ifstream in(path, std::ios::binary);
    std::string out;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec)
        out.reserve(static_cast<size_t>(size));
    char buf[1 << 16];
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        out.append(buf, static_cast<size_t>(in.gcount()));
    return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string dataDir() {
    const char* d = std::getenv("KIVO_TEST_DATA");
    return d ? d : "tests/data";
}

int endedProcessId() {
    // Without the process's fork handlers, which have no business in a
    // child that only ends.
    const pid_t child = ::_Fork();
    if (child == 0)
        ::_exit(0);
    if (child < 0 || ::waitpid(child, nullptr, 0) != child)
        throw std::runtime_error("no child to end");
    return child;
}

double stretchedScale(double base) { return base * timeLimitStretch(); }

std::string stretchedTimeScale(double base) { return std::to_string(stretchedScale(base)); }

std::string shCommandLine(const std::vector<std::string>& programAndArgs, const std::string& errFile,
                          const std::string& timeScale) {
    // Single quotes keep everything but a single quote, which is ended,
    // escaped and reopened.
    auto shellQuoted = [](const std::string& text) {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    std::string script = "exec \"$0\" \"$@\"";
    if (!timeScale.empty())
        script = "KIVO_TIME_SCALE=" + shellQuoted(timeScale) + " " + script;
    if (!errFile.empty())
        script += " 2>" + shellQuoted(errFile);
    std::vector<std::string> args = {"-c", script};
    args.insert(args.end(), programAndArgs.begin(), programAndArgs.end());
    return kos::joinCommandLine(args);
}

int timeLimitStretch() {
    double load = 0;
    // The cores this run may use (taskset narrows them), not the machine's.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t usable;
    if (::sched_getaffinity(0, sizeof usable, &usable) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&usable));
    cores = std::max(1u, cores);
    int stretch = 1;
    if (::getloadavg(&load, 1) == 1)
        stretch = std::clamp(static_cast<int>(std::ceil(load / cores)), 1, 4);
    static std::atomic<int> highest{1};
    int seen = highest.load();
    while (seen < stretch && !highest.compare_exchange_weak(seen, stretch)) {
    }
    return sanitizerSlowdown() * std::max(stretch, seen);
}

}  // namespace kivotest
