#pragma once
// A game set up to run and update with fake programs: its folder in the
// sandbox, copies of the fake child as its client and launcher, the shared
// database, the program folder, and a listener that plays the game page.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "fakechild.h"
#include "fakeportalkit.h"
#include "gamefixtures.h"
#include "libcommon/gameobject.h"
#include "libcommon/libcommon.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/ini.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "sandbox.h"
#include "testlistener.h"

namespace gameplay {

using Settings = std::map<std::string, std::string>;

inline std::wstring W(const std::string& utf8) { return kos::utf8ToWide(utf8); }

class GamePlayTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        kos::setTimeScale(1.0);
        fakeportalkit::reset();
        // As the lobby does: the started client goes to the SDK.
        SetGameProcessStartedHandler(&SetGameProcessId);
        programDir = sandbox.useProgramDir();
        kos::makeDirectories(sandbox.path("data/Kivo.net"));
        root = sandbox.path("games/Vek");
        kos::makeDirectories(root);
        clientName = kivotest::uniqueProgramName("client.exe");
        launcherName = kivotest::uniqueProgramName("launcher.exe");

        game = makeGame();
        game->ID = GAME_ID_MAIN;
        game->Name.set(L"Vek");
        game->ClientExeName.set(W(clientName));
        game->LauncherExeName.set(W(launcherName));
        game->installRoot.set(W(root));
        game->isInitFinished = true;
        game->AddListener(&listener);
    }
    void TearDown() override {
        game.reset();
        kos::setTimeScale(1.0);
    }

    virtual std::unique_ptr<CGameObject> makeGame() { return std::make_unique<CGameObject>(); }

    // The fake client in the game's folder, as the game found it.
    std::string installClient(Settings settings = {}) {
        settings.emplace("ROLE", "client");
        std::string path = kivotest::installFakeChild(root, clientName, settings);
        game->clientPath.set(W(path));
        return path;
    }
    std::string installLauncher(Settings settings = {}) {
        settings.emplace("ROLE", "launcher");
        std::string path = kivotest::installFakeChild(root, launcherName, settings);
        game->launcherPath.set(W(path));
        return path;
    }

    // Runs the game with the default template and mode 30.
    bool runGame() { return game->RunGame(L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"", L"tok", L"3", L"g", L"0"); }
    // Runs the game while its client (process pid) runs already: the run
    // waits for that client, holding it open, and reports nothing meanwhile.
    // The client may end once this returns: the run has found it.
    void runBesideARunningClient(int pid) {
        const int before = kivotest::handlesOnProcess(pid);
        runGame();
        ASSERT_TRUE(kivotest::waitUntil([&] { return kivotest::handlesOnProcess(pid) > before; }))
            << "the run never began to wait for the running client";
        EXPECT_NE(kivotest::logText().find("Startup the game("), std::string::npos);
        EXPECT_FALSE(listener.nextEvent(500).has_value());
    }
    // The run ends well once the client it waited for has gone.
    void expectTheRunToEndWell() {
        kivotest::GameCall end = nextEvent();
        EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
        EXPECT_EQ(end.code, KIVO_ERROR_OK);
        game->JoinWorkers();
    }
    // Runs a client that stays until it is ended; returns its pid once it
    // has started.
    int runLastingClient() {
        const std::string record = sandbox.path("client.rec");
        installClient({{"RECORD", record}, {"SLEEP_MS", "-1"}});
        runGame();
        EXPECT_EQ(nextEvent().type, EVENT_TYPE_GAME_STARTED);
        EXPECT_TRUE(kivotest::waitForFile(record));
        return kivotest::readFakeRecord(record).pid();
    }

    std::string database() const { return sandbox.path("data/Kivo.net/Vavovuz.od"); }
    std::wstring databaseValue(const std::wstring& section, const std::wstring& key) const {
        return kos::iniGetString(database(), section, key);
    }
    void setDatabaseValue(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
        ASSERT_TRUE(kos::iniWriteString(database(), section, std::wstring_view(key), std::wstring_view(value)));
    }

    // The next event, failing the test when none comes.
    kivotest::GameCall nextEvent(int64_t ms = 20000) {
        std::optional<kivotest::GameCall> call = listener.nextEvent(ms);
        EXPECT_TRUE(call.has_value()) << "no event arrived";
        return call.value_or(kivotest::GameCall{kivotest::GameCall::Kind::Event, 0, 0, -1, -1, ""});
    }
    // Waits for the game's threads, then tells whether further events came.
    bool moreEvents() {
        game->JoinWorkers();
        return !listener.drain().empty();
    }

    kivotest::TestListener listener;  // declared first: outlives the game
    std::unique_ptr<CGameObject> game;
    std::string programDir, root, clientName, launcherName;
};

// Starts a program of ours and returns once it runs under its name.
inline kos::SpawnResult startProgram(const std::string& path, const std::string& name) {
    kos::SpawnResult started = kos::spawn(path, "");
    EXPECT_TRUE(started.ok());
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::findProcessesByName(name).empty(); }));
    return started;
}

// Ends a process of ours that a test left running.
inline void endProcess(int pid) {
    if (pid > 0)
        kos::killProcess(pid);
}

}  // namespace gameplay
