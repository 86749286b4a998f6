#pragma once
// The fake child program in tests: copies of it under the names the lobby
// starts, its per-copy settings, and the record each run leaves.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "waituntil.h"

namespace kivotest {

// The built fake child program.
std::string fakeChildPath();

// A program name that no other test running at the same time uses: the
// test's process id goes before a ".exe" ending ("launcher.exe" becomes
// "launcher-4242.exe"). Tests that find or kill processes by name need it.
std::string uniqueProgramName(const std::string& name);

// Copies the fake child into folder under name (made executable) and returns
// the copy's full path. settings become its "<name>.fake" file (keys without
// the KIVO_FAKE_ prefix: RECORD, SLEEP_MS, EXIT, ...).
std::string installFakeChild(const std::string& folder, const std::string& name,
                             const std::map<std::string, std::string>& settings = {});

// A copy of the fake child playing the relay: it serves the relay's window
// until it is killed; on WM_CLOSE it ends only when obeysClose (a hung relay
// ignores it). Returns the copy's full path.
std::string installFakeRelay(const std::string& folder, bool obeysClose, const std::string& name = "KivoNetRender");

// Rewrites the settings file of an installed copy.
void setFakeChildSettings(const std::string& copyPath, const std::map<std::string, std::string>& settings);

// What one run of the fake child recorded.
struct FakeRecord {
    bool loaded = false;
    std::map<std::string, std::string> values;  // pid, ppid, exe, name, cwd, cmdline, show, child_pid, ...
    std::vector<std::string> argv;
    std::string get(const std::string& key) const;
    int pid() const;
};
FakeRecord readFakeRecord(const std::string& path);

// Waits for a file to exist.
bool waitForFile(const std::string& path, int ms = 10000);

// How many handles this process holds open on process pid (its process
// file descriptors): one for a started child's handle, one more for each
// wait on it under way. Where the code under test says nothing when it
// begins to wait for a process, the count shows that it does.
int handlesOnProcess(int pid);

}  // namespace kivotest
