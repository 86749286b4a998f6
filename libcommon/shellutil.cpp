/*
 * Writes small desktop entry files, for starting a program with the session and for shortcuts, and
 * keeps a time mark in an ini file. SetAutoRun, when enabling, and the shortcut functions end in
 * writeDesktopEntry, which builds the whole text before storing it; IsAutoRunEnabled reads such a
 * file back. WriteLauncherRunTime stores the mark that IsLauncherRunTimeElapsed later compares
 * with the same clock. No state is kept in memory.
 */
#include "shellutil.h"

#include <string>

#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/ini.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "pathutil.h"

namespace {

constexpr long long kLauncherRunInterval = 301000;

std::string autostartFile(const std::wstring& name) {
    return kos::wideToUtf8(GetSpecialPath(11)) + "/" + kos::wideToUtf8(name) + ".desktop";
}

// Quotes one argument for a desktop entry's Exec line.
std::string quoteExecArg(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        // These four keep a special meaning inside double quotes, so a backslash goes first: a$b
        // comes out as "a\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Desktop entry values hold one line; line breaks would start new keys.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// exec is written as given apart from its line breaks, so quoting is the caller's part:
// makeShortcut quotes the target path, while SetAutoRun hands on a whole command line.
bool writeDesktopEntry(const std::string& file, const std::string& name, const std::string& exec,
                       const std::string& workDir, bool autostart) {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + oneLine(name) + "\nExec=" + oneLine(exec) + "\n";
    if (!workDir.empty())
        text += "Path=" + oneLine(workDir) + "\n";
    if (autostart)
        text += "X-GNOME-Autostart-enabled=true\n";
    std::string dir = kos::parentOf(file);
    // A bare file name has no parent to create; otherwise the folder must exist before the write.
    if (!dir.empty() && !kos::makeDirectories(dir))
        return false;
    return kos::writeFileAtomic(file, text);
}

std::string settingsFile() { return kos::wideToUtf8(CollapseDotDot(GetSpecialPath(0) + L"\\settings.cfg")); }

}  // namespace

bool IsAutoRunEnabled(const std::wstring& name) {
    std::string file = autostartFile(name);
    if (!kos::isRegularFile(file))
        return false;
    std::wstring exec = kos::iniGetString(file, L"Desktop Entry", L"Exec", L"", 520 / sizeof(char16_t));
    return !exec.empty();
}

bool SetAutoRun(const std::wstring& name, const std::wstring& command, bool enable) {
    std::string file = autostartFile(name);
    if (!enable)
        return kos::removeFile(file);
    return writeDesktopEntry(file, kos::wideToUtf8(name), kos::wideToUtf8(command), "", true);
}

namespace {
bool makeShortcut(const std::wstring& target, const std::wstring& linkPath, bool withWorkDir) {
    if (target.empty() || linkPath.empty())
        return false;
    std::string link = kos::nativePath(linkPath);
    // The length test keeps size() - 4 from wrapping below zero. "Game.LNK" becomes
    // "Game.desktop"; other endings stay.
    if (link.size() > 4 && kos::equalsNoCase(std::string_view(link).substr(link.size() - 4), ".lnk"))
        link = link.substr(0, link.size() - 4) + ".desktop";
    std::string targetPath = kos::nativePath(target);
    std::wstring base = GetFileName(target);
    std::string dir = withWorkDir ? kos::nativePath(GetFileDir(target)) : std::string();
    return writeDesktopEntry(link, kos::wideToUtf8(base), quoteExecArg(targetPath), dir, false);
}
}  // namespace

bool CreateShortcut(const std::wstring& target, const std::wstring& linkPath) {
    return makeShortcut(target, linkPath, true);
}

bool CreateShortcutNoWorkDir(const std::wstring& target, const std::wstring& linkPath) {
    return makeShortcut(target, linkPath, false);
}

void WriteLauncherRunTime() {
    std::wstring value = std::to_wstring(kos::processMillis());
    kos::iniWriteString(settingsFile(), L"Launcher", std::wstring_view(L"RunTime"), std::wstring_view(value));
}

bool IsLauncherRunTimeElapsed() {
    std::wstring text = kos::iniGetString(settingsFile(), L"Launcher", L"RunTime", L"", 20);
    long long mark = 0;
    try {
        // stoll throws on text without a leading number or out of range; such a mark then counts
        // as 0, like a missing one.
        mark = text.empty() ? 0 : std::stoll(text);
    } catch (...) {
        mark = 0;
    }
    // With a stored mark of 100000 this turns true at 401000.
    return kos::processMillis() - mark >= kLauncherRunInterval;
}
