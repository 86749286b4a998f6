/*
 * Checks a CGameObject from its first values to its destruction: what a new object holds, what the
 * copy for the map takes over, and how values, listeners and worker threads behave when several
 * threads use one game. Field tables drive the tests for new and copied objects, so a new field
 * needs only a row. Listener tests send progress and events through the game and look at what
 * arrived, while the worker tests stretch or shrink the waits through a global time scale. The
 * last part feeds launcher records to the game's updater and compares versions, status and events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gamefixtures.h"
#include "libcommon/gameobject.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "sandbox.h"
#include "testlistener.h"
#include "gamestateprobe.h"

namespace {

using kivotest::GameCall;
using kivotest::logText;
using kivotest::TestListener;

// Waits (real time) until the log holds the text.
bool waitForLog(const std::string& text) {
    // A thousand tries 10 ms apart give up after some ten seconds, so a line that never comes
    // makes the test fail instead of hang.
    for (int i = 0; i < 1000; ++i) {
        if (logText().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class GameObject : public kivotest::SandboxTest {
protected:
    // The scale is shared by the whole process, so it is reset on both sides of a test; a leftover
    // 1000 would stretch the waits of whatever runs next.
    void SetUp() override { kos::setTimeScale(1.0); }
    void TearDown() override { kos::setTimeScale(1.0); }
};

// ---- fields and copies

// A field of the game or of one of its collaborators, by the way to reach it.
#define FIELD(path) \
    [](CGameObject & g) -> auto& { return g.path; }
// A field a collaborator keeps to itself, through the tests' probe.
#define PROBE(name) \
    [](CGameObject & g) -> auto& { return GameStateProbe::name(g); }

// One row per text field, used both for the values of a new object and for what a copy keeps.
struct TextField {
    const char* name;
    // The lambdas made by FIELD and PROBE capture nothing, so they convert to this plain function
    // pointer. They return a reference, which lets a test set the field as well as read it.
    GameText& (*field)(CGameObject&);
    const wchar_t* fresh;  // value in a new object
    bool copied;           // carried into the map's copy
};

// A field that is not copied comes out empty in the copy, which is not the same as fresh:
// runTemplate starts with text in a new object but is blank in a copy.
const TextField kTextFields[] = {
    {"RegularExpression", FIELD(RegularExpression), L"http://[^\\s]*.zip", true},
    {"Name", FIELD(Name), L"", true},
    {"localVersion", FIELD(localVersion), L"", true},
    {"serverVersion", FIELD(serverVersion), L"", true},
    {"serverListPath", PROBE(serverListPath), L"", false},
    {"RegKey", FIELD(RegKey), L"", true},
    {"ClientExeName", FIELD(ClientExeName), L"", true},
    {"LauncherExeName", FIELD(LauncherExeName), L"", true},
    {"UninstallExeName", FIELD(UninstallExeName), L"", true},
    {"clientPath", FIELD(clientPath), L"", true},
    {"launcherPath", FIELD(launcherPath), L"", true},
    {"uninstallerPath", FIELD(uninstallerPath), L"", true},
    {"Parameter", FIELD(Parameter), L"", true},
    {"ServerList", FIELD(ServerList), L"", true},
    {"InstallDir", FIELD(InstallDir), L"", true},
    {"installRoot", FIELD(installRoot), L"", true},
    {"ConfigDir", FIELD(ConfigDir), L"LauncherCfg", true},
    {"Cfg", FIELD(Cfg), L"NewLauncherCfg.xml", true},
    {"UDir", FIELD(UDir), L"uVek", true},
    {"UClientExeName", FIELD(UClientExeName), L"Vekhero.exe", true},
    {"launcherWindowClass", PROBE(launcherWindowClass), L"", true},
    {"launcherWindowTitle", PROBE(launcherWindowTitle), L"", false},
    {"MainWebUrl", FIELD(MainWebUrl), L"", true},
    {"GameFileName", FIELD(GameFileName), L"", true},
    {"SetupFileUrl", FIELD(SetupFileUrl), L"", true},
    {"SetupFileUrl2", FIELD(SetupFileUrl2), L"", true},
    {"SetupFileUrl3", FIELD(SetupFileUrl3), L"", true},
    {"SetupIndex", FIELD(SetupIndex), L"00", true},
    {"DownloadWebPage", FIELD(DownloadWebPage), L"", true},
    {"GameForumUrl", FIELD(GameForumUrl), L"", true},
    {"NewUpdateUrl", FIELD(NewUpdateUrl), L"", true},
    {"installPath", PROBE(installPath), L"", true},
    {"downloadFolder", PROBE(downloadFolder), L"", false},
    {"packagePath", PROBE(packagePath), L"", true},
    {"chosenPath", FIELD(chosenPath), L"", true},
    {"runToken", PROBE(runToken), L"", true},
    {"runServerIndex", PROBE(runServerIndex), L"", true},
    {"runServerGuid", PROBE(runServerGuid), L"", true},
    {"runLoginMode", PROBE(runLoginMode), L"30", true},
    {"runTemplate", PROBE(runTemplate), L"HOST=%s PARAM1=%s SERVER=%s", false},
    {"runPort", PROBE(runPort), L"", true},
    {"runNetbar", PROBE(runNetbar), L"", true},
};

// Needs no column for a fresh value, since these texts all start empty.
struct NarrowField {
    const char* name;
    GameTextA& (*field)(CGameObject&);
    bool copied;
};

const NarrowField kNarrowFields[] = {
    {"updateBaseUrl", PROBE(updateBaseUrl), false},
    {"updateBaseUrlSecure", PROBE(updateBaseUrlSecure), false},
    {"versionFileUrl", PROBE(versionFileUrl), true},
    {"versionFileUrlSecure", PROBE(versionFileUrlSecure), true},
    {"localClientVersion", PROBE(localClientVersion), false},
    {"serverClientVersion", PROBE(serverClientVersion), false},
};

struct FlagField {
    const char* name;
    // An atomic cannot be copied, so the accessor has to hand out a reference to the flag itself.
    std::atomic<bool>& (*field)(CGameObject&);
    bool fresh;
    bool copied;
};

// NeedCheckUpdate is the only flag that starts as true; the two that are not copied start as
// false.
const FlagField kFlagFields[] = {
    {"serverListDownloaded", PROBE(serverListDownloaded), false, false},
    {"NeedCheckUpdate", FIELD(NeedCheckUpdate), true, true},
    {"SupportServerSelect", FIELD(SupportServerSelect), false, true},
    {"NeedMarkNew", FIELD(NeedMarkNew), false, true},
    {"NeedMarkHot", FIELD(NeedMarkHot), false, true},
    {"isUninstalling", FIELD(isUninstalling), false, true},
    {"isRunning", FIELD(isRunning), false, true},
    {"isUpdating", FIELD(isUpdating), false, true},
    {"isInstalling", FIELD(isInstalling), false, true},
    {"isDownloading", FIELD(isDownloading), false, true},
    {"IsOnline", FIELD(IsOnline), false, true},
    {"Is64Bit", FIELD(Is64Bit), false, true},
    {"isInitFinished", FIELD(isInitFinished), false, true},
    {"hasVersionInfo", FIELD(hasVersionInfo), false, true},
    {"versionObtained", FIELD(versionObtained), false, true},
    {"stopRequested", FIELD(stopRequested), false, true},
    {"spareFlag", FIELD(spareFlag), false, true},
    {"isOldLauncher", PROBE(isOldLauncher), false, false},
};

TEST_F(GameObject, NewObjectHasTheCatalogueDefaults) {
    CGameObject game;
    EXPECT_EQ(game.ID, -1);
    EXPECT_EQ(game.status, STATUS_NO_INSTALL);
    EXPECT_EQ(game.clientMode, 0);
    EXPECT_EQ(GameStateProbe::downloadAttempt(game), 0);
    EXPECT_EQ(game.notifyWindow, 0u);
    EXPECT_EQ(GameStateProbe::launcherWindow(game), 0u);
    for (const auto& f : kTextFields)
        EXPECT_EQ(f.field(game).get(), f.fresh) << f.name;
    for (const auto& f : kNarrowFields)
        EXPECT_EQ(f.field(game).get(), "") << f.name;
    for (const auto& f : kFlagFields)
        EXPECT_EQ(f.field(game).load(), f.fresh) << f.name;
}

TEST_F(GameObject, MapCopyCarriesStateAndStartsTheRestAfresh) {
    CGameObject original;
    original.ID = 82;
    original.status = STATUS_VERSION_NEED_UPDATE;
    original.clientMode = 1;
    GameStateProbe::downloadAttempt(original) = 4;
    original.notifyWindow = 17;
    GameStateProbe::launcherWindow(original) = 18;
    // Each field gets a text with its own name in it, so a copy that mixed up two fields would
    // fail on both.
    for (const auto& f : kTextFields)
        f.field(original).set(L"set " + kos::utf8ToWide(f.name));
    for (const auto& f : kNarrowFields)
        f.field(original).set(std::string("set ") + f.name);
    // Flags are turned away from their starting value; otherwise a flag that was not copied would
    // look the same as one that was.
    for (const auto& f : kFlagFields)
        f.field(original) = !f.fresh;
    TestListener listener;
    original.AddListener(&listener);

    CGameObject copy(original);
    EXPECT_EQ(copy.ID, 82);
    EXPECT_EQ(copy.status, STATUS_VERSION_NEED_UPDATE);
    EXPECT_EQ(GameStateProbe::downloadAttempt(copy), 4);
    // The original had mode 1 and the windows 17 and 18. These belong to one object and go back to
    // zero in the copy, unlike the download attempt above.
    EXPECT_EQ(copy.clientMode, 0);
    EXPECT_EQ(copy.notifyWindow, 0u);
    EXPECT_EQ(GameStateProbe::launcherWindow(copy), 0u);
    // Without the copied mark an empty text is expected here, not the row's fresh value.
    for (const auto& f : kTextFields)
        EXPECT_EQ(f.field(copy).get(), f.copied ? L"set " + kos::utf8ToWide(f.name) : std::wstring()) << f.name;
    for (const auto& f : kNarrowFields)
        EXPECT_EQ(f.field(copy).get(), f.copied ? std::string("set ") + f.name : std::string()) << f.name;
    for (const auto& f : kFlagFields)
        EXPECT_EQ(f.field(copy).load(), f.copied ? !f.fresh : false) << f.name;

    // The copy has its own, empty listener list.
    copy.stopRequested = false;
    // The stop flag came over as true and has just been cleared, so that no stop request stands
    // while the copy waits for a listener. The small scale keeps that wait short.
    kos::setTimeScale(0.001);
    copy.DispatchEvent(EVENT_TYPE_STATUS_INITIALIZE, KIVO_ERROR_OK, "");
    EXPECT_EQ(listener.calls(), 0);
    // The listener was declared after the original and is destroyed before it, so it is taken out
    // of the list while both still exist.
    original.RemoveListener(&listener);
}

// The page thread reads a game's values through the interface while the
// game's worker threads set them: every read is a whole value that was set,
// never a torn or half-replaced one.
TEST_F(GameObject, InterfaceReadsWholeValuesWhileAnotherThreadSets) {
    CGameObject game;
    IGameHandler& handler = game;
    // The two values differ greatly in length, 302 characters against 11, so replacing one with
    // the other while it is being read would give a mixture that equals neither.
    const std::wstring urls[] = {std::wstring(300, L'a') + L"英雄", L"http://home"};
    const std::wstring paths[] = {L"/games", std::wstring(500, L'p')};
    const int statuses[] = {STATUS_OFFLINE, STATUS_NO_INSTALL};
    // Set before the threads start, because the empty text of a new object is neither of the two
    // values and would be counted as wrong.
    handler.SetMainWebUrl(urls[0]);
    handler.SetInstallPath(paths[0]);
    handler.SetStatus(statuses[0]);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            handler.SetMainWebUrl(urls[i % 2]);
            handler.SetInstallPath(paths[i % 2]);
            handler.SetStatus(statuses[i % 2]);
            handler.SetSupportServerSelect(i % 2 == 1);
        }
        done = true;
    });
    int wrong = 0;
    int reads = 0;
    // The second condition forces at least one read even if the writer is done before the loop
    // begins.
    while (!done || reads == 0) {
        // Each value is fetched once and then compared twice. Fetching it again for the second
        // comparison could catch the other value and report a false error.
        const std::wstring url = handler.GetMainWebUrl();
        const std::wstring path = game.Installer().GetInstallPath();
        const int status = handler.GetStatus();
        // Each bracket adds 1 when its value matches neither candidate, so one round can add up to
        // 3.
        wrong += (url != urls[0] && url != urls[1]) + (path != paths[0] && path != paths[1]) +
                 (status != statuses[0] && status != statuses[1]);
        ++reads;
    }
    writer.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";

    // The last values set are the ones read afterwards.
    EXPECT_EQ(handler.GetMainWebUrl(), urls[1]);
    // The writer's last round is 19999, an odd number, so index 1 and a true flag are what must
    // remain.
    EXPECT_EQ(game.Installer().GetInstallPath(), paths[1]);
    EXPECT_EQ(handler.GetStatus(), statuses[1]);
    EXPECT_TRUE(handler.IsSupportServerSelect());
}

// ---- listeners and fan-outs

// Records into a shared journal which listener was called, to show order.
class OrderListener final : public IGameListener {
public:
    OrderListener(std::vector<int>& journal, int name) : m_journal(journal), m_name(name) {}
    void OnProgress(uint64_t, uint64_t) override { m_journal.push_back(m_name); }
    void OnEvent(int, int, std::string) override { m_journal.push_back(m_name); }

private:
    // A reference, so that several listeners write into one list and their order can be read from
    // it. Nothing locks it.
    std::vector<int>& m_journal;
    int m_name;
};

TEST_F(GameObject, ListenersRegisterOnceAndLeaveForGood) {
    CGameObject game;
    std::vector<int> journal;
    OrderListener a(journal, 1), b(journal, 2), c(journal, 3);
    game.AddListener(&a);
    game.AddListener(&b);
    // A repeated registration is ignored and the first place is kept: the result is 1, 2, 3 and
    // not 1, 2, 1, 3.
    game.AddListener(&a);
    game.AddListener(&c);
    game.NotifyProgress("", 1, 2);
    EXPECT_EQ(journal, (std::vector<int>{1, 2, 3}));

    journal.clear();
    game.RemoveListener(&b);
    // Removing a listener twice, or one that was never added, must leave the others in place.
    game.RemoveListener(&b);
    OrderListener stranger(journal, 9);
    game.RemoveListener(&stranger);
    // Progress was sent above and an event goes out here, which shows that both use the same list
    // in the same order.
    game.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_OK, "");
    EXPECT_EQ(journal, (std::vector<int>{1, 3}));
}

TEST_F(GameObject, TaggedProgressPassesOnlyWhileDownloading) {
    struct Case {
        const char* tag;
        bool downloading;
        bool reaches;
    };
    // An empty tag passes in either state; a tag, whether a path or a plain word, needs
    // isDownloading. OnProgress has no parameter for the tag, so it serves only to filter.
    const Case cases[] = {
        {"", false, true},
        {"", true, true},
        {"/games/cache/Vek.zip", false, false},
        {"/games/cache/Vek.zip", true, true},
        {"UrlDownloadToFile", false, false},
    };
    for (const Case& c : cases) {
        CGameObject game;
        TestListener first, second;
        game.AddListener(&first);
        game.AddListener(&second);
        game.isDownloading = c.downloading;
        game.NotifyProgress(c.tag, 7, 9);
        // With two listeners the filter has to let the call through to both or to neither.
        for (TestListener* l : {&first, &second}) {
            std::vector<GameCall> calls = l->drain();
            ASSERT_EQ(calls.size(), c.reaches ? 1u : 0u) << c.tag << " " << c.downloading;
            if (c.reaches) {
                EXPECT_FALSE(calls[0].isEvent());
                EXPECT_EQ(calls[0].done, 7u);
                EXPECT_EQ(calls[0].total, 9u);
            }
        }
    }
}

TEST_F(GameObject, EventRaisedBeforeAnyListenerArrivesWhenOneRegisters) {
    CGameObject game;
    game.ID = 7;
    // DispatchEvent holds its caller while nobody is registered, so it needs a thread of its own
    // here.
    std::thread dispatcher(
        [&] { game.DispatchEvent(EVENT_TYPE_UPDATE_BUTTON_CLICKED, KIVO_ERROR_UPDATE_FAILED, "late"); });
    // Adding the listener before this line is logged could let the event find it at once, and the
    // wait would go untested.
    ASSERT_TRUE(waitForLog("[7]DispatchEvent:ListnersCount. 0"));
    TestListener listener;
    game.AddListener(&listener);
    std::optional<GameCall> call = listener.nextEvent();
    // Joined before the log is searched for the end of the wait, so that the dispatch has finished
    // writing.
    dispatcher.join();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->type, EVENT_TYPE_UPDATE_BUTTON_CLICKED);
    EXPECT_EQ(call->code, KIVO_ERROR_UPDATE_FAILED);
    EXPECT_EQ(call->info, "late");
    EXPECT_NE(logText().find("[7]DispatchEvent:Wait end. 1"), std::string::npos);
}

TEST_F(GameObject, EventWithoutListenerIsDroppedAfterTheWait) {
    // Nobody registers during this wait, so it runs its full length; the scale cuts that to a
    // thousandth.
    kos::setTimeScale(0.001);
    CGameObject game;
    game.ID = 8;
    game.DispatchEvent(EVENT_TYPE_STATUS_INITIALIZE, KIVO_ERROR_OK, "");
    TestListener listener;
    game.AddListener(&listener);
    // The listener came after the wait had ended and gets nothing: an event is not stored for
    // later listeners.
    EXPECT_FALSE(listener.next(50));
    const std::string log = logText();
    EXPECT_NE(log.find("[8]DispatchEvent:ListnersCount. 0"), std::string::npos);
    EXPECT_NE(log.find("[8]DispatchEvent:Wait end. 0"), std::string::npos);
}

// With waits of hours, only the stop request can end them in time.

TEST_F(GameObject, StopRequestEndsTheWaitsOfWorkers) {
    kos::setTimeScale(1000);
    CGameObject game;
    game.ID = 9;
    // The first worker waits for a listener and the second simply sleeps. The two kinds of wait
    // have to react to the same stop request.
    ASSERT_TRUE(game.StartWorker([&game] { game.DispatchEvent(EVENT_TYPE_STATUS_INITIALIZE, KIVO_ERROR_OK, ""); }));
    ASSERT_TRUE(game.StartWorker([&game] { game.SleepUnlessStopped(3600 * 1000); }));
    ASSERT_TRUE(waitForLog("[9]DispatchEvent:ListnersCount. 0"));
    EXPECT_EQ(game.RunningWorkers(), 2);
    // The request has to come before the join, which would otherwise sit through the stretched
    // waits.
    game.RequestStop();
    game.JoinWorkers();
    EXPECT_EQ(game.RunningWorkers(), 0);
    EXPECT_NE(logText().find("[9]DispatchEvent:Wait end. 0"), std::string::npos);
}

TEST_F(GameObject, DestroyingAGameWaitsForItsWorkersWithoutCallingListeners) {
    kos::setTimeScale(1000);
    // Static, so the worker's lambda reaches it without capturing it. It is reset in the next
    // statement because a static keeps its value when the test is repeated in one process.
    static std::atomic<bool> workerEnded;
    workerEnded = false;
    // Declared outside the block so that it outlives the game that points to it.
    TestListener listener;
    {
        CGameObject game;
        game.AddListener(&listener);
        ASSERT_TRUE(game.StartWorker([&game] {
            game.SleepUnlessStopped(3600 * 1000);
            // Runs after the destructor has woken the worker. If the listener were still in the
            // list, it would be called here and the count below would not be 0.
            game.DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_OK, "");
            workerEnded = true;
        }));
    }
    // Checked without any waiting: the flag is certain to be set only if the destructor joined the
    // worker.
    EXPECT_TRUE(workerEnded);
    EXPECT_EQ(listener.calls(), 0);
}

// A listener that, on its first call, holds the worker in the call until
// the game's stop is requested (or a second has passed) and notes whether
// the stop came while it ran.
class StopWatchingListener final : public IGameListener {
public:
    // Takes a reference to the pointer, because the listener is created before the game it
    // watches; the test fills the pointer in before the first event.
    explicit StopWatchingListener(const CGameObject*& game) : m_game(game) {}
    void OnProgress(uint64_t, uint64_t) override {}
    void OnEvent(int, int, std::string) override {
        // exchange() returns the old value, so only the first call goes on to the wait and later
        // ones return at once.
        if (entered.exchange(true))
            return;
        // A hundred steps of 10 ms make the second after which the worker is let go without a
        // stop.
        for (int i = 0; i < 100 && !m_game->stopRequested; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stopSeenInCall = m_game->stopRequested.load();
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> stopSeenInCall{false};

private:
    const CGameObject*& m_game;
};

TEST_F(GameObject, DestroyingAGameClearsItsListenersBeforeItWakesTheWorkers) {
    // A worker is inside a listener when the game goes. The workers' stop
    // may come only once no listener can be reached any more: the
    // destructor first waits for the call to end and drops the listeners.
    const CGameObject* watched = nullptr;
    StopWatchingListener listener(watched);
    auto game = std::make_unique<CGameObject>();
    watched = game.get();
    game->AddListener(&listener);
    // The worker uses a plain pointer because reset() empties the unique_ptr before it runs the
    // destructor; reading the unique_ptr during that time would give null.
    CGameObject* g = game.get();
    ASSERT_TRUE(game->StartWorker([g] {
        g->DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_OK, "");
        g->SleepUnlessStopped(3600 * 1000);
        g->DispatchEvent(EVENT_TYPE_RUN_BUTTON_CLICKED, KIVO_ERROR_OK, "");
    }));
    // The game may go only once the worker is inside the listener, or the test would prove
    // nothing. The loop gives that about five seconds.
    for (int i = 0; i < 1000 && !listener.entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(listener.entered);
    // Destroys the game while the worker is still held in OnEvent. A destructor that asked for the
    // stop first would be noticed by the listener during its second of waiting.
    game.reset();
    EXPECT_FALSE(listener.stopSeenInCall);
}

TEST_F(GameObject, ListenersComeAndGoWhileEventsFanOutFromSeveralThreads) {
    kos::setTimeScale(0.001);
    CGameObject game;
    game.ID = 11;
    game.isDownloading = true;

    // Counts calls that arrive while it is not registered.
    class GuardListener final : public IGameListener {
    public:
        // Written by the thread that adds and removes, read by the sending threads, hence atomic.
        std::atomic<bool> registered{false};
        std::atomic<int> strays{0};
        void OnProgress(uint64_t, uint64_t) override { check(); }
        void OnEvent(int, int, std::string) override { check(); }

    private:
        void check() {
            if (!registered)
                ++strays;
        }
    };

    TestListener steady;  // present throughout: every event must reach it
    game.AddListener(&steady);
    constexpr int kThreads = 4, kEvents = 200;
    std::atomic<bool> done{false};
    std::vector<std::unique_ptr<GuardListener>> guards;
    for (int i = 0; i < 3; ++i)
        guards.push_back(std::make_unique<GuardListener>());

    std::thread churn([&] {
        while (!done) {
            for (auto& g : guards) {
                // Set before adding and cleared only after removing, since a call may rightly
                // arrive while either is under way. A stray is thus a call that comes after
                // RemoveListener has returned, so removal has to wait for calls still running.
                g->registered = true;
                game.AddListener(g.get());
            }
            for (auto& g : guards) {
                game.RemoveListener(g.get());
                g->registered = false;
            }
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEvents; ++i) {
                game.DispatchEvent(EVENT_TYPE_DOWNLOAD_FINISHED, t, std::to_string(i));
                // Odd rounds carry a tag, which passes because isDownloading was set above; no
                // progress may be lost in either form.
                game.NotifyProgress(i % 2 ? "tag" : "", i, kEvents);
            }
        });
    for (auto& s : senders)
        s.join();
    // Set only when the senders have ended, so listeners are added and removed the whole time
    // events go out.
    done = true;
    churn.join();

    int events = 0, progress = 0;
    // The conditional picks one of the two counters and the increment applies to that one.
    for (const GameCall& call : steady.drain())
        (call.isEvent() ? events : progress)++;
    // Four threads with 200 rounds each give 800 events and as many progress calls.
    EXPECT_EQ(events, kThreads * kEvents);
    EXPECT_EQ(progress, kThreads * kEvents);
    for (auto& g : guards)
        EXPECT_EQ(g->strays, 0);
}

// ---- the launcher's reports

TEST_F(GameObject, VersionReportSetsVersionsAndStatusWithoutAnEvent) {
    struct Case {
        const char* name;
        const wchar_t* previousServer;
        const char* installed;
        const char* newest;
        const wchar_t* local;
        const wchar_t* server;
        int status;
    };
    // An update is needed when both versions are known, the newest is not "0" and the texts
    // differ. With 1.0.7 known before, a report of 1.0.5 and an empty newest keeps 1.0.7 and so
    // asks for an update. The byte-order mark is a literal of its own because the "1" after it
    // would be read as part of the hex escape.
    const Case cases[] = {
        {"newer version known", L"", "1.0.5", "1.0.6", L"1.0.5", L"1.0.6", STATUS_VERSION_NEED_UPDATE},
        {"newest 0 means nothing to compare", L"", "1.0.5", "0", L"1.0.5", L"0", STATUS_VERSION_BE_LATEST},
        {"equal texts", L"", "1.0.6", "1.0.6", L"1.0.6", L"1.0.6", STATUS_VERSION_BE_LATEST},
        {"empty newest keeps the previous one", L"1.0.7", "1.0.5", "", L"1.0.5", L"1.0.7", STATUS_VERSION_NEED_UPDATE},
        {"compared as texts, case and all", L"", "1.0.A", "1.0.a", L"1.0.A", L"1.0.a", STATUS_VERSION_NEED_UPDATE},
        {"empty installed version is taken", L"", "", "1.0.6", L"", L"1.0.6", STATUS_VERSION_BE_LATEST},
        {"all empty", L"", "", "", L"", L"", STATUS_VERSION_BE_LATEST},
        {"byte-order mark dropped", L"",
         "\xEF\xBB\xBF"
         "1.0.6",
         "1.0.6", L"1.0.6", L"1.0.6", STATUS_VERSION_BE_LATEST},
    };
    for (const Case& c : cases) {
        CGameObject game;
        TestListener listener;
        game.AddListener(&listener);
        // A stale version that no case expects, so each report must replace it, even with an empty
        // text.
        game.localVersion.set(L"9.9.9");
        game.serverVersion.set(c.previousServer);
        // The record names id 82 while this game still has its initial -1; the report is taken all
        // the same.
        game.Updater().ProcessVersionInfo(kivotest::versionRecord(82, c.installed, c.newest));
        EXPECT_EQ(game.GetLocalVersion(), c.local) << c.name;
        EXPECT_EQ(game.GetServerVersion(), c.server) << c.name;
        EXPECT_EQ(game.GetStatus(), c.status) << c.name;
        EXPECT_TRUE(game.IsInitFinished() && game.HasVersionInfo() && game.versionObtained) << c.name;
        EXPECT_EQ(listener.calls(), 0) << c.name;
    }
}

TEST_F(GameObject, VersionReportTakesTheLauncherWindowNames) {
    CGameObject game;
    game.ID = 82;
    // The record carries narrow text, so the title travels in the system's ANSI code page and is
    // expected back as the same wide text.
    const std::string title = kos::wideToAnsi(L"Vek英雄");
    game.Updater().ProcessVersionInfo(kivotest::versionRecord(82, "1.0.5", "1.0.5", "VekLauncher", title));
    EXPECT_EQ(GameStateProbe::launcherWindowClass(game).get(), L"VekLauncher");
    EXPECT_EQ(GameStateProbe::launcherWindowTitle(game).get(), L"Vek英雄");

    // Empty names leave the known ones.
    game.Updater().ProcessVersionInfo(kivotest::versionRecord(82, "1.0.5", "1.0.5", "", ""));
    EXPECT_EQ(GameStateProbe::launcherWindowClass(game).get(), L"VekLauncher");
    EXPECT_EQ(GameStateProbe::launcherWindowTitle(game).get(), L"Vek英雄");
    // The log shows the status as a number, 2 here with both versions at 1.0.5.
    EXPECT_NE(logText().find("[ProcessVersionInfo]Update the game version: ID:82, local version:1.0.5, "
                             "server version:1.0.5, status:2."),
              std::string::npos);
}

TEST_F(GameObject, RecordTextsEndAtTheirFieldWithoutAZero) {
    CGameObject game;
    // The 300 digits are meant to fill the field to its last byte and leave no room for a closing
    // zero. Reading has to stop at the field's size and not run on until a zero turns up.
    LauncherVersionInfo record = kivotest::versionRecord(82, std::string(300, '7'), "8.8");
    game.Updater().ProcessVersionInfo(record);
    EXPECT_EQ(game.GetLocalVersion(), std::wstring(LAUNCHER_TEXT_SIZE, L'7'));
    // The neighbouring version is still read correctly beside the full field.
    EXPECT_EQ(game.GetServerVersion(), L"8.8");
}

TEST_F(GameObject, UpdateResultSetsVersionsAndReportsEventThree) {
    struct Case {
        const char* name;
        int result;
        bool running;
        const char* installed;
        const char* newest;
        int status;
        bool event;
        int code;
    };
    // The result decides only the event's code; the status comes from comparing the versions.
    // Unlike the version report, "0" has no special meaning here, so 1.0.5 against "0" needs an
    // update. Empty texts leave 1.0.4 and 1.0.5 from the setup below, which differ as well.
    const Case cases[] = {
        {"success", 1, false, "1.0.6", "1.0.6", STATUS_VERSION_BE_LATEST, true, KIVO_ERROR_OK},
        {"any non-zero result is success", -3, false, "1.0.6", "1.0.6", STATUS_VERSION_BE_LATEST, true, KIVO_ERROR_OK},
        {"failure", 0, false, "1.0.5", "1.0.6", STATUS_VERSION_NEED_UPDATE, true, KIVO_ERROR_UPDATE_FAILED},
        {"newest 0 compares like any text", 1, false, "1.0.5", "0", STATUS_VERSION_NEED_UPDATE, true, KIVO_ERROR_OK},
        {"empty texts keep the known versions", 1, false, "", "", STATUS_VERSION_NEED_UPDATE, true, KIVO_ERROR_OK},
        {"running game: no event", 1, true, "1.0.6", "1.0.6", STATUS_VERSION_BE_LATEST, false, 0},
    };
    for (const Case& c : cases) {
        CGameObject game;
        game.ID = 10011;
        game.localVersion.set(L"1.0.4");
        game.serverVersion.set(L"1.0.5");
        // Set so that the check below can see it cleared, which has to happen on success, on
        // failure and for a running game.
        game.isUpdating = true;
        game.isRunning = c.running;
        TestListener listener;
        game.AddListener(&listener);
        game.Updater().ProcessUpdateResult(kivotest::updateRecord(10011, c.result, "更新完成", c.installed, c.newest));
        EXPECT_EQ(game.GetStatus(), c.status) << c.name;
        EXPECT_FALSE(game.IsUpdating()) << c.name;
        std::vector<GameCall> calls = listener.drain();
        // A running game still gets its new status and leaves the updating state; only the event
        // is held back.
        ASSERT_EQ(calls.size(), c.event ? 1u : 0u) << c.name;
        if (c.event) {
            EXPECT_EQ(calls[0].type, EVENT_TYPE_UPDATE_BUTTON_CLICKED) << c.name;
            EXPECT_EQ(calls[0].code, c.code) << c.name;
            EXPECT_EQ(calls[0].info, "更新完成") << c.name;
        }
    }
}

}  // namespace
