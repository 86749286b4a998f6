/*
 * Runs game updates, pauses, resumed downloads and hand-picked game folders against fake programs
 * and windows, and checks the events, status, stored paths and logs that result. A test prepares a
 * sandboxed game, calls a start such as StartUpdate or SetGamePath, takes the outcome from the
 * listener's event queue, and then joins the game's workers before it reads shared state. The fake
 * launcher is a real child process: it leaves a record file when it runs, logs the messages its
 * window gets, and reports back through a window the test serves. The fixtures build on each
 * other, so a status set in one SetUp decides which path Pause and Resume take in the tests below
 * it. The last fixture replaces the single game with a manager holding two, to check that results
 * reach the right one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "busfixtures.h"
#include "gameplay.h"
#include "protocol/launcherrecords.h"
#include "sampleplatform.h"
#include "gamestateprobe.h"
#include "libcommon/globalservice.h"
#include "libcommon/procutil.h"
#include "oslayer/job.h"
#include "waituntil.h"

namespace {

using gameplay::GamePlayTest;
using gameplay::Settings;
using gameplay::W;
using kivotest::FakeRecord;
using kivotest::logText;
using kivotest::readFakeRecord;
using kivotest::ServedWindow;

// The same class and title go to the game's search and to the fake launcher's window settings. If
// the two sides differed, the game would not find the window the launcher opens.
const char kLauncherClass[] = "KIVO_LAUNCHER_TEST";
const char kLauncherTitle[] = "Vek Launcher";
const char kLobbyClass[] = "KivoTestLobby";
const char kLobbyTitle[] = "KivoNetPlatform";

// The base for tests with a launcher. It leaves the game in need of an update and looking for the
// test's launcher window; the single tests overwrite these fields where they need another case.
class LauncherTest : public GamePlayTest {
protected:
    void SetUp() override {
        GamePlayTest::SetUp();
        // This status is what sends Pause and Resume to the launcher: with STATUS_NO_INSTALL they
        // deal with a download instead, and with an up-to-date game they do nothing.
        game->status = STATUS_VERSION_NEED_UPDATE;
        GameStateProbe::launcherWindowClass(*game).set(W(kLauncherClass));
        GameStateProbe::launcherWindowTitle(*game).set(W(kLauncherTitle));
    }

    // The lobby's main window: hands the launcher's update result to the
    // game, as the main window does.
    std::unique_ptr<ServedWindow> openLobbyWindow() {
        // The handler uses the fixture's game, so the window has to be closed before the fixture
        // goes; callers hold it in a local of the test body, which ends first.
        return std::make_unique<ServedWindow>(W(kLobbyClass), W(kLobbyTitle), [this](const kos::BusMessage& m) {
            LauncherUpdateResult record;
            // Two conditions guard the record: the message must be copy data tagged 9033, and its
            // bytes must parse. Other messages are still answered with 1 but leave the game
            // untouched.
            if (m.message == kos::kMsgCopyData && m.dwData == 9033 &&
                ReadLauncherRecord(m.data.data(), m.data.size(), record))
                game->Updater().ProcessUpdateResult(record);
            return int64_t{1};
        });
    }

    // A launcher that opens its window and, asked to update, reports.
    Settings launcherSettings(Settings extra = {}) {
        // These defaults make the launcher open the window the game searches for and report to the
        // lobby window by class and title.
        Settings s = {{"RECORD", sandbox.path("launcher.rec")},
                      {"WINDOW_CLASS", kLauncherClass},
                      {"WINDOW_TITLE", kLauncherTitle},
                      {"WINDOW_LOG", sandbox.path("launcher.msgs")},
                      {"REPORT_CLASS", kLobbyClass},
                      {"REPORT_TITLE", kLobbyTitle}};
        // Extras win over defaults of the same key. For example {"RECORD", "x"} replaces the path
        // of launcher.rec, while a new key such as SLEEP_MS is simply added.
        for (auto& [k, v] : extra)
            s[k] = v;
        return s;
    }
    // If the launcher never ran there is no file, and the record comes back with loaded false; the
    // refusal tests rely on that.
    FakeRecord launcherRecord() { return readFakeRecord(sandbox.path("launcher.rec")); }
    // The log holds one line for each message, such as "10028 0 0", so comparing the whole text
    // checks kind, order and number of messages at once.
    std::string launcherMessages() {
        std::string text;
        kos::readWholeFile(sandbox.path("launcher.msgs"), text);
        return text;
    }
};

// ---- update through the launcher

struct UpdateResultCase {
    // The first four fields are the case's name and what the launcher is told to report; code and
    // status are what the game must make of it.
    const char* name;
    int result;
    const char* local;
    const char* server;
    int code;
    int status;
};

// GoogleTest finds this overload through the argument's type and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const UpdateResultCase& c, std::ostream* os) { *os << c.name; }

// A result of 1 with versions 1.0.6 and 1.0.6 must end as the latest version. A result of 0 with
// 1.0.5 against 1.0.6 must be a failure that leaves the update still needed.
const UpdateResultCase kUpdateResults[] = {
    {"Succeeded", 1, "1.0.6", "1.0.6", KIVO_ERROR_OK, STATUS_VERSION_BE_LATEST},
    {"Failed", 0, "1.0.5", "1.0.6", KIVO_ERROR_UPDATE_FAILED, STATUS_VERSION_NEED_UPDATE},
};

// LauncherTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UpdateResult : public LauncherTest, public ::testing::WithParamInterface<UpdateResultCase> {};

TEST_P(UpdateResult, LauncherUpdatesAndReportsItsResult) {
    const UpdateResultCase& c = GetParam();
    // The window must exist before the update starts, because the launcher looks it up to deliver
    // its result, and it must stay open until the event has come.
    auto lobby = openLobbyWindow();
    installLauncher(launcherSettings({{"UPDATE_RESULT", std::to_string(c.result)},
                                      {"UPDATE_INFO", "from the launcher"},
                                      {"UPDATE_LOCAL", c.local},
                                      {"UPDATE_SERVER", c.server}}));

    // The return value says only that the update was taken on. How it went arrives later as an
    // event, which is why the flag is checked here and again after nextEvent.
    ASSERT_TRUE(game->StartUpdate());
    EXPECT_TRUE(game->IsUpdating());
    kivotest::GameCall event = nextEvent();
    EXPECT_EQ(event.type, EVENT_TYPE_UPDATE_BUTTON_CLICKED);
    EXPECT_EQ(event.code, c.code);
    // The text travels from the launcher's settings through the lobby window's handler into the
    // event, which shows that the event comes from this report.
    EXPECT_EQ(event.info, "from the launcher");
    EXPECT_FALSE(game->IsUpdating());
    EXPECT_EQ(game->GetStatus(), c.status);

    // The launcher is another process and may write its record later than its report, so the file
    // is waited for before it is read.
    ASSERT_TRUE(kivotest::waitForFile(sandbox.path("launcher.rec")));
    FakeRecord r = launcherRecord();
    EXPECT_EQ(r.get("cmdline"), "-updatebyplatform");
    EXPECT_EQ(r.get("cwd"), root);
    EXPECT_EQ(r.get("update_sent"), "1");
    // The launcher's run is recorded for the next run-time check.
    game->JoinWorkers();
    EXPECT_FALSE(kos::iniGetString(programDir + "settings.cfg", L"Launcher", L"RunTime").empty());
    // Asked after the join, when no worker is left that could still add an event, so one update is
    // seen to give exactly one event.
    EXPECT_FALSE(moreEvents());
    gameplay::endProcess(r.pid());
}

INSTANTIATE_TEST_SUITE_P(Results, UpdateResult, ::testing::ValuesIn(kUpdateResults),
                         [](const auto& row) { return std::string(row.param.name); });

// Each value is a state prepared before the start, and kRefusals pairs it with an error code of
// its own, so a refusal for the wrong reason fails too.
enum class Obstacle { LauncherMissing, ClientRunning, LauncherWindowOpen, LauncherNotAProgram };

struct RefusalCase {
    const char* name;
    Obstacle obstacle;
    int code;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"LauncherMissing", Obstacle::LauncherMissing, KIVO_ERROR_CLIENT_NOT_FOUND},
    {"ClientRunning", Obstacle::ClientRunning, KIVO_ERROR_CLIENT_RUNNING},
    {"LauncherWindowOpen", Obstacle::LauncherWindowOpen, KIVO_ERROR_LAUNCHER_RUNNING},
    {"LauncherNotAProgram", Obstacle::LauncherNotAProgram, KIVO_ERROR_UPDATE_FAILED},
};

class UpdateRefusal : public LauncherTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UpdateRefusal, UpdateIsRefusedWithItsCode) {
    const RefusalCase& c = GetParam();
    std::unique_ptr<ServedWindow> window;
    kos::SpawnResult client;
    // A good launcher is installed in every case and the obstacle added afterwards, so the
    // obstacle is the only thing that can stop the update.
    const std::string launcher = installLauncher(launcherSettings());
    switch (c.obstacle) {
    case Obstacle::LauncherMissing: kos::removeFile(launcher); break;
    case Obstacle::ClientRunning:
        // With SLEEP_MS at -1 the fake client stays until it is killed, so it is still running
        // when the update looks for it.
        client = gameplay::startProgram(installClient({{"SLEEP_MS", "-1"}}), clientName);
        ASSERT_TRUE(client.ok());
        break;
    case Obstacle::LauncherWindowOpen:
        // No launcher process is started here. The window alone, served by the test, has to be
        // enough for the game to take the launcher as running.
        window = std::make_unique<ServedWindow>(W(kLauncherClass), W(kLauncherTitle));
        break;
    // Mode 0644 has no execute bit. The file is found, so the code is not
    // KIVO_ERROR_CLIENT_NOT_FOUND, but it cannot be run, which gives KIVO_ERROR_UPDATE_FAILED.
    case Obstacle::LauncherNotAProgram: ::chmod(launcher.c_str(), 0644); break;
    }

    // A refused update is still accepted by the call; the refusal comes as an event, just as a
    // result would.
    ASSERT_TRUE(game->StartUpdate());
    kivotest::GameCall event = nextEvent();
    EXPECT_EQ(event.type, EVENT_TYPE_UPDATE_BUTTON_CLICKED);
    EXPECT_EQ(event.code, c.code);
    game->JoinWorkers();
    // Nothing runs, so nothing is updating.
    EXPECT_FALSE(game->IsUpdating());
    // The fake launcher leaves its record when it runs, so a missing record means that it was
    // never started.
    EXPECT_FALSE(launcherRecord().loaded);
    // Only the ClientRunning case fills client; in the others the process handle is invalid and
    // there is nothing to kill.
    if (client.process.valid())
        client.process.kill();
}

INSTANTIATE_TEST_SUITE_P(Obstacles, UpdateRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

// Whatever the lobby starts from the game's folder, it starts only while
// nobody but the player can change that folder and the program in it.
enum class Start { Client, Update, CheckVersion, UpdateAndWait };

// One row per way of starting a program from the game's folder. Two report through an event and
// two are direct calls on the updater, so those are judged by the log and by the missing record.
struct GuardedStart {
    const char* name;
    Start start;
    int eventType;  // 0: no event
};

void PrintTo(const GuardedStart& c, std::ostream* os) { *os << c.name; }

const GuardedStart kGuardedStarts[] = {
    {"Client", Start::Client, EVENT_TYPE_RUN_BUTTON_CLICKED},
    {"LauncherUpdate", Start::Update, EVENT_TYPE_UPDATE_BUTTON_CLICKED},
    {"LauncherCheckVersion", Start::CheckVersion, 0},
    {"LauncherUpdateAndWait", Start::UpdateAndWait, 0},
};

class OpenGameFolder : public LauncherTest, public ::testing::WithParamInterface<GuardedStart> {};

TEST_P(OpenGameFolder, StartsNothingFromIt) {
    const GuardedStart& c = GetParam();
    // Client and launcher write to the same record file, so one check at the end covers a start of
    // either.
    const std::string record = sandbox.path("started.rec");
    const std::string launcher = installLauncher(launcherSettings({{"RECORD", record}}));
    installClient({{"RECORD", record}});
    // Made open after the install: a start checks again.
    ::chmod(root.c_str(), 0777);

    switch (c.start) {
    // runGame and StartUpdate go through even for a refused folder, since they answer by event,
    // while RunGameLauncher gives its refusal as its return value.
    case Start::Client: ASSERT_TRUE(runGame()); break;
    case Start::Update: ASSERT_TRUE(game->StartUpdate()); break;
    case Start::CheckVersion: EXPECT_FALSE(game->Updater().RunGameLauncher(W(launcher), W(root))); break;
    case Start::UpdateAndWait: game->Updater().RunLauncherUpdateAndWait(); break;
    }
    if (c.eventType) {
        const kivotest::GameCall event = nextEvent();
        EXPECT_EQ(event.type, c.eventType);
        EXPECT_EQ(event.code, KIVO_ERROR_FOLDER_REFUSED);
        // The message must name the folder, in curly quotes, so that the player learns which one
        // was refused.
        EXPECT_NE(event.info.find("“" + root + "”"), std::string::npos) << event.info;
    }
    game->JoinWorkers();
    EXPECT_FALSE(game->IsUpdating());
    EXPECT_FALSE(game->isRunning);
    EXPECT_NE(logText().find(root), std::string::npos) << "the log says why";
    // That nothing started can only be shown by waiting a little for a file that must not appear.
    // The wait is kept short because a passing run uses all of it.
    EXPECT_FALSE(kivotest::waitForFile(record, 300)) << "a program of the open folder ran";
}

INSTANTIATE_TEST_SUITE_P(Starts, OpenGameFolder, ::testing::ValuesIn(kGuardedStarts),
                         [](const auto& row) { return std::string(row.param.name); });

// The window's title differs from the one the game holds, so a search that also compared titles
// would miss it. With this ID the class is enough, and the update is refused because a launcher is
// open.
TEST_F(LauncherTest, SecondMainEntryLooksForTheLauncherByClassAlone) {
    game->ID = GAME_ID_MAIN_ALT;
    GameStateProbe::launcherWindowTitle(*game).set(L"another title");
    ServedWindow window(W(kLauncherClass), W(kLauncherTitle));
    installLauncher(launcherSettings());
    game->StartUpdate();
    EXPECT_EQ(nextEvent().code, KIVO_ERROR_LAUNCHER_RUNNING);
}

// ---- finding the launcher's window

TEST_F(LauncherTest, LauncherWindowIsFoundByClassAndTitle) {
    // A second window that must not be picked. Both are served by this test, so the class name is
    // compared as well as the pid.
    ServedWindow other(L"SomethingElse", L"Other window");
    ServedWindow launcher(W(kLauncherClass), W(kLauncherTitle));
    EXPECT_EQ(game->Updater().FindLauncherWindow().pid, launcher.ref().pid);
    EXPECT_EQ(game->Updater().FindLauncherWindow().className, W(kLauncherClass));

    // A title of two characters or fewer is no criterion.
    GameStateProbe::launcherWindowClass(*game).set(L"");
    GameStateProbe::launcherWindowTitle(*game).set(W(kLauncherTitle));
    EXPECT_EQ(game->Updater().FindLauncherWindow().className, W(kLauncherClass));
    // The title "ab" does not match "Vek Launcher", yet the window must be found: at two
    // characters it is ignored and the class decides.
    GameStateProbe::launcherWindowClass(*game).set(W(kLauncherClass));
    GameStateProbe::launcherWindowTitle(*game).set(L"ab");
    EXPECT_EQ(game->Updater().FindLauncherWindow().className, W(kLauncherClass));
}

// When neither class nor title can serve as a criterion, the search must give an empty result and
// not the first window it meets, which here would be the unrelated one.
TEST_F(LauncherTest, SearchWithoutNamesFindsNoWindow) {
    ServedWindow other(L"SomethingElse", L"Other window");
    GameStateProbe::launcherWindowClass(*game).set(L"");
    GameStateProbe::launcherWindowTitle(*game).set(L"ab");
    EXPECT_FALSE(game->Updater().FindLauncherWindow());

    // So an update is not refused because of some other window.
    installLauncher(launcherSettings({{"WINDOW_CLASS", ""}, {"WINDOW_TITLE", ""}, {"SLEEP_MS", "0"}}));
    ASSERT_TRUE(game->StartUpdate());
    game->JoinWorkers();
    EXPECT_TRUE(kivotest::waitForFile(sandbox.path("launcher.rec")));
    // The unrelated window got no message either, so the update neither took it for a launcher nor
    // tried to close it.
    EXPECT_TRUE(other.received().empty());
}

TEST_F(LauncherTest, AlternativeClientAlwaysLooksForTheMainLauncher) {
    // With this ID the search first overwrites the class and title stored in the game and then
    // looks for those. FindLauncherWindow therefore changes the game, and the checks below read
    // the fields back.
    game->ID = GAME_ID_MAIN_U3D;
    GameStateProbe::launcherWindowClass(*game).set(L"Reported");
    GameStateProbe::launcherWindowTitle(*game).set(L"Reported title");
    ServedWindow launcher(L"KIVO_LAUNCHER_VEKHERO", L"Vek英雄");
    EXPECT_EQ(game->Updater().FindLauncherWindow().pid, launcher.ref().pid);
    EXPECT_EQ(GameStateProbe::launcherWindowClass(*game).get(), L"KIVO_LAUNCHER_VEKHERO");
    EXPECT_EQ(GameStateProbe::launcherWindowTitle(*game).get(), L"Vek英雄");
}

// ---- pause of an update

TEST_F(LauncherTest, PauseClosesTheLauncherThroughItsWindow) {
    // The scale shortens the waits of the game's workers and has to be set before they start; at
    // 0.1 a pause of 200 ms takes 20 ms.
    kos::setTimeScale(0.1);
    // The launcher would stay forever by itself and quits only on message 10028, so its end proves
    // that the message reached it.
    installLauncher(launcherSettings({{"QUIT_ON", "10028"}, {"SLEEP_MS", "-1"}}));
    ASSERT_TRUE(game->StartUpdate());
    ASSERT_TRUE(kivotest::waitForFile(sandbox.path("launcher.rec")));
    const int pid = launcherRecord().pid();
    ASSERT_TRUE(game->IsUpdating());

    ASSERT_TRUE(game->Pause());
    game->JoinWorkers();
    // Exactly one line: once the launcher has gone, the pause must not send its message again.
    EXPECT_EQ(launcherMessages(), "10028 0 0\n");
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(pid); }));
    EXPECT_FALSE(game->IsUpdating());
    // A paused update ends silently. An event here would tell the player of a result that nobody
    // reported.
    EXPECT_FALSE(moreEvents());
}

// Ended by its name within the game's folder: a program of the same name
// in another folder is somebody else's.
TEST_F(LauncherTest, LauncherThatStaysIsEndedByNameAfterFourMessages) {
    kos::setTimeScale(0.1);
    // The namesake has the same file name but runs from another folder. It is started before the
    // update, so it is there when the game ends launchers by name.
    kos::Job others = kos::Job::create();
    kos::SpawnResult namesake =
        others.spawn(kivotest::installFakeChild(sandbox.path("other"), launcherName, {{"SLEEP_MS", "-1"}}), "");
    ASSERT_TRUE(namesake.ok());
    installLauncher(launcherSettings({{"SLEEP_MS", "-1"}}));
    ASSERT_TRUE(game->StartUpdate());
    ASSERT_TRUE(kivotest::waitForFile(sandbox.path("launcher.rec")));
    const int pid = launcherRecord().pid();

    ASSERT_TRUE(game->Stop());
    game->JoinWorkers();
    // Without QUIT_ON the launcher logs each message and stays. Four lines show that all the
    // polite attempts were made before the process was ended.
    EXPECT_EQ(launcherMessages(), "10028 0 0\n10028 0 0\n10028 0 0\n10028 0 0\n");
    EXPECT_TRUE(kivotest::waitUntil([&] { return !kos::processExists(pid); }));
    EXPECT_FALSE(game->IsUpdating());
    EXPECT_TRUE(namesake.process.running()) << "a launcher of another folder was ended";
    // Ends the launcher in case the check above failed, so that it does not outlive the test.
    gameplay::endProcess(pid);
}

// A launcher whose window takes the message but does not answer must not hold up the pause, or
// JoinWorkers would block along with it.
TEST_F(LauncherTest, CloseMessageToAHungLauncherTimesOut) {
    kos::setTimeScale(0.01);
    std::promise<void> release;
    // A shared_future can be copied into the handler, and the copy lets more than one message wait
    // for the same release.
    std::shared_future<void> released = release.get_future().share();
    ServedWindow launcher(W(kLauncherClass), W(kLauncherTitle), [released](const kos::BusMessage&) {
        released.wait();
        return int64_t{0};
    });
    // No update was started, so the flag is raised by hand; without it Pause would leave the
    // launcher alone.
    game->isUpdating = true;

    ASSERT_TRUE(game->Pause());
    game->JoinWorkers();  // returns although the launcher never answers
    EXPECT_FALSE(game->IsUpdating());
    // Only a minimum is checked, since the handler is still stuck in the first message and later
    // ones may or may not be counted.
    EXPECT_GE(launcher.received().size(), 1u);
    // The handler waits for this value, so it must be set before the window is closed at the end
    // of the test.
    release.set_value();
}

struct IdleStatusCase {
    const char* name;
    int status;
};

void PrintTo(const IdleStatusCase& c, std::ostream* os) { *os << c.name; }

class PauseIdle : public LauncherTest, public ::testing::WithParamInterface<IdleStatusCase> {};

TEST_P(PauseIdle, PauseOfAGameWithoutDownloadOrUpdateDoesNothing) {
    kos::setTimeScale(0.1);
    ServedWindow launcher(W(kLauncherClass), W(kLauncherTitle));
    game->status = GetParam().status;
    // Both flags are raised although the status fits neither, so only the status can keep Pause
    // from acting. If Pause went by the flags, it would clear them or message the launcher.
    game->isUpdating = true;
    game->isDownloading = true;
    ASSERT_TRUE(game->Pause());
    game->JoinWorkers();
    EXPECT_TRUE(game->IsUpdating());
    EXPECT_TRUE(game->IsDownloading());
    EXPECT_TRUE(launcher.received().empty());
    EXPECT_EQ(logText().find("DataUp ePointGameDownloadCancel"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Statuses, PauseIdle,
                         ::testing::Values(IdleStatusCase{"Latest", STATUS_VERSION_BE_LATEST},
                                           IdleStatusCase{"Installed", STATUS_HAVE_INSTALLED},
                                           IdleStatusCase{"Offline", STATUS_OFFLINE}),
                         [](const auto& row) { return std::string(row.param.name); });

// The counterpart to PauseIdle: here the status does call for an update, but none is running, so
// the flag alone must hold the message back.
TEST_F(LauncherTest, PauseWithoutARunningUpdateLeavesTheLauncherAlone) {
    kos::setTimeScale(0.1);
    ServedWindow launcher(W(kLauncherClass), W(kLauncherTitle));
    game->isUpdating = false;
    ASSERT_TRUE(game->Pause());
    game->JoinWorkers();
    EXPECT_TRUE(launcher.received().empty());
}

TEST_F(LauncherTest, MonitorEndsWhenTheLauncherEndsAfterItsUpdate) {
    kos::setTimeScale(0.1);  // a look every 20 ms
    // The launcher is started directly and not through StartUpdate, so the only monitor watching
    // it is the one this test runs.
    kos::SpawnResult running = gameplay::startProgram(installLauncher({{"SLEEP_MS", "-1"}}), launcherName);
    ASSERT_TRUE(running.ok());
    ASSERT_TRUE(kivotest::waitUntil([&] { return IsProgramRunning(W(launcherName)); }));
    game->isUpdating = false;
    // MonitorUpdating blocks until the launcher ends, so it needs its own thread while the test
    // ends the launcher. With isUpdating false the end must count as a success.
    std::thread monitor([this] { game->Updater().MonitorUpdating(); });
    // The monitor ends only for a launcher it has seen running, and says
    // nothing when it sees one: the launcher stays for many of its looks
    // (however slow this run is) before it ends. A launcher with a life of
    // its own could end between two looks, and the monitor would wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(kivotest::stretchedMs(1000)));
    running.process.kill();
    // The outcome is kept in a variable and checked after the join: leaving the test early would
    // destroy a thread that can still be joined, and that terminates the whole program.
    const bool ended =
        kivotest::waitUntil([] { return logText().find("---MonitorUpdating End---") != std::string::npos; });
    if (!ended)
        game->RequestStop();  // the monitor never saw it: end the wait, and the case fails
    monitor.join();
    EXPECT_TRUE(ended);
    EXPECT_NE(logText().find("---Launcher is Normal, Updating Success---"), std::string::npos);
}

// ---- pause and resume of a download

class RecordingGame : public CGameObject {
public:
    // Stands in for a real download. It notes the folders and raises isDownloading only when the
    // start is accepted. The lock is needed because Resume may call it from a worker while the
    // test reads the list.
    bool StartDownload(std::wstring installFolder, std::wstring packageFolder) override {
        std::lock_guard<std::mutex> hold(m_calls);
        calls.emplace_back(std::move(installFolder), std::move(packageFolder));
        if (answer)
            isDownloading = true;
        return answer;
    }
    // Returns a copy made under the lock, so the caller can compare it while a worker adds further
    // calls.
    std::vector<std::pair<std::wstring, std::wstring>> startCalls() {
        std::lock_guard<std::mutex> hold(m_calls);
        return calls;
    }
    // The answer StartDownload gives. It is atomic because the test sets it on its own thread and
    // a worker may read it.
    std::atomic<bool> answer{true};

private:
    std::mutex m_calls;
    std::vector<std::pair<std::wstring, std::wstring>> calls;
};

class DownloadPause : public GamePlayTest {
protected:
    // Makes the fixture's game a RecordingGame, which is what the cast in recording() depends on.
    std::unique_ptr<CGameObject> makeGame() override { return std::make_unique<RecordingGame>(); }
    void SetUp() override {
        GamePlayTest::SetUp();
        kos::setTimeScale(0.1);
        // A game that is not installed has a download to pause and resume, not an update. The two
        // folders set below are the ones Resume must hand to StartDownload.
        game->status = STATUS_NO_INSTALL;
        game->Installer().SetInstallPath(L"/games/Vek");
        GameStateProbe::downloadFolder(*game).set(L"/games/packages");
    }
    RecordingGame& recording() { return static_cast<RecordingGame&>(*game); }
    // Counts the cancel reports in the log. Each search starts one character past the last hit, so
    // the same hit is not found twice, and a log without a report gives 0.
    static size_t cancelReports() {
        const std::string log = logText();
        size_t n = 0;
        for (size_t at = log.find("DataUp ePointGameDownloadCancel"); at != std::string::npos;
             at = log.find("DataUp ePointGameDownloadCancel", at + 1))
            ++n;
        return n;
    }
};

TEST_F(DownloadPause, PausedDownloadResumesWithItsFolders) {
    game->isDownloading = true;
    ASSERT_TRUE(game->Pause());
    game->JoinWorkers();
    EXPECT_FALSE(game->IsDownloading());
    EXPECT_EQ(cancelReports(), 1u);

    ASSERT_TRUE(game->Resume());
    game->JoinWorkers();
    using Call = std::pair<std::wstring, std::wstring>;
    // Exactly one call, with the install folder first and the package folder second, both as SetUp
    // stored them: the pause must not lose them.
    EXPECT_EQ(recording().startCalls(), (std::vector<Call>{{L"/games/Vek", L"/games/packages"}}));
    EXPECT_TRUE(game->IsDownloading());
    EXPECT_FALSE(moreEvents());
}

TEST_F(DownloadPause, CancelIsReportedOnlyForARunningDownload) {
    // As every game pauses when the lobby closes.
    game->isDownloading = false;
    ASSERT_TRUE(game->Stop());
    game->JoinWorkers();
    // The log line shows that the pause of the download did run, so the missing cancel report
    // comes from the flag and not from an early return.
    EXPECT_NE(logText().find("Pause to download the setup file."), std::string::npos);
    EXPECT_EQ(cancelReports(), 0u);
}

TEST_F(DownloadPause, ResumeOfARunningDownloadDoesNothing) {
    game->isDownloading = true;
    ASSERT_TRUE(game->Resume());
    game->JoinWorkers();
    EXPECT_TRUE(recording().startCalls().empty());
    EXPECT_TRUE(game->IsDownloading());
}

// The call is made but refused, so the list has one entry while the flag stays down. Resume must
// not raise the flag by itself.
TEST_F(DownloadPause, RefusedRestartLeavesTheGameNotDownloading) {
    recording().answer = false;
    ASSERT_TRUE(game->Resume());
    game->JoinWorkers();
    EXPECT_EQ(recording().startCalls().size(), 1u);
    EXPECT_FALSE(game->IsDownloading());
}

TEST_F(DownloadPause, ResumeOfAnInstalledGameDoesNothing) {
    game->status = STATUS_VERSION_BE_LATEST;
    ASSERT_TRUE(game->Resume());
    game->JoinWorkers();
    EXPECT_TRUE(recording().startCalls().empty());
    // An up-to-date game has nothing to resume on either path, so no update is started in place of
    // the download.
    EXPECT_FALSE(game->IsUpdating());
}

// The resumed update runs while its launcher does, and ends with it when no
// report came: the version is checked again. Here it cannot be had, which
// says nothing of the update: the game counts as installed, to be checked
// again, and the update is not reported failed.
TEST_F(LauncherTest, ResumeOfAnUpdateStartsTheLauncherAgain) {
    kos::setTimeScale(0.1);
    // The launcher sends no report and stays until the test ends it, so the resumed update can
    // finish only by noticing that the process has gone.
    installLauncher(launcherSettings({{"WINDOW_CLASS", ""}, {"WINDOW_TITLE", ""}, {"SLEEP_MS", "-1"}}));
    ASSERT_TRUE(game->Resume());
    ASSERT_TRUE(kivotest::waitForFile(sandbox.path("launcher.rec")));
    EXPECT_EQ(launcherRecord().get("cmdline"), "-updatebyplatform");
    EXPECT_TRUE(game->IsUpdating());

    gameplay::endProcess(launcherRecord().pid());
    // The order is fixed: the failed version check is reported first, then the end of the update
    // with KIVO_ERROR_OK.
    EXPECT_EQ(nextEvent().type, EVENT_TYPE_CONFIG_DOWNLOAD_FAILED) << "the version file cannot be had";
    kivotest::GameCall end = nextEvent();
    EXPECT_EQ(end.type, EVENT_TYPE_UPDATE_BUTTON_CLICKED);
    EXPECT_EQ(end.code, KIVO_ERROR_OK);
    EXPECT_EQ(game->GetStatus(), STATUS_HAVE_INSTALLED);
    EXPECT_FALSE(game->IsUpdating());
    EXPECT_FALSE(moreEvents());
}

// ---- the game folder chosen by hand

class PathChoice : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        // The version check asks an update service that is not there.
        kivotest::writeFile(programDir + "linknode.cfg", "[WebUrl]\r\nUpdateBaseUrl=http://127.0.0.1:1/vek\r\n");
    }
    // A folder holding the game's client and launcher.
    std::string gameFolder(const std::string& rel) {
        // Both files are plain text. They are enough for the folder to count as the game's, but
        // the launcher can report nothing; tests that need one that runs install a fake over it.
        const std::string folder = sandbox.path(rel);
        kos::makeDirectories(folder);
        kivotest::writeFile(folder + "/" + clientName, "client");
        kivotest::writeFile(folder + "/" + launcherName, "launcher");
        return folder;
    }
    // The next path event; reports of the version check on the way are
    // passed over.
    kivotest::GameCall nextPathEvent() {
        // Only failed version downloads are skipped. Any other event ends the loop, and if it is
        // not a path event the check fails here.
        kivotest::GameCall event = nextEvent();
        while (event.type == EVENT_TYPE_CONFIG_DOWNLOAD_FAILED)
            event = nextEvent();
        EXPECT_EQ(event.type, EVENT_TYPE_SET_PATH_BUTTON_CLICKED);
        return event;
    }
    // Takes the event first and joins afterwards, so database, paths and status are settled when
    // the caller reads them. Tests that must act during the wait for a version call SetGamePath
    // themselves.
    kivotest::GameCall choose(const std::string& folder) {
        EXPECT_TRUE(game->SetGamePath(W(folder)));
        kivotest::GameCall event = nextPathEvent();
        game->JoinWorkers();
        return event;
    }
};

TEST_F(PathChoice, MissingFolderIsInvalid) {
    EXPECT_EQ(choose(sandbox.path("no/such/folder")).code, KIVO_ERROR_INVALID_PATH);
    EXPECT_EQ(game->installRoot.get(), W(root));
    EXPECT_EQ(choose("").code, KIVO_ERROR_INVALID_PATH);
}

TEST_F(PathChoice, FolderWithoutTheGameChangesNothing) {
    // The game as found elsewhere, with its saved path.
    const std::string home = gameFolder("elsewhere/Vek");
    // Values are stored under the game's ID as text. The saved path and the fields below differ
    // from the fixture's defaults, so an accidental reset would show.
    setDatabaseValue(L"82", L"InstallPath", W(home));
    game->installRoot.set(W(home));
    game->clientPath.set(W(home + "/" + clientName));
    game->status = STATUS_VERSION_BE_LATEST;
    game->localVersion.set(L"1.0.5");
    // The folder exists but is empty, which separates KIVO_ERROR_GAME_NOT_FOUND from the
    // KIVO_ERROR_INVALID_PATH given for a folder that is not there.
    kos::makeDirectories(sandbox.path("empty"));

    EXPECT_EQ(choose(sandbox.path("empty")).code, KIVO_ERROR_GAME_NOT_FOUND);
    EXPECT_EQ(databaseValue(L"82", L"InstallPath"), W(home));
    EXPECT_EQ(game->installRoot.get(), W(home));
    EXPECT_EQ(game->clientPath.get(), W(home + "/" + clientName));
    EXPECT_EQ(game->GetStatus(), STATUS_VERSION_BE_LATEST);
    EXPECT_EQ(game->GetLocalVersion(), L"1.0.5");
}

TEST_F(PathChoice, FolderWithTheGameIsSavedAndChecked) {
    const std::string folder = gameFolder("chosen/Vek");
    // No version can be had in this test. With the check switched off the choice must still
    // succeed, and the game counts as the latest version.
    game->NeedCheckUpdate = false;
    EXPECT_EQ(choose(folder).code, KIVO_ERROR_OK);
    EXPECT_EQ(databaseValue(L"82", L"InstallPath"), W(folder));
    EXPECT_EQ(game->installRoot.get(), W(folder));
    EXPECT_EQ(game->clientPath.get(), W(folder + "/" + clientName));
    EXPECT_EQ(game->launcherPath.get(), W(folder + "/" + launcherName));
    EXPECT_EQ(game->GetStatus(), STATUS_VERSION_BE_LATEST);
    EXPECT_TRUE(game->IsInitFinished());
}

// A folder someone else could change is not adopted: its launcher would be
// run (-checkversion at once, -updatebyplatform and the client later) with
// whatever another local user put there.
struct SquatCase {
    const char* name;
    // Changes the chosen folder; returns the path the player is told of.
    std::function<std::string(const std::string& folder, const std::string& launcher)> scene;
    // Giving a file to another user needs root, so these cases are skipped where the test cannot
    // do that.
    bool needsOtherUser;
};

void PrintTo(const SquatCase& c, std::ostream* os) { *os << c.name; }

// A constant at namespace scope can be used in the table's lambdas without a capture.
const uid_t kOther = kivotest::Sandbox::kOtherUser;

// clang-format off
const SquatCase kSquatCases[] = {
    {"FolderOthersCanWrite", [](const std::string& f, const std::string&) {
         ::chmod(f.c_str(), 0777); return f; }, false},
    {"FolderTheGroupCanWrite", [](const std::string& f, const std::string&) {
         ::chmod(f.c_str(), 0775); return f; }, false},
    {"LauncherOthersCanWrite", [](const std::string&, const std::string& l) {
         ::chmod(l.c_str(), 0757); return l; }, false},
    {"FolderOfAnotherUser", [](const std::string& f, const std::string&) {
         EXPECT_EQ(::chown(f.c_str(), kOther, kOther), 0); return f; }, true},
    {"LauncherOfAnotherUser", [](const std::string&, const std::string& l) {
         // Mode 0755 leaves writing to the owner alone, so the foreign owner is the only ground
         // for refusing the launcher.
         EXPECT_EQ(::chown(l.c_str(), kOther, kOther), 0); ::chmod(l.c_str(), 0755); return l; }, true},
    {"LauncherLinkToAnotherUsersFile", [](const std::string& f, const std::string& l) {
         // The launcher is moved out of the folder, given to the other user, and linked back under
         // its old name. The link itself still belongs to the player, so a check that stopped at
         // the link would accept it.
         const std::string theirs = kos::parentOf(f) + "theirs.exe";
         std::filesystem::rename(l, theirs);
         EXPECT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
         std::filesystem::create_symlink(theirs, l);
         // The player must be told of the file behind the link, since that is the one somebody
         // else can change.
         return theirs; }, true},
};
// clang-format on

class SquattedGameFolder : public PathChoice, public ::testing::WithParamInterface<SquatCase> {};

TEST_P(SquattedGameFolder, IsRefusedAndItsLauncherNeverRuns) {
    const SquatCase& c = GetParam();
    if (c.needsOtherUser && !kivotest::Sandbox::otherUserIsReal())
        GTEST_SKIP() << "only root can play another user here";
    const std::string folder = gameFolder("chosen/Vek");
    const std::string record = sandbox.path("checkversion.rec");
    // A launcher that can run replaces the text file, so a wrongly accepted folder would leave a
    // checkversion record.
    const std::string launcher =
        kivotest::installFakeChild(folder, launcherName, {{"ROLE", "launcher"}, {"RECORD", record}});
    // Runs after the install, so that the install cannot undo the changed mode or owner. For
    // FolderTheGroupCanWrite it sets 0775 and returns the folder; the launcher cases return a
    // file.
    const std::string refused = c.scene(folder, launcher);
    const int statusBefore = game->GetStatus();

    const kivotest::GameCall event = choose(folder);
    EXPECT_EQ(event.code, KIVO_ERROR_FOLDER_REFUSED);
    EXPECT_NE(event.info.find("“" + refused + "”"), std::string::npos) << event.info;
    // An empty value means that no path was saved: the refusal must come before the folder is
    // written to the database.
    EXPECT_EQ(databaseValue(L"82", L"InstallPath"), L"");
    EXPECT_EQ(game->installRoot.get(), W(root));
    EXPECT_EQ(game->GetStatus(), statusBefore) << "the game stays as it was";
    EXPECT_NE(logText().find(refused), std::string::npos) << "the log says why";
    EXPECT_FALSE(kivotest::waitForFile(record, 300)) << "the launcher ran";
}

INSTANTIATE_TEST_SUITE_P(Folders, SquattedGameFolder, ::testing::ValuesIn(kSquatCases),
                         [](const auto& row) { return std::string(row.param.name); });

// What the player alone can change is adopted as before: readable by all is fine.
TEST_F(PathChoice, ThePlayersOwnFolderReadableByAllIsAdopted) {
    const std::string folder = gameFolder("chosen/Vek");
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder + "/" + launcherName).c_str(), 0755);
    game->NeedCheckUpdate = false;
    EXPECT_EQ(choose(folder).code, KIVO_ERROR_OK);
    EXPECT_EQ(databaseValue(L"82", L"InstallPath"), W(folder));
}

TEST_F(PathChoice, GameWithoutVersionCheckIsAcceptedAtOnce) {
    // With this ID no version is waited for: the choice ends as installed, not as latest or
    // outdated. The database key follows the ID, so the path is read back under 10082.
    game->ID = 10082;
    const std::string folder = gameFolder("chosen/Vek");
    EXPECT_EQ(choose(folder).code, KIVO_ERROR_OK);
    EXPECT_EQ(databaseValue(L"10082", L"InstallPath"), W(folder));
    EXPECT_EQ(game->GetStatus(), STATUS_HAVE_INSTALLED);
}

TEST_F(PathChoice, LaunchersVersionReportCompletesTheChoice) {
    const std::string folder = gameFolder("chosen/Vek");
    // Raised first so that its fall can be seen. The worker lowers it when it begins to wait for a
    // version, and a report handed in before that could be lost.
    game->isInitFinished = true;
    ASSERT_TRUE(game->SetGamePath(W(folder)));
    ASSERT_TRUE(kivotest::waitUntil([&] { return !game->IsInitFinished(); }));
    // The test plays the launcher's report itself. Local 1.0.5 against server 1.0.6 completes the
    // choice and leaves the game in need of an update.
    game->Updater().ProcessVersionInfo(kivotest::versionRecord(82, "1.0.5", "1.0.6"));
    EXPECT_EQ(nextPathEvent().code, KIVO_ERROR_OK);
    EXPECT_EQ(game->GetStatus(), STATUS_VERSION_NEED_UPDATE);
}

TEST_F(PathChoice, NoVersionInTimeFailsTheChoice) {
    // Shrinks the wait for a version to a thousandth, so the test sees it run out without the full
    // delay.
    kos::setTimeScale(0.001);
    const std::string folder = gameFolder("chosen/Vek");
    kivotest::GameCall event = choose(folder);
    EXPECT_EQ(event.code, KIVO_ERROR_SET_PATH_FAILED);
    EXPECT_EQ(game->GetStatus(), STATUS_NO_INSTALL);
    EXPECT_FALSE(game->HasVersionInfo());
    // The folder stays saved: it holds the game.
    EXPECT_EQ(databaseValue(L"82", L"InstallPath"), W(folder));
}

TEST_F(PathChoice, StopEndsTheWaitWithoutAnEvent) {
    const std::string folder = gameFolder("chosen/Vek");
    game->isInitFinished = true;
    ASSERT_TRUE(game->SetGamePath(W(folder)));
    ASSERT_TRUE(kivotest::waitUntil([&] { return !game->IsInitFinished(); }));
    // Must come before the join, which would otherwise sit through the wait for a version.
    game->RequestStop();
    game->JoinWorkers();
    // Version check failures may be in the queue and are allowed; only an outcome of the choice
    // would be wrong after a stop.
    for (const kivotest::GameCall& call : listener.drain())
        EXPECT_NE(call.type, EVENT_TYPE_SET_PATH_BUTTON_CLICKED);
}

TEST_F(PathChoice, VersionServiceDecidesTheChosenGame) {
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    // Set before the choice starts, because its version check then fetches from the sample
    // platform and needs that platform's own certificate authority.
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    const std::string folder = gameFolder("chosen/Vek");
    kos::makeDirectories(folder + "/LauncherCfg");
    // Gives the installed version, 1.0.5, and the address to ask for the newest one. The game ends
    // up needing an update, so the service's answer is what decided.
    kivotest::writeFile(folder + "/LauncherCfg/NewUpdateCfg.xml",
                        "<Root><Version><ClientVersion>1.0.5</ClientVersion></Version><InternetUpdate><Netcom>"
                        "<UpdateInfoURL>" +
                            platform.url("/update/vek") + "</UpdateInfoURL></Netcom></InternetUpdate></Root>");
    // The launcher is asked for its versions too.
    const std::string record = sandbox.path("checkversion.rec");
    kivotest::installFakeChild(folder, launcherName,
                               {{"ROLE", "launcher"}, {"VERSION_REPORT", "0"}, {"RECORD", record}});

    EXPECT_EQ(choose(folder).code, KIVO_ERROR_OK);
    EXPECT_EQ(game->GetStatus(), STATUS_VERSION_NEED_UPDATE);
    EXPECT_EQ(databaseValue(L"82", L"InstallPath"), W(folder));
    // The choice can finish on the service's answer before the launcher has written its record, so
    // the file is waited for.
    ASSERT_TRUE(kivotest::waitForFile(record));
    EXPECT_EQ(readFakeRecord(record).get("cmdline"), "-checkversion");
    EXPECT_EQ(readFakeRecord(record).get("cwd"), folder);
}

TEST_F(PathChoice, UnwritableDatabaseFailsTheChoice) {
    const std::string folder = gameFolder("chosen/Vek");
    // The shared database lives in this folder. With the folder gone the path cannot be saved, and
    // the choice must fail even though the game itself was found.
    ASSERT_TRUE(kos::removeDirectoryTree(sandbox.path("data/Kivo.net")));
    EXPECT_EQ(choose(folder).code, KIVO_ERROR_CONFIG_SAVE_FAILURE);
}

// ---- the sample platform's package: its launcher reports its own game

// Two entries of the catalogue installed from the sample platform's one
// package, each into a folder of its own, as the lobby installs them (the
// shared database names each game's folder). Each game's update runs the
// launcher of its folder, and the result comes back for that game.
class SamplePackageLaunchers : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        kos::makeDirectories(sandbox.path("data/Kivo.net"));  // where the shared database goes
        // Both games use the same program names, so only their folders tell them apart. The names
        // are unique to this run, so a search by name does not meet programs of another one.
        launcherName = kivotest::uniqueProgramName("launcher.exe");
        const std::string programs = "<ClientExeName>" + kivotest::uniqueProgramName("Vek.exe") +
                                     "</ClientExeName><LauncherExeName>" + launcherName + "</LauncherExeName>";
        // The catalogue has to be on disk before ReloadLibrary reads it, or GetGame would not know
        // the two IDs.
        kivotest::writeCatalogue(
            sandbox.useProgramDir(),
            kivotest::catalogueXml({kivotest::gameXml("82", "<Name>Vek</Name>" + programs),
                                    kivotest::gameXml("10011", "<Name>Second</Name>" + programs)}));
        ASSERT_TRUE(manager.ReloadLibrary());
        sevenZip = kos::resolveProgram("7zz");
        ASSERT_FALSE(sevenZip.empty()) << "the system's 7zz";
    }
    void TearDown() override {
        for (int id : {82, 10011}) {
            auto* game = static_cast<CGameObject*>(manager.GetGame(id));
            // The order matters: ask the workers to stop, wait for them, and only then take the
            // listener away. The listeners are destroyed before the manager, so they must be
            // detached by then.
            game->RequestStop();
            game->JoinWorkers();
            game->RemoveListener(&listeners[id]);
        }
    }

    // The package unpacked into the folder, its launcher under this test's
    // name, and the folder recorded as the game's.
    CGameObject& install(int id, const std::string& folder) {
        // The paths are in single quotes for the shell, and -y answers the unpacker's questions,
        // since nobody is there to do so.
        const std::string unzip = "'" + sevenZip + "' x -y -o'" + folder + "' '" + platform.stateDir() +
                                  "/site/download/Zivoruv_full.zip' >/dev/null";
        EXPECT_EQ(std::system(unzip.c_str()), 0);
        // The launcher and its .fake companion are renamed together, so that the two names still
        // match.
        for (const char* suffix : {"", ".fake"})
            std::filesystem::rename(folder + "/launcher.exe" + suffix, folder + "/" + launcherName + suffix);
        auto* game = static_cast<CGameObject*>(manager.GetGame(id));
        game->installRoot.set(W(folder + "/"));
        game->launcherPath.set(W(folder + "/" + launcherName));
        game->status = STATUS_VERSION_NEED_UPDATE;
        EXPECT_TRUE(game->WriteGamePath(W(folder + "/")));
        // A std::map keeps its elements in place when others are added, so this pointer stays
        // valid after the second game is installed.
        game->AddListener(&listeners[id]);
        return *game;
    }

    kivotest::SamplePlatform platform;
    CGameManager manager;
    std::map<int, kivotest::TestListener> listeners;
    std::string launcherName, sevenZip;
};

TEST_F(SamplePackageLaunchers, EachGamesUpdateIsReportedForThatGame) {
    // The lobby's main window, as the package's launcher looks for it.
    kivotest::ServedWindow lobby(W(kLobbyClass), L"KivoNetPlatform", [this](const kos::BusMessage& m) {
        // The raw bytes go to the manager, which has to work out from the record which game is
        // meant; the window's handler knows nothing of the two.
        if (m.message == kos::kMsgCopyData && m.dwData == 9033)
            manager.ProcessUpdateResult(m.data.data(), m.data.size());
        return int64_t{1};
    });
    // Both games are installed before either is updated, so a report given to the wrong one has
    // somewhere to go and is noticed.
    CGameObject& second = install(10011, sandbox.path("games/Second"));
    CGameObject& main = install(82, sandbox.path("games/Vek"));

    // The game listed second in the catalogue goes first, so crediting every result to the first
    // entry would fail in the first round.
    for (CGameObject* game : {&second, &main}) {
        ASSERT_TRUE(game->StartUpdate());
        // The wait is bounded, and an empty optional means that no result came. The ASSERT stops
        // there, before the result is read.
        std::optional<kivotest::GameCall> result = listeners[game->ID].nextEvent(20000);
        ASSERT_TRUE(result) << "no update result for game " << game->ID;
        EXPECT_EQ(result->type, EVENT_TYPE_UPDATE_BUTTON_CLICKED);
        EXPECT_EQ(result->code, KIVO_ERROR_OK);
        EXPECT_FALSE(game->IsUpdating());
        EXPECT_EQ(game->GetStatus(), STATUS_VERSION_BE_LATEST);
        const int other = game->ID == 82 ? 10011 : 82;
        // In the round for 10011 the other game is 82, and the reverse after that. No waiting is
        // needed, because this game's own result has already been delivered.
        EXPECT_FALSE(listeners[other].nextEvent(0)) << "game " << other << " heard another game's update";
    }
}

}  // namespace
