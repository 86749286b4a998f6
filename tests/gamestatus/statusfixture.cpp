#include "statusfixture.h"

#include <cstdlib>
#include <filesystem>

#include "fakechild.h"
#include "gamefixtures.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"

namespace fs = std::filesystem;

namespace statustest {

// An unset and an empty variable both select build/dist, which is relative to the working
// directory.
std::string relayProgram() {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    return std::string(dist && *dist ? dist : "build/dist") + "/KivoNetRender";
}

// The name also serves as the registry key, so id 7 gives Game7 for both. The children text is
// inserted unescaped and must already be valid XML.
std::string onlineGame(int id, const std::string& installDir, const std::string& children, bool withLauncher) {
    const std::string name = "Game" + std::to_string(id);
    return kivotest::gameXml(std::to_string(id),
                             "<Name>" + name + "</Name><InstallDir>" + installDir +
                                 "</InstallDir><ClientExeName>Vek.exe</ClientExeName>" +
                                 (withLauncher ? "<LauncherExeName>launcher.exe</LauncherExeName>" : "") + "<RegKey>" +
                                 name + "</RegKey><IsOnline>1</IsOnline>" + children);
}

void StatusCheckTest::SetUp() {
    // The launcher's 20 s wait lasts 5 s: time enough for a real launcher
    // start and its report through the relay.
    kos::setTimeScale(0.25);
    program = sandbox.useProgramDir();
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());

    lobby = std::make_unique<kivotest::ServedWindow>(
        L"Qt5QWindowIcon", LOBBY_WINDOW_TITLE, [this](const kos::BusMessage& m) -> int64_t {
            // Null until startChecks sets it, so earlier messages are dropped. The local copy
            // makes the test and the call use the same pointer even if TearDown clears the member
            // in between.
            IGameManager* target = m_target;
            if (target && m.message == kos::kMsgCopyData && m.dwData == WM_COPYDATA_GAME_VERSION)
                target->ProcessVersionInfo(m.data.data(), m.data.size());
            if (target && m.message == kos::kMsgCopyData && m.dwData == WM_PLATFORM_UPDATE_GAME)
                target->ProcessUpdateResult(m.data.data(), m.data.size());
            return 0;
        });
    ASSERT_TRUE(lobby->ref());

    m_relay = kos::Job::create();
    kos::SpawnResult relay = m_relay.spawn(relayProgram(), kos::wideToUtf8(RELAY_COMMAND_LINE),
                                           fs::path(relayProgram()).parent_path().string(), kos::ShowWindow::Hidden);
    ASSERT_TRUE(relay.ok()) << relayProgram() << ": error " << relay.error;
    // The process handle is not needed later: TearDown ends the relay through the job.
    relay.process.release();
    // A successful spawn does not mean the relay has its window yet, so wait until it can be
    // found.
    ASSERT_TRUE(
        kivotest::waitUntil([] { return static_cast<bool>(kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE)); }));
}

void StatusCheckTest::TearDown() {
    // Nothing may reach a manager that is going away.
    m_target = nullptr;
    // The window's handler calls into the manager, so the window goes first. The manager is null
    // when SetUp failed or the test never called startChecks.
    lobby.reset();
    if (m_manager)
        m_manager->StopAllGames();
    m_manager.reset();
    m_relay.terminate();
    kos::setTimeScale(1.0);
}

void StatusCheckTest::install(const Installation& game) {
    const std::string dir = sandbox.path(game.folder) + "/";
    fs::create_directories(dir + "LauncherCfg");
    kivotest::writeFile(dir + "Vek.exe", "client");
    kivotest::writeFile(
        dir + "LauncherCfg/NewUpdateCfg.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n  <Version>\n    <ClientVersion>" + game.clientVersion +
            "</ClientVersion>\n  </Version>\n  <InternetUpdate>\n    <Netcom>\n"
            "      <UpdateInfoURL>" +
            platform.url(game.service) + "</UpdateInfoURL>\n    </Netcom>\n  </InternetUpdate>\n</Root>\n");
    if (!game.withLauncher)
        return;
    std::map<std::string, std::string> settings = {{"ROLE", "launcher"}, {"RECORD", launcherRecord(game.folder)}};
    // Applied after the defaults, so a test can replace ROLE or RECORD by giving the same key.
    for (const auto& [key, value] : game.launcher)
        settings[key] = value;
    kivotest::installFakeChild(dir, "launcher.exe", settings);
}

