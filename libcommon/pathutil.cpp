/*
 * Takes paths apart, brings them into one form, names the program's and the system's folders, and
 * searches, measures, creates and deletes folder trees. Most of it is plain text work; functions
 * that touch a given path on disk first turn it into the OS layer's form with kos::nativePath.
 * Comparison and parent lookup go through NormalizePath, which turns separators before it
 * collapses "/..", because the collapse looks for '/' alone. Locations build on each other:
 * GetModuleDir cuts down GetModuleFilePath, and GetSpecialPath serves both the database path and
 * the common data folder.
 */
#include "pathutil.h"

#include <algorithm>
#include <vector>

#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

template <typename Str>
Str forwardSlashes(Str path) {
    // Starting at 1 leaves a leading '\' alone: \\srv\x becomes \/srv/x.
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '\\')
            path[i] = '/';
    return path;
}

std::wstring wide(const std::string& utf8) { return kos::utf8ToWide(utf8); }

// Folder entries sorted by name, so that searches give the same answer on
// every file system.
std::vector<kos::DirEntry> sortedEntries(const std::wstring& folder) {
    std::vector<kos::DirEntry> entries;
    // A folder that cannot be listed counts as empty, so a search goes on with the next one.
    if (!kos::listDirectory(kos::nativePath(folder), entries))
        return {};
    std::sort(entries.begin(), entries.end(),
              [](const kos::DirEntry& a, const kos::DirEntry& b) { return a.name < b.name; });
    return entries;
}

// Kind 16 has no case of its own and takes the default, so the caller must let through 4 to 16
// only, as GetSpecialPath does.
kos::SpecialFolder folderOfKind(int kind) {
    switch (kind) {
    case 4: return kos::SpecialFolder::System;
    case 5: return kos::SpecialFolder::Windows;
    case 6: return kos::SpecialFolder::ProgramFiles;
    case 7: return kos::SpecialFolder::Temp;
    case 8: return kos::SpecialFolder::RoamingAppData;
    case 9: return kos::SpecialFolder::Desktop;
    case 10: return kos::SpecialFolder::StartMenu;
    case 11: return kos::SpecialFolder::Startup;
    case 12: return kos::SpecialFolder::CommonAppData;
    case 13: return kos::SpecialFolder::CommonDesktop;
    case 14: return kos::SpecialFolder::CommonStartMenu;
    case 15: return kos::SpecialFolder::CommonStartup;
    default: return kos::SpecialFolder::CommonPrograms;
    }
}

}  // namespace

std::wstring GetModuleFilePath() {
    // The program folder may be named by the environment (tests give each
    // case its own); the program's file name stays its own.
    std::string exe = kos::programFilePath();
    // When exe holds no '/', rfind gives npos and adding 1 wraps to 0, so the whole text serves as
    // the file name.
    return wide(kos::programDir() + exe.substr(exe.rfind('/') + 1));
}

std::wstring GetModuleDir() { return ToForwardSlashes(GetFileDir(GetModuleFilePath())); }

