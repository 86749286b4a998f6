#pragma once
// The lobby program run by a test: a copy of the built program folder in
// the test's sandbox (so that every test has its own settings, log and
// relay), started as a child in a job of the test, with helpers to find
// its window and its relay and to read what it logged.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "oslayer/job.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "sampleplatform.h"
#include "sandbox.h"

namespace lobbytest {

class LobbyTest : public kivotest::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the browser engine back into the program folder (SetUp leaves
    // it out).
    void useBrowserEngine();
    // Starts the sample platform with its catalogue in the program folder;
    // the main game's package transfer runs, then falls silent.
    void useSilentDownload(kivotest::SamplePlatform& platform);
    // Starts the sample platform with every address the lobby uses pointed
    // at it (as the sample run points them), its CA trusted, and the login
    // dialog filled in with the sample account at the start.
    void logInAtTheSamplePlatform(kivotest::SamplePlatform& platform);
    // Starts the sample platform with its addresses in the program folder,
    // its CA trusted, the login step on and filled in with the sample
    // account, every box answered, and the platform's faults (a late answer
    // to the login among them, for what is to happen during the login).
    void logInLateAtTheSamplePlatform(kivotest::SamplePlatform& platform, const std::string& faults);
    // Starts prog/kivolobby with the command line.
    kos::Process start(const std::string& commandLine);
    // The exit code once the process has ended, or -1000 when it has not
    // within ms.
    static int exitCodeOf(kos::Process& process, int ms = 60000);

    // The lobby's main window of process pid (any lobby's when 0).
    static kos::WindowRef lobbyWindow(int pid = 0);
    static kos::WindowRef relayWindow();
    bool waitForLobbyWindow(int pid, kos::WindowRef* window = nullptr, int ms = 60000);
    // Asks the lobby to close as a window is asked to.
    static bool closeLobby(const kos::WindowRef& window);

    // The lobby's log (every lobby of this folder writes the same file).
    std::string log() const;
    static int count(const std::string& text, const std::string& part);
    bool waitForLog(const std::string& part, int times = 1, int ms = 20000) const;
    // Lines the lobby's test hooks recorded.
    std::string events() const;

    // The platform launcher, recording its start into launcherRecord().
    void installPlatformLauncher();
    std::string launcherRecord() const { return sandbox.path("platform-launcher.rec"); }

    // Rewrites a settings file of the program folder.
    void writeSettings(const std::string& generalLines);
    void pointServicesAt(const std::string& base);

    // Processes whose parent is pid.
    static std::vector<int> childrenOf(int pid);
    static std::string commandLineOf(int pid);

    std::string prog;
    kos::Job job;
};

}  // namespace lobbytest
