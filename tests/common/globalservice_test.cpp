#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gamefixtures.h"
#include "libcommon/libcommon.h"
#include "libcommon/usagereport.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "fakechild.h"
#include "sandbox.h"
#include "silentservice.h"
#include "testlistener.h"

namespace {

using kivotest::catalogueXml;
using kivotest::GameCall;
using kivotest::gameXml;
using kivotest::TestListener;

// Threads of this process right now.
int threadCount() {
    // Tools such as ThreadSanitizer start a helper thread with the first
    // thread of the process; let that happen before counting.
    static bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    // The OS layer's process-lifetime helpers ("kos-..." threads) are not
    // the game service's.
    std::vector<kos::DirEntry> entries;
    kos::listDirectory("/proc/self/task", entries);
    int count = 0;
    for (const auto& e : entries) {
        std::string name;
        kos::readWholeFile("/proc/self/task/" + e.name + "/comm", name);
        if (name.rfind("kos-", 0) != 0)
            ++count;
    }
    return count;
}

std::string threadNames() {
    std::vector<kos::DirEntry> entries;
    kos::listDirectory("/proc/self/task", entries);
    std::string names;
    for (const auto& e : entries) {
        std::string name;
        kos::readWholeFile("/proc/self/task/" + e.name + "/comm", name);
        names += name;
    }
    return names;
}

// The games of the catalogue every case writes.
constexpr int kGameIds[] = {5, 82, 10011, 10083};

// A joined thread leaves /proc/self/task a moment after the join returns;
// the threads of a game that did not stop wait for hours instead.
// (At most: a thread an earlier case of the process left may end meanwhile.)
bool threadsEndTo(int count) {
    return kivotest::waitUntil([count] { return threadCount() <= count; }, 2000);
}

class GameService : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        kos::setTimeScale(1.0);
        kivotest::writeCatalogue(
            sandbox.useProgramDir(),
            catalogueXml({gameXml("10083", "<Name>U3D</Name>"), gameXml("82", "<Name>Vek</Name>"),
                          gameXml("10011", "<Name>Second</Name>"), gameXml("5", "<Name>Other</Name>")}));
    }
    void TearDown() override { kos::setTimeScale(1.0); }
};

TEST_F(GameService, ManagerHoldsTheCatalogueInIdOrder) {
    CGameManager manager;
    ASSERT_TRUE(manager.ReloadLibrary());
    EXPECT_EQ(manager.GetGameCount(), 4);
    ASSERT_NE(manager.GetGame(10083), nullptr);
    EXPECT_EQ(manager.GetGame(10083)->GetName(), L"U3D");
    EXPECT_EQ(manager.GetGame(82)->GetGameId(), 82);
    EXPECT_EQ(manager.GetGame(4), nullptr);
    EXPECT_EQ(manager.GetInitFinishedCount(), 0);

    // The pointers handed out stay put when the catalogue is read again.
    IGameHandler* vek = manager.GetGame(82);
    EXPECT_TRUE(manager.ReloadLibrary());
    EXPECT_EQ(manager.GetGame(82), vek);
    EXPECT_EQ(manager.GetGameCount(), 4);

    static_cast<CGameObject*>(vek)->installRoot.set(L"/games/Vek");
    EXPECT_EQ(manager.GetMainGamePath(), L"/games/Vek");
}

TEST_F(GameService, MainGamePathIsEmptyWithoutTheMainGame) {
    kivotest::writeCatalogue(sandbox.path("prog/"), catalogueXml({gameXml("5")}));
    CGameManager manager;
    manager.ReloadLibrary();
    EXPECT_EQ(manager.GetMainGamePath(), L"");
}

TEST_F(GameService, VersionReportsReachOnlyTheMainGameEntries) {
    CGameManager manager;
    manager.ReloadLibrary();
    struct Case {
        int id;
        bool taken;
    };
    for (const Case c : {Case{82, true}, Case{10011, true}, Case{10083, false}, Case{5, false}, Case{6, false}}) {
        LauncherVersionInfo record = kivotest::versionRecord(c.id, "1.0.5", "1.0.6");
        manager.ProcessVersionInfo(&record, sizeof record);
        if (IGameHandler* game = manager.GetGame(c.id)) {
            EXPECT_EQ(game->GetLocalVersion(), c.taken ? L"1.0.5" : L"") << c.id;
            EXPECT_EQ(game->GetStatus(), c.taken ? STATUS_VERSION_NEED_UPDATE : STATUS_NO_INSTALL) << c.id;
        }
    }
    // The other games were left alone.
    EXPECT_EQ(manager.GetGame(10083)->GetServerVersion(), L"");
    EXPECT_EQ(manager.GetInitFinishedCount(), 2);
}

