#pragma once
// Status checks end to end: the sample platform plays the games' update
// services, the real relay runs from the program folder, fake launchers
// report over the bus, and a window titled like the lobby's main window
// hands their records to the game manager, as the main window does.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "busfixtures.h"
#include "libcommon/globalservice.h"
#include "oslayer/job.h"
#include "sampleplatform.h"
#include "sandbox.h"
#include "testlistener.h"

namespace statustest {

// One installation of a sample game below the sandbox.
struct Installation {
    std::string folder;         // relative to the sandbox root
    std::string clientVersion;  // ClientVersion of its update file
    std::string service;        // update service below the platform, e.g. "/update/vek"
    bool withLauncher = true;
    std::map<std::string, std::string> launcher;  // settings of the fake launcher
};

// A catalogue entry of an online game; children add to or override it.
std::string onlineGame(int id, const std::string& installDir, const std::string& children = "",
                       bool withLauncher = true);

class StatusCheckTest : public kivotest::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the game's files in place: client, update file, fake launcher
    // (recording to "<folder>/launcher.record").
    void install(const Installation& game);
    std::string launcherRecord(const std::string& folder) const;
    // Saves [section] InstallPath in "Vavovuz.od".
    void saveInstallPath(int section, const std::string& path);

    // Writes the catalogue, loads the manager, registers one listener per
    // game, hands beforeStart the manager, and starts every status check.
    void startChecks(const std::vector<std::string>& games, const std::function<void(CGameManager&)>& beforeStart = {});
    CGameObject& game(int id);
    kivotest::TestListener& page(int id);
    // Events of the game up to and including its status event (none after
    // the wait when it does not come).
    std::vector<kivotest::GameCall> eventsUntilStatus(int id, int waitMs = 30000);

    // Requests of the update service as "scheme path" lines, in order.
    std::vector<std::string> requestsBelow(const std::string& prefix) const;

    // Where the lobby window hands the launcher's records: the test's own
    // manager, or the process-wide service for tests through InitLib.
    void reportTo(IGameManager* manager) { m_target = manager; }

    std::string program;  // the program folder, with '/'
    kivotest::SamplePlatform platform;
    std::unique_ptr<kivotest::ServedWindow> lobby;

private:
    kos::Job m_relay;
    std::atomic<IGameManager*> m_target{nullptr};
    std::map<int, std::unique_ptr<kivotest::TestListener>> m_pages;  // outlive the manager
    std::unique_ptr<CGameManager> m_manager;
};

// The relay as the lobby starts it, from the built program folder.
std::string relayProgram();

}  // namespace statustest
