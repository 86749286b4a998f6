/*
 * Narrows the list of live processes to those of the current user whose program lies under given
 * folders. The folders are first brought to real paths, and unusable ones drop out; if none
 * remain, no process is looked at. Each process then passes the cheap checks of user and name
 * before its executable, and failing that its argv[0], is compared with the folders. Both public
 * searches share this one pass and differ in whether a name is required.
 */
#include "oslayer/processunder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "oslayer/paths.h"
#include "oslayer/process.h"

namespace kos {

namespace {

namespace fs = std::filesystem;

// The path with links resolved as far as it exists, without a trailing '/'.
std::string realPath(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    // When links cannot be resolved, the path is still tidied as text, so "." and ".." do not
    // upset the comparison.
    if (ec)
        real = path.lexically_normal();
    std::string text = real.string();
    // The length test keeps "/" from becoming empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool liesIn(const std::string& program, const std::string& folder, FolderDepth depth) {
    // The character after the folder must be a slash, or /opt/app would also claim /opt/app2/tool.
    // The length test comes first and keeps that index in range.
    if (program.size() <= folder.size() + 1 || program.compare(0, folder.size(), folder) != 0 ||
        program[folder.size()] != '/')
        return false;
    // For DirectlyIn no further slash may follow: with /opt/app, /opt/app/tool passes and
    // /opt/app/bin/tool does not.
    return depth == FolderDepth::Below || program.find('/', folder.size() + 1) == std::string::npos;
}

// argv[0] of a process as a whole path, taken against its working folder
// when relative; empty when either cannot be read.
std::string programOfArgv0(int pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream in(base + "/cmdline", std::ios::binary);
    std::string argv0;
    if (!in || !std::getline(in, argv0, '\0') || argv0.empty())
        return {};
    fs::path path(nativePath(argv0));
    if (path.is_relative()) {
        std::error_code ec;
        const fs::path cwd = fs::read_symlink(base + "/cwd", ec);
        if (ec || cwd.empty())
            return {};
        path = cwd / path;
    }
    return realPath(path);
}

}  // namespace

std::string realFolder(std::string_view folder) {
    if (folder.empty())
        return {};
    std::error_code ec;
    const std::string real = realPath(fs::absolute(nativePath(folder), ec));
    // The root is refused because it would contain every program; the empty result makes the
    // search leave it out.
    return ec || real == "/" ? std::string() : real;
}

namespace {

// The processes of this user answering to the name (any, when empty) whose
// program lies in one of the folders.
std::vector<ProcessInfo> ownProcessesUnder(std::string_view name, const std::vector<std::string>& folders,
                                           FolderDepth depth) {
    std::vector<std::string> reals;
    for (const std::string& folder : folders) {
        std::string real = realFolder(folder);
        if (!real.empty())
            reals.push_back(std::move(real));
    }
    std::vector<ProcessInfo> found;
    if (reals.empty())
        return found;
    const int me = static_cast<int>(::geteuid());
    for (ProcessInfo& p : listProcesses()) {
        if (p.uid != me || (!name.empty() && !processMatches(p, name)))
            continue;
        auto lies = [&](const std::string& program) {
            for (const std::string& folder : reals)
                if (liesIn(program, folder, depth))
                    return true;
            return false;
        };
        // The exe link already holds a resolved path, so it is compared as it is. argv[0] costs
        // further reads and is tried only when the executable does not match.
        if ((!p.exePath.empty() && lies(p.exePath)) || lies(programOfArgv0(p.pid)))
            found.push_back(std::move(p));
    }
    return found;
}

}  // namespace

std::vector<int> findProcessesUnder(std::string_view name, const std::vector<std::string>& folders, FolderDepth depth) {
    std::vector<int> pids;
    // Must return here, since ownProcessesUnder takes an empty name to mean any process.
    if (name.empty())
        return pids;
    for (const ProcessInfo& p : ownProcessesUnder(name, folders, depth))
        pids.push_back(p.pid);
    return pids;
}

std::vector<ProcessInfo> processesUnder(const std::vector<std::string>& folders, FolderDepth depth) {
    return ownProcessesUnder({}, folders, depth);
}

}  // namespace kos
