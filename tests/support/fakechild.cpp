/*
 * Prepares copies of one prebuilt program for tests and reads back what each run wrote. Settings
 * travel out as KEY=VALUE lines in a ".fake" file beside the copy, which the program loads when it
 * starts; its record comes back as lines of the same shape, with values escaped. A test therefore
 * installs and configures a copy before starting it, waits for the record file to appear, then
 * parses it. The remaining helper counts this process's own descriptors on another process through
 * /proc.
 */
#include "fakechild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "oslayer/files.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace kivotest {

std::string fakeChildPath() { return KIVO_FAKE_CHILD_PATH; }

std::string uniqueProgramName(const std::string& name) {
    const std::string tag = "-" + std::to_string(::getpid());
    // A name that is just ".exe" fails the length test and gets the tag at its end.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        return name.substr(0, name.size() - 4) + tag + ".exe";
    return name + tag;
}

void setFakeChildSettings(const std::string& copyPath, const std::map<std::string, std::string>& settings) {
    std::string text;
    for (const auto& [k, v] : settings)
        text += k + "=" + v + "\n";
    // Values go out unescaped, so a line end inside one would start a new setting. A copy already
    // running keeps what it loaded.
    writeFile(copyPath + ".fake", text);
}

std::string installFakeChild(const std::string& folder, const std::string& name,
                             const std::map<std::string, std::string>& settings) {
    fs::create_directories(folder);
    std::string path = (fs::path(folder) / name).string();
    // A copy of its own, renamed into place: a program of that name may still
    // be running (its file cannot be written then) and is left as it is.
    const std::string part = path + ".part";
    fs::copy_file(fakeChildPath(), part, fs::copy_options::overwrite_existing);
    ::chmod(part.c_str(), 0755);
    fs::rename(part, path);
    // With no settings given, a ".fake" file left from an earlier install stays and still applies.
    if (!settings.empty())
        setFakeChildSettings(path, settings);
    return path;
}

std::string installFakeRelay(const std::string& folder, bool obeysClose, const std::string& name) {
    // SLEEP_MS of -1 keeps the main thread paused for good while a second thread serves the
    // window.
    std::map<std::string, std::string> settings = {{"WINDOW_CLASS", kos::wideToUtf8(RELAY_WINDOW_CLASS)},
                                                   {"WINDOW_TITLE", kos::wideToUtf8(RELAY_WINDOW_TITLE)},
                                                   {"SLEEP_MS", "-1"}};
    if (obeysClose)
        settings["QUIT_ON"] = std::to_string(kos::kMsgClose);
    return installFakeChild(folder, name, settings);
}

namespace {

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Each pair is consumed whole, so an escaped backslash followed by n gives a backslash and
        // n, not a line end. A lone backslash at the end is kept.
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

FakeRecord readFakeRecord(const std::string& path) {
    FakeRecord r;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return r;
    r.loaded = true;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first '=' separates, so a command line containing '=' survives.
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        r.values[line.substr(0, eq)] = unescape(line.substr(eq + 1));
    }
    // Without an argc line this is 0 and argv stays empty.
    int argc = std::atoi(r.get("argc").c_str());
    for (int i = 0; i < argc; ++i)
        r.argv.push_back(r.get("argv" + std::to_string(i)));
    return r;
}

std::string FakeRecord::get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

int FakeRecord::pid() const { return std::atoi(get("pid").c_str()); }

bool waitForFile(const std::string& path, int ms) {
    return waitUntil([&] { return fs::exists(path); }, ms);
}

int handlesOnProcess(int pid) {
    // A process file descriptor's information names its process ("Pid:").
    // Descriptors of other threads come and go while this looks.
    const std::string wanted = "Pid:\t" + std::to_string(pid) + "\n";
    int handles = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code gone;
        if (fs::read_symlink(entry.path(), gone) != "anon_inode:[pidfd]")
            continue;
        std::string info;
        // The line end in wanted keeps pid 12 from matching 123. A descriptor closed meanwhile
        // fails to read and is not counted.
        if (kos::readWholeFile("/proc/self/fdinfo/" + entry.path().filename().string(), info) &&
            info.find(wanted) != std::string::npos)
            ++handles;
    }
    return handles;
}

}  // namespace kivotest
