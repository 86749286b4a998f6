// Finding and ending processes: the live processes as /proc lists them,
// matching them by name, and signalling them.
#include "oslayer/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "oslayer/process_internal.h"

namespace kos {

// ---- Finding and ending processes ----------------------------------------------

namespace {

std::string baseName(std::string_view p) {
    auto s = p.rfind('/');
    return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
}

std::string readLink(const std::string& p) {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
    // readlink writes no terminator, so the length comes from n. An unreadable link gives an empty
    // string.
    if (n <= 0)
        return {};
    std::string s(buf.data(), static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    // The kernel adds this suffix to the link once the file has been unlinked, for instance when a
    // running program is replaced. Without the cut its name and folder would no longer match.
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.resize(s.size() - deleted.size());
    return s;
}

// Reads until the end instead of asking for the size, which /proc reports as zero. The limit is
// tested after each block, so the text can exceed max by less than one buffer. True means the file
// was opened; a read error just ends the text early.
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
    // The process name stands in parentheses and may itself hold spaces or ')', so the search is
    // for the last one. In "12 (a) b) S 1" the text after it starts at S, and the fields count
    // from there.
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
        // Keeps only entries that are numbers throughout: "self" stops the conversion at its first
        // letter, leaving *end nonzero.
        if (!end || *end || pid <= 0)
            continue;
        ProcessInfo p;
        p.pid = static_cast<int>(pid);
        const std::string base = "/proc/" + std::to_string(pid);
        char state = '?';
        // A process can end between readdir and this read, which then fails and drops it. Zombies
        // and dead processes still have an entry but run nothing.
        if (!readStat(p.pid, state, p.startTicks, &p.parentPid) || state == 'Z' || state == 'X')
            continue;
        struct stat st {};
        if (::stat(base.c_str(), &st) == 0)
            p.uid = static_cast<int>(st.st_uid);
        p.exePath = readLink(base + "/exe");
        std::string cmd;
        if (readSmallFile(base + "/cmdline", cmd, 8192)) {
            // The arguments in cmdline are separated by zero bytes, so c_str() ends the copy after
            // argv[0].
            std::string argv0(cmd.c_str());
            p.argv0Name = baseName(argv0);
        }
        // The exe link is often unreadable for other users' processes; argv[0] then supplies the
        // name.
        p.name = !p.exePath.empty() ? baseName(p.exePath) : p.argv0Name;
        if (p.name.empty())
            continue;  // kernel threads and processes on their way out
        out.push_back(std::move(p));
    }
    ::closedir(d);
    // Oldest first, with the pid deciding between equal start ticks, so the order is definite. The
    // searches built on this list keep that order.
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
    // The extension is optional in one direction only: wanted "tool.exe" finds "tool", but wanted
    // "tool" does not find "tool.exe".
    return endsWithExe(wanted) && equalsNoCase(name, wanted.substr(0, wanted.size() - 4));
}

bool processMatches(const ProcessInfo& p, std::string_view wanted) {
    // Both names are tried because a program run through an interpreter or runner has that as its
    // executable and may show its own name only in argv[0].
    return processNameMatches(p.name, wanted) || processNameMatches(p.argv0Name, wanted);
}

std::vector<int> findProcessesByName(std::string_view wanted) {
    std::vector<int> out;
    for (const auto& p : listProcesses())
        if (processMatches(p, wanted))
            out.push_back(p.pid);
    return out;
}

// The test for a positive pid matters: kill takes 0 as the caller's process group, and negative
// numbers as other groups or, for -1, every process it may signal.
bool killProcess(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

std::string exePathOf(int pid) { return pid > 0 ? readLink("/proc/" + std::to_string(pid) + "/exe") : std::string(); }

bool processExists(int pid) {
    if (pid <= 0)
        return false;
    char state = '?';
    uint64_t start = 0;
    if (!readStat(pid, state, start))
        return false;
    // A zombie keeps its pid until its parent reaps it, but counts as ended here.
    return state != 'Z' && state != 'X';
}

// Signal 0 delivers nothing and only checks that the pid exists and may be signalled. Unlike
// processExists, this is true for a zombie and false for a live process of another user.
bool canSignalProcess(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

std::vector<std::string> processModules(int pid) {
    std::vector<std::string> out;
    const std::string base = "/proc/" + std::to_string(pid);
    std::string maps;
    // The map of a large program can far exceed the default limit, hence 16 MiB.
    if (!readSmallFile(base + "/maps", maps, 16u << 20))
        return out;
    std::set<std::string> seen;
    std::string exe = readLink(base + "/exe");
    if (!exe.empty()) {
        // The executable goes first, and its entry in seen keeps the maps from listing it again.
        out.push_back(exe);
        seen.insert(exe);
    }
    std::istringstream in(maps);
    std::string line;
    while (std::getline(in, line)) {
        // Addresses, permissions and the other columns hold no slash, so the first one starts the
        // path. Anonymous memory and entries such as [heap] have none and are skipped.
        auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        std::string path = line.substr(slash);
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        // One library is usually mapped in several segments, each with its own line; only the
        // first adds the path.
        if (seen.insert(path).second)
            out.push_back(path);
    }
    return out;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace kos
