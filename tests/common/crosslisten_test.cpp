// Two games whose pages listen to each other, as the alternative client's
// page listens to the main game: every kind of report either game sends
// reaches both pages, and each page, in the call, takes its own game's lock
// (as a page's server list does). No listener runs under a game's lock, so
// neither the lock-order check of the test build nor a deadlock ends it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fakechild.h"
#include "gamefixtures.h"
#include "libcommon/globalservice.h"
#include "libcommon/serverlist.h"
#include "oslayer/clock.h"
#include "sandbox.h"
#include "testlistener.h"
#include "waituntil.h"

namespace {

using kivotest::GameCall;

// A page's listener: in every call it reads its own game's server list and
// name, under that game's lock, and a name of the other game, under the
// other game's lock; then it queues the call.
class PageListener final : public kivotest::TestListener {
public:
    PageListener(IGameHandler& own, IGameHandler& other) : m_own(own), m_other(other) {}

    void OnProgress(uint64_t done, uint64_t total) override {
        touchGames();
        TestListener::OnProgress(done, total);
    }
    void OnEvent(int type, int code, std::string info) override {
        touchGames();
        TestListener::OnEvent(type, code, std::move(info));
    }

private:
    void touchGames() {
        std::vector<ServerItem> servers;
        std::string md5;
        m_own.GetServerList(servers, md5);
        (void)m_own.GetName();
        (void)m_other.GetInstallRoot();
    }

    IGameHandler& m_own;
    IGameHandler& m_other;
};

// One kind of report, and what makes a game send it.
struct ReportKind {
    const char* name;
    int type;  // the event's type; -1: progress
    std::function<void(CGameObject&)> send;
};

// An event the game's own work sends only far into a download or a run:
// sent as that work sends it, from a worker of the game.
std::function<void(CGameObject&)> fromWorker(int type) {
    return [type](CGameObject& game) {
        ASSERT_TRUE(game.StartWorker([&game, type] { game.DispatchEvent(type, KIVO_ERROR_OK, "info"); }));
    };
}

void PrintTo(const ReportKind& kind, std::ostream* os) { *os << kind.name; }

std::vector<ReportKind> reportKinds() {
    // clang-format off
    return {
        {"StatusCheck", EVENT_TYPE_STATUS_INITIALIZE, [](CGameObject& g) { ASSERT_TRUE(g.StartCheckStatus(0)); }},
        {"ConfigDownloadFailed", EVENT_TYPE_CONFIG_DOWNLOAD_FAILED, fromWorker(EVENT_TYPE_CONFIG_DOWNLOAD_FAILED)},
        {"DownloadResult", EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, fromWorker(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED)},
        {"UpdateRefused", EVENT_TYPE_UPDATE_BUTTON_CLICKED, [](CGameObject& g) { ASSERT_TRUE(g.StartUpdate()); }},
        {"LauncherUpdateResult", EVENT_TYPE_UPDATE_BUTTON_CLICKED, [](CGameObject& g) {
             g.Updater().ProcessUpdateResult(kivotest::updateRecord(g.ID, 1, "done", "1.0.6", "1.0.6"));
         }},
        {"Uninstall", EVENT_TYPE_UNINSTALL_BUTTON_CLICKED, [](CGameObject& g) { ASSERT_TRUE(g.Uninstall()); }},
        {"Run", EVENT_TYPE_RUN_BUTTON_CLICKED,
         [](CGameObject& g) { ASSERT_TRUE(g.RunGame(L"%s", L"30", L"1", L"tok", L"1", L"g", L"0")); }},
        {"SetPath", EVENT_TYPE_SET_PATH_BUTTON_CLICKED,
         [](CGameObject& g) { ASSERT_TRUE(g.SetGamePath(L"/nonexistent/kivo/folder")); }},
        {"DownloadFinished", EVENT_TYPE_DOWNLOAD_FINISHED, fromWorker(EVENT_TYPE_DOWNLOAD_FINISHED)},
        {"UnzipStart", EVENT_TYPE_UNZIP_START, fromWorker(EVENT_TYPE_UNZIP_START)},
        {"UnzipFinished", EVENT_TYPE_UNZIP_FINISHED, fromWorker(EVENT_TYPE_UNZIP_FINISHED)},
        {"GameStarted", EVENT_TYPE_GAME_STARTED, fromWorker(EVENT_TYPE_GAME_STARTED)},
        {"Progress", -1, [](CGameObject& g) { g.NotifyProgress("", 1, 2); }},
        {"DownloadProgress", -1, [](CGameObject& g) {
             g.isDownloading = true;
             ASSERT_TRUE(g.StartWorker([&g] { g.NotifyProgress("/games/cache/Vek.zip", 3, 4); }));
         }},
    };
    // clang-format on
}

class CrossListening : public kivotest::SandboxTest, public ::testing::WithParamInterface<ReportKind> {
protected:
    void SetUp() override {
        kos::setTimeScale(1.0);
        // Programs no other test runs: the checks for running clients and
        // launchers find none of them.
        const std::string client = kivotest::uniqueProgramName("client.exe");
        const std::string launcher = kivotest::uniqueProgramName("launcher.exe");
        const std::string programs = "<ClientExeName>" + client + "</ClientExeName><LauncherExeName>" + launcher +
                                     "</LauncherExeName><IsOnline>1</IsOnline><RegKey>VekHero</"
                                     "RegKey><SupportServerSelect>1</SupportServerSelect>";
        kivotest::writeCatalogue(sandbox.useProgramDir(),
                                 kivotest::catalogueXml({kivotest::gameXml("82", "<Name>Vek</Name>" + programs),
                                                         kivotest::gameXml("10083", "<Name>U3D</Name>" + programs)}));
        manager = std::make_unique<CGameManager>();
        ASSERT_TRUE(manager->ReloadLibrary());
        for (int id : {82, 10083}) {
            games.push_back(static_cast<CGameObject*>(manager->GetGame(id)));
            ASSERT_NE(games.back(), nullptr);
            games.back()->isInitFinished = true;
            // Installed, so that a page's server list is read from its
            // folder as the real page reads it.
            games.back()->status = STATUS_VERSION_BE_LATEST;
        }
        // Each page listens to its own game and to the other one.
        pages.push_back(std::make_unique<PageListener>(*games[0], *games[1]));
        pages.push_back(std::make_unique<PageListener>(*games[1], *games[0]));
        for (CGameObject* game : games)
            for (auto& page : pages)
                game->AddListener(page.get());
    }
    void TearDown() override {
        for (CGameObject* game : games) {
            game->RequestStop();
            game->JoinWorkers();
            for (auto& page : pages)
                game->RemoveListener(page.get());
        }
        manager.reset();
    }