std::string GetModuleDirA() {
    std::string path = kos::wideToUtf8(GetModuleFilePath());
    auto pos = path.find_last_of("\\/");
    // Unlike GetFileDirA, a path without a separator gives an empty folder here, not the path
    // itself.
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::wstring GetFileDir(const std::wstring& path) {
    auto pos = path.find_last_of(L"\\/");
    return pos == std::wstring::npos ? path : path.substr(0, pos + 1);
}

std::wstring GetFileName(const std::wstring& path) {
    auto pos = path.find_last_of(L"\\/");
    return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

std::string GetFileDirA(const std::string& path) {
    auto pos = path.find_last_of("\\/");
    return pos == std::string::npos ? path : path.substr(0, pos + 1);
}

std::string GetFileNameA(const std::string& path) {
    auto pos = path.find_last_of("\\/");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool FileExists(const wchar_t* path) {
    // Null and empty are ruled out first, since a string view must not be built from a null
    // pointer.
    return path && *path && kos::pathExists(kos::nativePath(std::wstring_view(path)));
}

bool FileExists(const std::wstring& path) { return FileExists(path.c_str()); }

std::wstring DataFilePath(const std::wstring& path) {
    const std::string native = kos::nativePath(path);
    const std::string found = kos::resolveCase(native);
    // An unchanged result hands back the caller's own text, which keeps its separators; a path
    // found under another case comes back in the OS layer's form.
    return found == native ? path : kos::utf8ToWide(found);
}

std::wstring ToForwardSlashes(const std::wstring& path) { return forwardSlashes(path); }

std::string ToForwardSlashesA(const std::string& path) { return forwardSlashes(path); }

// Each round cuts out one "/.." and then the step before it, so the text shrinks until none is
// left. For C:/a/b/../c the match is at 6; the cut leaves C:/a/b/c, the '/' before b is at 4, and
// erasing two characters there gives C:/a/c.
std::wstring CollapseDotDot(const std::wstring& path) {
    std::wstring s = path;
    const bool rooted = !s.empty() && s[0] == L'/';
    for (size_t pos; (pos = s.find(L"/..")) != std::wstring::npos;) {
        s.erase(pos, 3);
        // Without this, pos - 1 would wrap to the largest value and rfind would take the last '/'
        // of the whole path for the step before.
        if (pos == 0)
            continue;  // "/.." at the root stays at the root
        size_t prev = s.rfind(L'/', pos - 1);
        if (prev != std::wstring::npos) {
            s.erase(prev, pos - prev);
        } else {
            // A relative first step goes with its separator: a/../b gives b.
            s.erase(0, pos < s.size() && s[pos] == L'/' ? pos + 1 : pos);
        }
    }
    // /a/.. loses both its steps and would end up empty, which no longer names the root.
    if (rooted && s.empty())
        s = L"/";
    return s;
}

std::wstring NormalizePath(const std::wstring& path) { return CollapseDotDot(ToForwardSlashes(path)); }

std::wstring RemoveTrailingSeparator(const std::wstring& path) {
    // Takes off one separator at most, and turns a lone "/" into an empty path.
    if (!path.empty() && isSeparator(path.back()))
        return path.substr(0, path.size() - 1);
    return path;
}

std::wstring GetParentDir(const std::wstring& path) {
    std::wstring p = NormalizePath(path);
    // The size test keeps "/" whole, so the root is its own parent.
    if (p.size() > 1 && p.back() == L'/')
        p.pop_back();
    size_t pos = p.rfind(L'/');
    if (pos == std::wstring::npos)
        return p;
    if (pos == 0)
        return L"/";  // the parent of a top-level folder is the root
    return p.substr(0, pos);
}

// A trailing separator still counts: C:\A\b equals c:/a/b, but not c:/a/b/.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
    return kos::equalsNoCase(NormalizePath(a), NormalizePath(b));
}

std::wstring GetSpecialPath(int kind) {
    switch (kind) {
    case 0: return GetModuleDir();
    case 1: return GetModuleFilePath();
    case 2: return ToForwardSlashes(GetModuleDir() + L"cache");
    default:
        // Kind 3 ends here too and gives an empty path.
        if (kind < 4 || kind > 16)
            return {};
        return wide(kos::specialFolder(folderOfKind(kind)));
    }
}

// The '\' separators added here stay in the result, since CollapseDotDot changes no separators.
std::wstring GameDatabasePath() { return CollapseDotDot(GetSpecialPath(12) + L"\\Kivo.net\\Vavovuz.od"); }

bool CreateDirectories(std::wstring path) {
    if (path.empty())
        return false;
    std::string native = kos::nativePath(path);
    if (kos::pathExists(native))
        return true;
    return kos::makeDirectories(native);
}

// For the name x this gives the kind 12 folder followed by /x/. The path is returned whatever
// makeDirectories reports, so a failure shows only when the folder is used.
std::wstring EnsureCommonDataFolder(std::wstring name) {
    std::wstring folder = GetSpecialPath(12) + L"/" + name;
    // The data home may not exist yet on a fresh account, so every level.
    if (!FileExists(folder))
        kos::makeDirectories(kos::nativePath(folder));
    return folder + L"/";
}

bool MakeWritable(int mode, std::wstring path) {
    return kos::setMode(kos::nativePath(path), static_cast<unsigned>(mode));
}

void DeleteDirectoryContents(std::wstring folder) { kos::removeDirectoryContents(kos::nativePath(folder)); }

void DeleteDirectory(std::wstring folder) { kos::removeDirectoryTree(kos::nativePath(folder)); }

// Files and sub-folders are visited in one common name order, so a match inside folder a comes
// before a file b_setup.exe lying beside it. Hidden entries are not skipped at this level, only
// below it.
std::wstring FindFileInDirectory(std::wstring folder, std::wstring name) {
    const std::wstring wanted = kos::asciiLower(name);
    for (const kos::DirEntry& e : sortedEntries(folder)) {
        std::wstring entry = wide(e.name);
        if (e.isDir) {
            // Depth 0 is the first sub-folder level and 1 the second; the call with 2 returns at
            // once.
            std::wstring found = FindFileRecursive(folder + L"\\" + entry, wanted, 0);
            if (!found.empty())
                return found;
            continue;
        }
        // The first occurrence of the wanted name must close the file name:
        // my_setup.exe matches setup.exe.
        std::wstring lower = kos::asciiLower(entry);
        // For my_setup.exe and setup.exe, at is 3, and 3 + 9 is the full length of 12, so it
        // matches; setup.exe.bak has at 0, and 9 is not 13.
        size_t at = lower.find(wanted);
        if (!wanted.empty() && at != std::wstring::npos && at + wanted.size() == lower.size())
            return folder + L"\\" + entry;
    }
    return {};
}

std::wstring FindFileRecursive(std::wstring folder, std::wstring name, int depth) {
    if (depth >= 2)
        return {};
    const std::wstring wanted = kos::asciiLower(name);
    for (const kos::DirEntry& e : sortedEntries(folder)) {
        // Skips hidden folders as well as files, so nothing below a hidden folder is found.
        if (e.isHidden)
            continue;
        std::wstring entry = wide(e.name);
        if (e.isDir) {
            std::wstring found = FindFileRecursive(folder + L"\\" + entry, wanted, depth + 1);
            if (!found.empty())
                return found;
        } else if (kos::asciiLower(entry) == wanted) {
            return folder + L"\\" + entry;
        }
    }
    return {};
}

// The entries are not sorted, as a sum does not depend on their order, and there is no depth
// limit. A sub-folder that cannot be listed adds 0.
uint64_t ListFilesRecursive(std::wstring folder) {
    if (folder.empty())
        return 0;
    std::vector<kos::DirEntry> entries;
    if (!kos::listDirectory(kos::nativePath(folder), entries))
        return 0;
    uint64_t total = 0;
    for (const kos::DirEntry& e : entries) {
        if (e.isDir)
            total += ListFilesRecursive(folder + L"\\" + wide(e.name));
        else
            total += e.size;
    }
    return total;
}

bool IsFileTimeOlderThanDays(int64_t time, int days) {
    int64_t elapsed = kos::unixTime() - time;
    // The division drops the started day: 259199 seconds give 2, so three days are reached only at
    // 259200. A time in the future gives 0 or less and is never older than one day or more.
    return elapsed / 86400 >= days;
}