TEST_F(GameService, ShortRecordsAreDropped) {
    CGameManager manager;
    manager.ReloadLibrary();
    TestListener listener;
    manager.GetGame(82)->AddListener(&listener);

    LauncherVersionInfo version = kivotest::versionRecord(82, "1.0.5", "1.0.6");
    manager.ProcessVersionInfo(&version, sizeof version - 1);
    manager.ProcessVersionInfo(nullptr, sizeof version);
    LauncherUpdateResult update = kivotest::updateRecord(82, 1, "", "1.0.6", "1.0.6");
    manager.ProcessUpdateResult(&update, sizeof update - 1);
    EXPECT_EQ(manager.GetGame(82)->GetLocalVersion(), L"");
    EXPECT_FALSE(manager.GetGame(82)->IsInitFinished());
    EXPECT_EQ(listener.calls(), 0);

    // A longer message carries the record in its first bytes.
    std::string bytes(reinterpret_cast<const char*>(&version), sizeof version);
    bytes += "trailing";
    manager.ProcessVersionInfo(bytes.data(), bytes.size());
    EXPECT_EQ(manager.GetGame(82)->GetLocalVersion(), L"1.0.5");
    manager.GetGame(82)->RemoveListener(&listener);
}

TEST_F(GameService, UpdateResultsReachTheirGameAsEventThree) {
    CGameManager manager;
    manager.ReloadLibrary();
    TestListener main, second, u3d;
    manager.GetGame(82)->AddListener(&main);
    manager.GetGame(10011)->AddListener(&second);
    manager.GetGame(10083)->AddListener(&u3d);

    LauncherUpdateResult update = kivotest::updateRecord(10011, 1, "done", "2.0", "2.0");
    manager.ProcessUpdateResult(&update, sizeof update);
    std::optional<GameCall> call = second.nextEvent(0);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->type, EVENT_TYPE_UPDATE_BUTTON_CLICKED);
    EXPECT_EQ(call->code, KIVO_ERROR_OK);
    EXPECT_EQ(call->info, "done");
    EXPECT_EQ(manager.GetGame(10011)->GetLocalVersion(), L"2.0");

    update = kivotest::updateRecord(10083, 0, "", "2.0", "2.0");
    manager.ProcessUpdateResult(&update, sizeof update);
    EXPECT_EQ(main.calls(), 0);
    EXPECT_EQ(u3d.calls(), 0);
    EXPECT_EQ(manager.GetGame(10083)->GetLocalVersion(), L"");

    manager.GetGame(82)->RemoveListener(&main);
    manager.GetGame(10011)->RemoveListener(&second);
    manager.GetGame(10083)->RemoveListener(&u3d);
}

TEST_F(GameService, StatusChecksReportToTheirPages) {
    CGameManager manager;
    manager.ReloadLibrary();
    std::vector<std::unique_ptr<TestListener>> pages;
    for (int id : kGameIds) {
        pages.push_back(std::make_unique<TestListener>());
        manager.GetGame(id)->AddListener(pages.back().get());
    }
    EXPECT_TRUE(manager.CreateService(0x5a5a));
    EXPECT_EQ(manager.GetNotifyWindow(), 0x5a5au);
    for (auto& page : pages) {
        std::optional<GameCall> call = page->nextEvent();
        ASSERT_TRUE(call);
        EXPECT_EQ(call->type, EVENT_TYPE_STATUS_INITIALIZE);
    }
    EXPECT_EQ(manager.GetInitFinishedCount(), 4);
    EXPECT_EQ(static_cast<CGameObject*>(manager.GetGame(82))->notifyWindow, 0x5a5au);
    manager.StopAllGames();
    int i = 0;
    for (int id : kGameIds)
        manager.GetGame(id)->RemoveListener(pages[i++].get());
}

TEST_F(GameService, CreateServiceWithoutGamesStartsNothing) {
    std::filesystem::remove(sandbox.path("prog/Config/GameInfo.db"));
    CGameManager manager;
    EXPECT_FALSE(manager.ReloadLibrary());
    EXPECT_FALSE(manager.CreateService(1));
    EXPECT_EQ(manager.GetGameCount(), 0);
}

