/*
 * Works out where things lie on this system: the user's folders from the environment with fixed
 * fallbacks, the program's own file and folder, and names written for Windows turned into ones
 * that exist here. The folder functions build on homeDir, and programDir on programFilePath unless
 * a test override is set. The only state kept here is the path set by actForProgram, which later
 * calls of programFilePath and programDir follow.
 */
#include "oslayer/paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "oslayer/seams.h"
#include "oslayer/text.h"

namespace kos {
namespace {

// A variable set to an empty text counts as unset.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// The root "/" stays as it is, and so does an empty text; "/a//" becomes "/a".
std::string stripTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string homeDir() {
    const char* h = std::getenv("HOME");
    if (h && *h)
        return stripTrailingSlash(h);
    if (const passwd* pw = getpwuid(getuid()))
        return stripTrailingSlash(pw->pw_dir);
    return "/tmp";
}

std::string dataHome() { return stripTrailingSlash(envOr("XDG_DATA_HOME", homeDir() + "/.local/share")); }
std::string configHome() { return stripTrailingSlash(envOr("XDG_CONFIG_HOME", homeDir() + "/.config")); }

// The desktop folder from user-dirs.dirs, else ~/Desktop.
std::string desktopDir() {
    std::ifstream in(configHome() + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        // With HOME=/home/u, the line XDG_DESKTOP_DIR="$HOME/Desk" has lost its quotes by now and
        // becomes /home/u/Desk.
        if (v.rfind("$HOME", 0) == 0)
            v = homeDir() + v.substr(5);
        // A value that is still not absolute is passed over and the search goes on; the first
        // usable line wins. A missing file gives no lines and so the default.
        if (!v.empty() && v[0] == '/')
            return stripTrailingSlash(v);
    }
    return homeDir() + "/Desktop";
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string nativePath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string nativePath(std::wstring_view path) { return nativePath(wideToUtf8(path)); }

namespace {
std::mutex g_actedForLock;
std::string g_actedFor;  // guarded by g_actedForLock
}  // namespace

// An empty path ends the acting: programFilePath then reads /proc/self/exe again.
void actForProgram(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_actedForLock);
    g_actedFor = path;
}

std::string programFilePath() {
    {
        std::lock_guard<std::mutex> hold(g_actedForLock);
        if (!g_actedFor.empty())
            return g_actedFor;
    }
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating zero, so the length comes from n.
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string programDir() {
    std::string dir = seams::programDirOverride();
    if (dir.empty()) {
        dir = programFilePath();
        auto pos = dir.rfind('/');
        // "/opt/g/run" gives "/opt/g/"; a path without a slash, or an empty one when the link
        // could not be read, gives "./".
        dir = pos == std::string::npos ? std::string("./") : dir.substr(0, pos + 1);
    }
    if (dir.empty() || dir.back() != '/')
        dir.push_back('/');
    return dir;
}

std::string libraryFileName(std::string_view dllName) {
    std::string name = nativePath(dllName);
    std::string dir;
    auto slash = name.rfind('/');
    if (slash != std::string::npos) {
        dir = name.substr(0, slash + 1);
        name = name.substr(slash + 1);
    }
    // "bin\X.dll" becomes "bin/libX.so"; the folder is split off first so that "lib" lands before
    // the file name. A bare ".dll" has no name to keep and stays as it is.
    if (name.size() > 4 && equalsNoCase(std::string_view(name).substr(name.size() - 4), ".dll"))
        name = "lib" + name.substr(0, name.size() - 4) + ".so";
    return dir + name;
}

std::string specialFolder(SpecialFolder kind) {
    switch (kind) {
    case SpecialFolder::System: return "/usr/lib";
    case SpecialFolder::Windows: return "/usr";
    case SpecialFolder::ProgramFiles: return homeDir() + "/Games";
    case SpecialFolder::Temp: {
        // Stripped first and then given one slash, so "/var/tmp" and "/var/tmp//" both end as
        // "/var/tmp/".
        std::string t = stripTrailingSlash(envOr("TMPDIR", "/tmp"));
        return t + "/";
    }
    case SpecialFolder::RoamingAppData: return configHome();
    case SpecialFolder::Desktop:
    case SpecialFolder::CommonDesktop: return desktopDir();
    case SpecialFolder::StartMenu:
    case SpecialFolder::CommonStartMenu:
    case SpecialFolder::CommonPrograms: return dataHome() + "/applications";
    case SpecialFolder::Startup:
    case SpecialFolder::CommonStartup: return configHome() + "/autostart";
    case SpecialFolder::CommonAppData: return dataHome();
    case SpecialFolder::Home: return homeDir();
    case SpecialFolder::Cache: return stripTrailingSlash(envOr("XDG_CACHE_HOME", homeDir() + "/.cache"));
    case SpecialFolder::Runtime: return stripTrailingSlash(envOr("XDG_RUNTIME_DIR", ""));
    }
    return {};
}

std::string userName() {
    if (const passwd* pw = getpwuid(geteuid()))
        return pw->pw_name;
    return envOr("USER", "user");
}

// Builds the real path in out, one component at a time. If only /data/map exists, "/Data/Map"
// starts with "/", finds "data" by listing "/", then "map" by listing "/data/". A component that
// exists as written is taken before any other case of it.
std::string resolveCase(std::string_view path) {
    std::string p = nativePath(path);
    if (p.empty() || exists(p))
        return p;
    std::string out = p[0] == '/' ? "/" : "";
    size_t i = p[0] == '/' ? 1 : 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        std::string comp = p.substr(i, j - i);
        i = j + 1;
        // Doubled slashes and a trailing one yield empty components, which are skipped.
        if (comp.empty())
            continue;
        std::string candidate = out + comp;
        if (comp == "." || comp == ".." || exists(candidate)) {
            out = candidate;
        } else {
            std::string found;
            // An empty out means a relative path's first component, looked up in the working
            // folder. When several names differ only in case, the directory's own order decides.
            if (DIR* d = ::opendir(out.empty() ? "." : out.c_str())) {
                while (dirent* e = ::readdir(d)) {
                    if (equalsNoCase(std::string_view(e->d_name), std::string_view(comp))) {
                        found = e->d_name;
                        break;
                    }
                }
                ::closedir(d);
            }
            // Parts already matched are dropped: the caller gets the whole path back with its own
            // case, though with '/' for every '\'.
            if (found.empty())
                return p;
            out += found;
        }
        if (j < p.size())
            out += "/";
    }
    return out;
}

}  // namespace kos
