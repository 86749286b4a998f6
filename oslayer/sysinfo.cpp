/*
 * Answers questions about the system from kernel calls and from small text files of the system.
 * Nothing is cached, so a call sees the state of that moment. The name functions build on
 * readOsRelease, and the long one also on is64BitSystem; the rights checks build on isRoot and
 * canWriteFolder. What cannot be found out comes back as an empty, zero or false result, or as a
 * plain fallback.
 */
#include "oslayer/sysinfo.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "oslayer/paths.h"

namespace kos {

namespace {

// Strips one pair of matching outer quotes, then resolves backslash escapes: "a\"b" in double
// quotes becomes a"b. A value with no quotes, or with unequal ones, keeps them.
std::string unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // The backslash is skipped and the next character taken literally; a lone backslash at the
        // very end has nothing to escape and stays.
        if (v[i] == '\\' && i + 1 < v.size())
            ++i;
        out.push_back(v[i]);
    }
    return out;
}

// The first line without trailing blanks. A file that cannot be opened gives an empty string, so
// callers need no separate error path.
std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

}  // namespace

// The first candidate that opens decides, even if it lacks some keys; the second is not consulted
// to fill gaps. out is replaced as a whole on success and left untouched on failure.
bool readOsRelease(OsRelease& out, std::string_view path) {
    std::vector<std::string> candidates;
    if (!path.empty())
        candidates.emplace_back(nativePath(path));
    else
        candidates = {"/etc/os-release", "/usr/lib/os-release"};
    for (const auto& p : candidates) {
        std::ifstream in(p);
        if (!in)
            continue;
        OsRelease os;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Only the first '=' separates key from value, so a value may itself contain more of
            // them.
            auto eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos)
                continue;
            std::string key = line.substr(0, eq), value = unquote(line.substr(eq + 1));
            if (key == "ID")
                os.id = value;
            else if (key == "VERSION_ID")
                os.versionId = value;
            else if (key == "NAME")
                os.name = value;
            else if (key == "PRETTY_NAME")
                os.prettyName = value;
        }
        out = os;
        return true;
    }
    return false;
}

std::string osShortName(const OsRelease& os) {
    if (os.id.empty())
        return {};
    // Only a to z is raised, by arithmetic and so independent of the locale; an id that starts
    // with a digit stays as it is. Without a version id the result is the name alone.
    std::string s = os.id;
    if (s[0] >= 'a' && s[0] <= 'z')
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s + os.versionId;
}

std::string osShortName() {
    OsRelease os;
    return readOsRelease(os) ? osShortName(os) : std::string();
}

std::string osDisplayName() {
    OsRelease os;
    // Falls back from the pretty name to the plain name and then to "Linux", so the text never
    // starts empty.
    std::string name = readOsRelease(os) ? (os.prettyName.empty() ? os.name : os.prettyName) : std::string();
    if (name.empty())
        name = "Linux";
    utsname u{};
    if (::uname(&u) == 0)
        name += std::string(" (kernel ") + u.release + ")";
    name += is64BitSystem() ? ", 64-bit" : ", 32-bit";
    return name;
}

// Reads up to three numbers separated by dots and stops at the first other character:
// "6.1.0-18-amd64" gives 6, 1, 0. Parts not reached stay 0, as do all three when uname fails.
KernelVersion kernelVersion() {
    KernelVersion v;
    utsname u{};
    if (::uname(&u) != 0)
        return v;
    char* p = u.release;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    for (unsigned* part : parts) {
        char* end = nullptr;
        unsigned long n = std::strtoul(p, &end, 10);
        if (end == p)
            break;
        *part = static_cast<unsigned>(n);
        if (*end != '.')
            break;
        p = end + 1;
    }
    return v;
}

// The machine name comes first because a 32-bit build can run on a 64-bit system, where its own
// pointer size would mislead. A name outside the list counts as 32-bit.
bool is64BitSystem() {
    utsname u{};
    if (::uname(&u) == 0) {
        std::string m = u.machine;
        return m == "x86_64" || m == "aarch64" || m == "ppc64le" || m == "s390x" || m == "riscv64";
    }
    return sizeof(void*) == 8;
}

std::vector<uint8_t> macAddress(std::string_view netDir) {
    std::string dir = nativePath(netDir);
    struct Candidate {
        long index;
        std::vector<uint8_t> bytes;
    };
    std::vector<Candidate> found;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return {};
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string base = dir + "/" + name + "/";
        if (readLine(base + "type") == "772")  // ARPHRD_LOOPBACK
            continue;
        std::string addr = readLine(base + "address");
        std::vector<uint8_t> bytes;
        size_t i = 0;
        bool ok = true;
        while (i < addr.size() && ok) {
            // Each round needs two hex digits, then a ':' unless the text ends. The casts to
            // unsigned char matter because isxdigit is undefined for negative values.
            if (i + 2 > addr.size() || !std::isxdigit(static_cast<unsigned char>(addr[i])) ||
                !std::isxdigit(static_cast<unsigned char>(addr[i + 1]))) {
                ok = false;
                break;
            }
            bytes.push_back(static_cast<uint8_t>(std::stoul(addr.substr(i, 2), nullptr, 16)));
            i += 2;
            if (i < addr.size()) {
                if (addr[i] != ':')
                    ok = false;
                ++i;
            }
        }
        // An unreadable address file gives no bytes and is dropped here, like addresses of other
        // lengths.
        if (!ok || bytes.size() != 6 || std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }))
            continue;
        long index = std::strtol(readLine(base + "ifindex").c_str(), nullptr, 10);
        found.push_back({index, bytes});
    }
    ::closedir(d);
    if (found.empty())
        return {};
    // readdir returns entries in no fixed order, so the lowest interface index is chosen to keep
    // the answer repeatable.
    auto best = std::min_element(found.begin(), found.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
    return best->bytes;
}

unsigned effectiveUserId() { return static_cast<unsigned>(::geteuid()); }

bool isRoot() { return effectiveUserId() == 0; }

bool isUserInAdminGroup() {
    if (isRoot())
        return true;
    // A size of 0 only asks for the number of groups; the second call then fills the list. If that
    // one fails, n is -1 and the loop does not run.
    int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = ::getgroups(n, groups.data());
    for (int i = 0; i < n; ++i) {
        // A group id without an entry in the group database gives null and is passed over.
        if (const group* g = ::getgrgid(groups[static_cast<size_t>(i)])) {
            std::string name = g->gr_name;
            if (name == "sudo" || name == "wheel" || name == "admin")
                return true;
        }
    }
    return false;
}

// Climbs from the folder towards the root until something exists, and judges that. With /a/b/c
// where only /a exists, /a decides. A relative path ends at the current folder.
bool canWriteFolder(std::string_view folder) {
    std::string p = nativePath(folder);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty())
        p = ".";
    for (;;) {
        struct stat st {};
        // Creating an entry needs both write and search permission on the folder. An existing path
        // that is no folder gives false rather than a further climb.
        if (::stat(p.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) && ::access(p.c_str(), W_OK | X_OK) == 0;
        auto slash = p.rfind('/');
        if (slash == std::string::npos)
            p = ".";
        else if (slash == 0)
            p = "/";
        else
            p = p.substr(0, slash);
    }
}

bool hasAdminRights(const std::vector<std::string>& folders) {
    if (isRoot())
        return true;
    // all_of holds for an empty list, so without folders the answer is true.
    return std::all_of(folders.begin(), folders.end(), [](const std::string& f) { return canWriteFolder(f); });
}

}  // namespace kos