TEST_F(GameService, StopAllGamesLeavesNoThreadRunning) {
    // Status checks that wait hours for a page that never comes: only the
    // stop can end them.
    kos::setTimeScale(1000);
    const int before = threadCount();
    CGameManager manager;
    manager.ReloadLibrary();
    ASSERT_TRUE(manager.CreateService(1));
    EXPECT_EQ(threadCount(), before + 4);
    // A second start runs no second check per game.
    EXPECT_TRUE(manager.CreateService(2));
    EXPECT_EQ(threadCount(), before + 4);
    EXPECT_EQ(manager.GetNotifyWindow(), 2u);
    EXPECT_TRUE(manager.StopAllGames());
    // Every game's checks end, and their threads with them; a thread an
    // earlier case of the process left may end meanwhile too, so the count
    // alone would say so while one check still runs.
    auto running = [&] {
        int workers = 0;
        for (int id : kGameIds)
            workers += static_cast<CGameObject*>(manager.GetGame(id))->RunningWorkers();
        return workers;
    };
    EXPECT_TRUE(kivotest::waitUntil([&] { return running() == 0 && threadCount() <= before; }, 2000))
        << running() << " checks running; threads: " << threadNames();
    for (int id : kGameIds) {
        auto* game = static_cast<CGameObject*>(manager.GetGame(id));
        EXPECT_TRUE(game->stopRequested);
        EXPECT_EQ(game->RunningWorkers(), 0);
    }
    // A second stop is harmless.
    EXPECT_TRUE(manager.StopAllGames());
}

// The stop returns at once; the wait for the games is bounded, and at its
// bound what the stop still waits for (here the report of a cancelled
// download to a host that never answers) is cut short.
TEST_F(GameService, StopReturnsAtOnceAndItsWaitEndsASilentReport) {
    kivotest::SilentService silent;
    SetUsageReportEndpoint(silent.url("/api/index?serviceCode=30003"));
    CGameManager manager;
    manager.ReloadLibrary();
    auto* game = static_cast<CGameObject*>(manager.GetGame(82));
    game->isDownloading = true;

    EXPECT_TRUE(manager.StopAllGames());
    ASSERT_TRUE(kivotest::waitUntil([&] { return silent.takeConnection(); })) << "the report went out";
    EXPECT_GT(game->RunningWorkers(), 0) << "its pause waits for the report";
    EXPECT_TRUE(manager.WaitAllGames(100, 5000));
    for (int id : kGameIds)
        EXPECT_EQ(static_cast<CGameObject*>(manager.GetGame(id))->RunningWorkers(), 0) << id;
    const std::string text = kivotest::logText();
    EXPECT_NE(text.find("DataUp ePointGameDownloadCancel  failed."), std::string::npos) << text;
    EXPECT_NE(text.find("the lobby waits for them no longer"), std::string::npos) << text;
}

// The process-wide service: one test, since it reads its catalogue once.
TEST_F(GameService, InitLibRunsTheServiceAndUnInitLibStopsIt) {
    kos::setTimeScale(1000);
    const int before = threadCount();
    ASSERT_TRUE(InitLib(42));
    IGameManager* manager = GetGameManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager, GetGameManager());
    EXPECT_EQ(manager->GetGameCount(), 4);

    TestListener page;
    manager->GetGame(82)->AddListener(&page);
    std::optional<GameCall> call = page.nextEvent();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->type, EVENT_TYPE_STATUS_INITIALIZE);

    LauncherVersionInfo version = kivotest::versionRecord(82, "3.1", "3.2");
    manager->ProcessVersionInfo(&version, sizeof version);
    EXPECT_EQ(manager->GetGame(82)->GetStatus(), STATUS_VERSION_NEED_UPDATE);

    EXPECT_TRUE(UnInitLib());
    EXPECT_TRUE(threadsEndTo(before)) << threadNames();
    manager->GetGame(82)->RemoveListener(&page);
    const std::string text = kivotest::logText();
    EXPECT_LT(text.find("[InitLib]start"), text.find("[CreateService]start"));
}

// ---- the program's version

class AppVersion : public kivotest::SandboxTest {};

TEST_F(AppVersion, ProductVersionOfAStampedProgram) {
    // A copy of a real program with a record whose file version differs.
    kivotest::writeFile(sandbox.path("record.txt"),
                        "KIVOVER1\nProductVersion=1,2,3,4\nFileVersion=5.6.7.8\n"
                        "FixedFileVersion=5,6,7,8\n");
    const std::string program = kos::programFilePath();
    const std::string command = "objcopy --remove-section .kivo_version --add-section .kivo_version=record.txt '" +
                                program + "' stamped 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "objcopy is not available";
    std::wstring text;
    ASSERT_TRUE(ReadProductVersion("stamped", text));
    EXPECT_EQ(text, L"1.2.3.4");
}

TEST_F(AppVersion, FilesWithoutARecordHaveNoVersion) {
    kivotest::writeFile(sandbox.path("not-elf"), "KIVOVER1\nProductVersion=1,2,3,4\n");
    std::wstring text = L"kept";
    EXPECT_FALSE(ReadProductVersion("not-elf", text));
    EXPECT_FALSE(ReadProductVersion("missing", text));
    EXPECT_EQ(text, L"kept");

    // The test program itself carries no record: the text stays empty.
    const wchar_t* version = GetAppVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::wstring(version), L"");
}

}  // namespace
