#pragma once
// A private folder per test, with HOME, the XDG folders, TMPDIR and the
// KIVO_* variables pointed into it, so that test cases run in parallel
// without seeing each other's files.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivotest {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Root of the private folder, without trailing '/'.
    const std::string& root() const { return m_root; }
    // root() + "/" + rel
    std::string path(const std::string& rel) const;

    // Sets an environment variable until the sandbox ends.
    void setEnv(const std::string& name, const std::string& value);
    void unsetEnv(const std::string& name);
    // Under the race detector: the programs started from now on write their
    // reports into folder (made here) instead of the sandbox's own.
    void logRacesTo(const std::string& folder);
    // The same for programs started as another user: their reports go to
    // folder/said, which any user may write, and they read the race
    // suppressions from a copy in folder (the checkout's own may lie where
    // that user may not read, as in a fresh clone's private temporary
    // folder). Returns the reports' folder.
    std::string logRacesForAnyUser(const std::string& folder);

    // Makes a folder "prog" inside the sandbox the program folder
    // (KIVO_PROGRAM_DIR) and returns it with a trailing '/'.
    std::string useProgramDir();

    // Runs fn as another local user where this process can become one: as
    // root, in a forked child running as uid and gid `user`, for whom
    // the sandbox's root is opened for passing through (what it may write
    // is up to the folders' own modes); as any other user, here, as that
    // user. True when fn returned true. In the child fn must not take a
    // lock that another thread of the test could hold.
    bool asOtherUser(const std::function<bool()>& fn, uid_t user = kOtherUser) const;
    // Whether asOtherUser really runs fn as another user.
    static bool otherUserIsReal();
    static constexpr uid_t kOtherUser = 65534;

private:
    void remember(const std::string& name);

    std::string m_root;
    std::string m_oldCwd;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Has what was written, after their cases, into the sandboxes this process
// made removed once the process has ended. A library thread may go on
// writing where it was told to while a case ran: the browser engine's
// profile, made once per process, keeps its disk cache and storage in the
// sandbox of the case that first used it and makes them again when later
// cases load pages. For the end of the program, once no case runs: a
// process of its own removes them a moment after this one has ended.
void removeSandboxLeftoversOnExit();

// Test fixture that owns a Sandbox and makes its root the working directory.
class SandboxTest : public ::testing::Test {
protected:
    Sandbox sandbox;
};

// Whole-file helpers for tests.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Folder of the test data in the repository (tests/data).
std::string dataDir();
// The id of a process that has ended (a child of this one, reaped), as a
// writer killed half-way leaves it in the names of its temporary files.
int endedProcessId();

// The sanitizer this build runs under: the one place that tells.
enum class Sanitizer { None, Address, Thread };
constexpr Sanitizer kSanitizer =
#if defined(__SANITIZE_THREAD__)
    Sanitizer::Thread;
#elif defined(__SANITIZE_ADDRESS__)
    Sanitizer::Address;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    Sanitizer::Thread;
#elif __has_feature(address_sanitizer)
    Sanitizer::Address;
#else
    Sanitizer::None;
#endif
#else
    Sanitizer::None;
#endif

// How many times a time limit on the system's own work is stretched in this
// build: the sanitizers' checks slow every memory access, and a limit that
// holds with room to spare in a normal build fails under them on a loaded
// machine without anything being wrong. 1 in a normal build.
constexpr int sanitizerSlowdown() {
    return kSanitizer == Sanitizer::Thread ? 5 : kSanitizer == Sanitizer::Address ? 3 : 1;
}

// How many times a limit on how long the system's own work may take is
// stretched in this run: the sanitizers' factor, times how far the machine
// is loaded beyond its cores (the last minute's load average over the
// number of cores this process may run on, rounded up; at most 4). Such a limit holds with room to
// spare where cores are free, and fails without anything being wrong when
// the whole suite runs beside it on two cores. It never shrinks within a
// process: a program started with limits stretched by an earlier load is
// still waited for as long once the load has eased.
int timeLimitStretch();

// The time scale for the system's own code that a case runs or starts:
// base (the fraction of their product length its waits take), stretched as
// timeLimitStretch stretches the case's own limits. A reply that comes at
// once in a quiet run must not outlast a shortened limit of the program's
// in a loaded one, while the case's limits still fit its waits.
double stretchedScale(double base);

// stretchedScale as the text of KIVO_TIME_SCALE, for a program a case starts.
std::string stretchedTimeScale(double base);

// The command line for /bin/sh that runs programAndArgs (the program first),
// its standard error into errFile and KIVO_TIME_SCALE=timeScale where these
// are given: the way the tests start a game of their own.
std::string shCommandLine(const std::vector<std::string>& programAndArgs, const std::string& errFile = {},
                          const std::string& timeScale = {});

}  // namespace kivotest