std::string StatusCheckTest::launcherRecord(const std::string& folder) const {
    return sandbox.path(folder) + "/launcher.record";
}

void StatusCheckTest::saveInstallPath(int section, const std::string& path) {
    fs::create_directories(sandbox.path("data/Kivo.net"));
    // The file is rewritten with its old text first, so sections from earlier calls survive.
    // Saving the same section twice appends a second one instead of replacing the first.
    std::string ini = kivotest::readFile(sandbox.path("data/Kivo.net/Vavovuz.od"));
    ini += "[" + std::to_string(section) + "]\r\nInstallPath=" + path + "\r\n";
    kivotest::writeFile(sandbox.path("data/Kivo.net/Vavovuz.od"), ini);
}

// Listeners are attached and m_target is set before CreateService, so events and lobby replies
// from the first check have a receiver. beforeStart runs last before that, with the library
// already loaded. A failed assertion leaves only this function, not the calling test.
void StatusCheckTest::startChecks(const std::vector<std::string>& games,
                                  const std::function<void(CGameManager&)>& beforeStart) {
    kivotest::writeCatalogue(program, kivotest::catalogueXml(games));
    m_manager = std::make_unique<CGameManager>();
    ASSERT_TRUE(m_manager->ReloadLibrary());
    for (const std::string& entry : games) {
        const size_t at = entry.find("<ID>") + 4;
        // atoi stops at the closing tag: <ID>12</ID> yields 12.
        const int id = std::atoi(entry.c_str() + at);
        IGameHandler* handler = m_manager->GetGame(id);
        ASSERT_NE(handler, nullptr) << id;
        m_pages[id] = std::make_unique<kivotest::TestListener>();
        handler->AddListener(m_pages[id].get());
    }
    m_target = m_manager.get();
    if (beforeStart)
        beforeStart(*m_manager);
    ASSERT_TRUE(m_manager->CreateService(1));
}

// The id must be in the loaded catalogue, as the result is dereferenced without a null check.
CGameObject& StatusCheckTest::game(int id) { return *static_cast<CGameObject*>(m_manager->GetGame(id)); }

kivotest::TestListener& StatusCheckTest::page(int id) { return *m_pages.at(id); }

// The wait applies to each event, not to the whole call: three events with waitMs 500 may take
// nearly 1500 ms. The status event is included as the last element; after a timeout the list holds
// just what arrived before it, possibly nothing.
std::vector<kivotest::GameCall> StatusCheckTest::eventsUntilStatus(int id, int waitMs) {
    std::vector<kivotest::GameCall> events;
    while (std::optional<kivotest::GameCall> call = page(id).nextEvent(waitMs)) {
        events.push_back(*call);
        if (call->type == EVENT_TYPE_STATUS_INITIALIZE)
            break;
    }
    return events;
}

// Keeps log order and duplicates. A line with "scheme":"https" and "path":"/a/b" gives "https
// /a/b" for the prefix "/a".
std::vector<std::string> StatusCheckTest::requestsBelow(const std::string& prefix) const {
    auto field = [](const std::string& line, const std::string& name) {
        const std::string key = "\"" + name + "\":\"";
        size_t from = line.find(key);
        if (from == std::string::npos)
            return std::string();
        from += key.size();
        return line.substr(from, line.find('"', from) - from);
    };
    std::vector<std::string> out;
    for (const std::string& line : platform.requests()) {
        std::string path = field(line, "path");
        // Searching backwards from position 0 can match only at the start. A line without a path
        // yields an empty string, which matches only an empty prefix.
        if (path.rfind(prefix, 0) == 0)
            out.push_back(field(line, "scheme") + " " + path);
    }
    return out;
}

}  // namespace statustest