    std::unique_ptr<CGameManager> manager;
    std::vector<CGameObject*> games;
    std::vector<std::unique_ptr<PageListener>> pages;
};

TEST_P(CrossListening, EveryReportReachesBothPagesWithoutAGameLockHeld) {
    const ReportKind& kind = GetParam();
    // Both games report at once, each on a thread of its own.
    std::vector<std::thread> senders;
    for (CGameObject* game : games)
        senders.emplace_back([&kind, game] { kind.send(*game); });
    for (std::thread& s : senders)
        s.join();

    // Each page hears the report of both games.
    for (auto& page : pages) {
        for (int report = 0; report < 2; ++report) {
            std::optional<GameCall> call = kind.type < 0 ? page->next(20000) : page->nextEvent(20000);
            ASSERT_TRUE(call) << "report " << report;
            if (kind.type < 0) {
                EXPECT_FALSE(call->isEvent());
            } else {
                EXPECT_EQ(call->type, kind.type);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrossListening, ::testing::ValuesIn(reportKinds()),
                         [](const ::testing::TestParamInfo<ReportKind>& row) { return std::string(row.param.name); });

// A page that goes while a report to it is under way on another thread:
// its removal returns only after the call has ended, and no game calls it
// after that; a page that removes itself from inside its own call does not
// wait for itself.
class HeldListener final : public IGameListener {
public:
    explicit HeldListener(CGameObject& game) : m_game(game) {}
    void OnProgress(uint64_t, uint64_t) override {}
    void OnEvent(int, int, std::string) override {
        ++calls;
        if (removed)
            ++strays;
        if (holdUntilRemoving.exchange(false)) {
            // The removal must not end while this call runs.
            ASSERT_TRUE(kivotest::waitUntil([this] { return removing.load(); }));
            removedWhileInside = kivotest::waitUntil([this] { return removed.load(); }, 300);
        }
        if (removeSelf)
            m_game.RemoveListener(this);
    }

    std::atomic<bool> holdUntilRemoving{false}, removeSelf{false}, removing{false}, removed{false};
    std::atomic<bool> removedWhileInside{false};
    std::atomic<int> calls{0}, strays{0};

private:
    CGameObject& m_game;
};

TEST(ListenerRemoval, WaitsForACallUnderWayOnAnotherThreadAndNotForItsOwn) {
    CGameObject game;
    game.ID = 82;
    kivotest::TestListener steady;  // so that no event waits for a listener
    game.AddListener(&steady);
    HeldListener page(game);
    game.AddListener(&page);
    page.holdUntilRemoving = true;
    std::thread worker([&] { game.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_OK, ""); });
    ASSERT_TRUE(kivotest::waitUntil([&] { return page.calls == 1; }));
    page.removing = true;
    game.RemoveListener(&page);
    page.removed = true;
    worker.join();
    EXPECT_FALSE(page.removedWhileInside) << "the removal returned while the call ran";
    game.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_OK, "");
    game.NotifyProgress("", 1, 2);
    EXPECT_EQ(page.calls, 1);
    EXPECT_EQ(page.strays, 0);

    // Removing itself from inside its call, on the dispatching thread.
    page.removed = false;
    page.removeSelf = true;
    game.AddListener(&page);
    game.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_OK, "");
    EXPECT_EQ(page.calls, 2);
    std::lock_guard<RankedMutex> hold(game.lock);
    EXPECT_EQ(game.listeners, std::vector<IGameListener*>{&steady});
}

}  // namespace
