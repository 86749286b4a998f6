/*
 * Runs a game object against fake client and launcher programs and checks which command line it
 * builds, when it starts a client, how it waits for one and how it judges the end. A run works on
 * the game's own threads, so the tests follow it through the events their listener receives, and
 * call JoinWorkers before reading state that those threads may still change. What the client
 * itself saw comes from a record file it writes, what the SDK was told from the fake kit's state,
 * and the rest from the log and the database. The later tests need no run: they cover the client
 * path for each client mode, the rewriting of the launcher's configuration file, and the install
 * check.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gameplay.h"
#include "libcommon/xmlload.h"
#include "oslayer/ewmh.h"

namespace {

using gameplay::GamePlayTest;
using gameplay::W;
using kivotest::FakeRecord;
using kivotest::logText;
using kivotest::readFakeRecord;

// ---- the run values as the client's command line

struct RunTextCase {
    // Becomes part of the test's name, so it must be unique in its table and hold nothing but
    // letters and digits.
    const char* name;
    // Each "%s" takes the next run value in turn: mode, token, index, or in mode 36 mode, token,
    // port, GUID. In "D=%%s" the first '%' is literal and the "%s" after it is the second marker,
    // which gives "D=%tok".
    const wchar_t* pattern;
    // Mode KivoLogin does not use the template at all: token a|b|c with GUID g-1 gives "a|b|c
    // PARAM3=g-1".
    const wchar_t* mode;
    const wchar_t* token;
    // Must be present even in mode KivoLogin, whose text does not show it: the NoIndex row expects
    // an empty result.
    const wchar_t* index;
    const wchar_t* guid;
    // Empty when the token, the index or the GUID is missing. Not even the NETBAR part is left
    // then.
    const wchar_t* expected;
};

// GoogleTest finds this overload through the argument's type and prints the case's name in its
// messages. Without it a failure would show the raw bytes of the struct.
void PrintTo(const RunTextCase& c, std::ostream* os) { *os << c.name; }

const RunTextCase kRunTextCases[] = {
    {"DefaultTemplate", L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"tok", L"3", L"g-1",
     L"HOST=30 PARAM1=tok SERVER=3 NETBAR=0"},
    // The SDK's source passes the port third and the GUID fourth.
    {"SdkModeFourMarkers", L"HOST=%s PARAM1=%s PORT=%s GUID=%s", L"36", L"tok", L"3", L"g-1",
     L"HOST=36 PARAM1=tok PORT=5000 GUID=g-1 NETBAR=0"},
    {"SdkModeDefaultTemplateDropsGuid", L"HOST=%s PARAM1=%s SERVER=%s", L"36", L"tok", L"3", L"g-1",
     L"HOST=36 PARAM1=tok SERVER=5000 NETBAR=0"},
    {"KivoLogin", L"HOST=%s", L"KivoLogin", L"a|b|c", L"3", L"g-1", L"a|b|c PARAM3=g-1 NETBAR=0"},
    {"ModeComparedWithCase", L"HOST=%s PARAM1=%s SERVER=%s", L"kivologin", L"tok", L"3", L"g-1",
     L"HOST=kivologin PARAM1=tok SERVER=3 NETBAR=0"},
    {"NoGuid", L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"tok", L"3", L"", L""},
    {"NoToken", L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"", L"3", L"g-1", L""},
    {"NoIndex", L"HOST=%s PARAM1=%s SERVER=%s", L"KivoLogin", L"tok", L"", L"g-1", L""},
    // Only "%s" is a marker: other '%' stand as they are, missing values
    // are empty.
    {"OtherPercentsAreLiteral", L"A=%d B=%n C=%s D=%%s E=%s F=%s G=%s %", L"30", L"tok", L"3", L"g-1",
     L"A=%d B=%n C=30 D=%tok E=3 F= G= % NETBAR=0"},
    {"WideConversionsAreLiteral", L"%ls %S %s %*d %08x", L"30", L"tok", L"3", L"g-1", L"%ls %S 30 %*d %08x NETBAR=0"},
};

class RunText : public GamePlayTest, public ::testing::WithParamInterface<RunTextCase> {};

// No client is installed here: the test looks only at the text the runner builds from the values
// of the run. The port is 5000 in each row, so it shows up just where the mode makes use of it.
TEST_P(RunText, FillsTheTemplateForTheLoginMode) {
    const RunTextCase& c = GetParam();
    game->RunGame(c.pattern, c.mode, L"5000", c.token, c.index, c.guid, L"0");
    // The values are handed to a run on another thread, so the text is read after that thread has
    // ended.
    game->JoinWorkers();
    EXPECT_EQ(game->Runner().BuildCommandLine(), c.expected);
}

// The last argument names each test after its row instead of its index, so that a single case can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Modes, RunText, ::testing::ValuesIn(kRunTextCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The limit holds for the filled template alone, and the NETBAR part is added after the cut.
// "HOST=30 PARAM1=" has 15 characters, so 244 of the token's 400 remain: 15 + 244 = 259.
TEST_F(GamePlayTest, FilledTemplateIsCutAt259Characters) {
    const std::wstring longToken(400, L't');
    game->RunGame(L"HOST=%s PARAM1=%s", L"30", L"", longToken, L"3", L"g", L"FH");
    game->JoinWorkers();
    EXPECT_EQ(game->Runner().BuildCommandLine(), L"HOST=30 PARAM1=" + std::wstring(244, L't') + L" NETBAR=FH");

    // Here the fixed text alone passes the limit: of 300 x's 259 stay, and the marker behind them
    // is lost together with its value.
    game->RunGame(std::wstring(300, L'x') + L"%s", L"30", L"", L"tok", L"3", L"g", L"FH");
    game->JoinWorkers();
    EXPECT_EQ(game->Runner().BuildCommandLine(), std::wstring(259, L'x') + L" NETBAR=FH");
}

// ---- the client started with its command line

struct LaunchCase {
    const char* name;
    // Decides whether the client gets run values at all: with 1001 the same input as in the first
    // row leaves just the parameter.
    int gameId;
    const wchar_t* parameter;
    const wchar_t* pattern;
    const wchar_t* mode;
    const wchar_t* guid;
    // Compared blank for blank. A blank stands before the parameter and another before the run
    // values, so an empty or left out parameter gives two blanks in a row, and a run without
    // values ends right after the parameter.
    const char* expected;  // the client's whole command line
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

const LaunchCase kLaunchCases[] = {
    {"TemplateMode", 82, L"-fast", L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"g-1",
     " -fast HOST=30 PARAM1=tok SERVER=3 NETBAR=u0"},
    {"TemplateModeWithoutParameter", 82, L"", L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"g-1",
     "  HOST=30 PARAM1=tok SERVER=3 NETBAR=u0"},
    {"SdkModeGetsThePort", 82, L"-fast", L"HOST=%s PARAM1=%s PORT=%s GUID=%s", L"36", L"g-1",
     " -fast HOST=36 PARAM1=tok PORT=5000 GUID=g-1 NETBAR=u0"},
    {"KivoLoginLeavesTheParameterOut", 82, L"-fast", L"HOST=%s", L"KivoLogin", L"g-1", "  tok PARAM3=g-1 NETBAR=u0"},
    {"NoGuidGivesTheParameterAlone", 82, L"-fast", L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"", " -fast"},
    {"GameWithoutRunValues", 1001, L"-fast", L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"g-1", " -fast"},
};

class ClientLaunch : public GamePlayTest, public ::testing::WithParamInterface<LaunchCase> {};

// Starts a real process for each row and compares what that process recorded about itself, so
// quoting and joining on the way to the client are covered too, not just the text the runner
// built.
TEST_P(ClientLaunch, ClientGetsItsCommandLineInItsFolder) {
    const LaunchCase& c = GetParam();
    const std::string record = sandbox.path("client.rec");
    const std::string client = installClient({{"RECORD", record}});
    game->ID = c.gameId;
    game->Parameter.set(c.parameter);

    // A true result means no more than that the run was accepted. Whether the client started and
    // how it ended come later as two events, in that order.
    ASSERT_TRUE(game->RunGame(c.pattern, c.mode, L"5000", L"tok", L"3", c.guid, L"u0"));
    EXPECT_EQ(nextEvent().type, EVENT_TYPE_GAME_STARTED);
    kivotest::GameCall end = nextEvent();
    EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
    EXPECT_EQ(end.code, KIVO_ERROR_OK);

    // The end event has arrived by now, so the client is gone and its record is complete.
    FakeRecord r = readFakeRecord(record);
    // Stops the test here when there is no record, since the values below would then all fail
    // without saying why.
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.get("cmdline"), c.expected);
    EXPECT_EQ(r.get("cwd"), root);
    EXPECT_EQ(r.get("show"), "normal");
    ASSERT_FALSE(r.argv.empty());
    EXPECT_EQ(r.argv[0], client);
    // The same pid the SDK was given.
    std::lock_guard<std::mutex> hold(fakeportalkit::state().lock);
    EXPECT_EQ(fakeportalkit::state().processIds, std::vector<uint32_t>{static_cast<uint32_t>(r.pid())});
}

INSTANTIATE_TEST_SUITE_P(Modes, ClientLaunch, ::testing::ValuesIn(kLaunchCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The quoted part of the parameter arrives as one argument without its quotes, and the leading
// blank of the command line adds no empty argument. The '|' in the token reaches the client as it
// is, since it does not separate arguments.
TEST_F(GamePlayTest, CommandLineIsSplitIntoTheClientsArguments) {
    const std::string record = sandbox.path("client.rec");
    installClient({{"RECORD", record}});
    game->Parameter.set(L"-a \"two words\"");
    game->RunGame(L"HOST=%s PARAM1=%s SERVER=%s", L"30", L"", L"x|y", L"3", L"g", L"0");
    // The first event is the start and the second the end. Both must have come before the record
    // is read.
    nextEvent();
    nextEvent();
    FakeRecord r = readFakeRecord(record);
    // The program's own entry is compared with itself, so that the check covers what follows it.
    // With an empty list at() throws, which fails the test too.
    EXPECT_EQ(r.argv, (std::vector<std::string>{r.argv.at(0), "-a", "two words", "HOST=30", "PARAM1=x|y", "SERVER=3",
                                                "NETBAR=0"}));
}

// The token comes from the login service's reply and the GUID from the
// server list: neither may add arguments of its own to the client's
// command line, so one that could is refused and nothing starts.
struct HostileValueCase {
    const char* name;
    const wchar_t* mode;
    const wchar_t* token;
    // One row splits its literal after \x01 because a hex escape takes in every hex digit that
    // follows: written in one piece, "\x01" and "1" would become the single character 0x11.
    const wchar_t* guid;
    // Names the first value at fault as the log spells it, "token" or "GUID", so a row cannot pass
    // because the other value was refused.
    const char* refused;  // what the log names
};

void PrintTo(const HostileValueCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const HostileValueCase kHostileValueCases[] = {
    {"TokenWithQuoteAndBlanks", L"30", L"tk-abc\" --flag \"PARAM9=x y", L"g-1", "token"},
    {"TokenWithBlank", L"30", L"tk abc", L"g-1", "token"},
    {"TokenWithTab", L"30", L"tk\tabc", L"g-1", "token"},
    {"TokenWithLineEnd", L"30", L"tk\nabc", L"g-1", "token"},
    {"TokenWithIdeographicSpace", L"30", L"tk\u3000abc", L"g-1", "token"},
    {"TokenWithSingleQuote", L"30", L"tk'abc", L"g-1", "token"},
    {"GuidWithQuoteAndBlanks", L"36", L"tok", L"g-1\" --flag \"x", "GUID"},
    {"GuidWithBlankInTheLoginProgramsMode", L"KivoLogin", L"tok", L"g 1", "GUID"},
    {"GuidWithControlCharacter", L"36", L"tok", L"g\x01" L"1", "GUID"},
};
// clang-format on

class HostileRunValue : public GamePlayTest, public ::testing::WithParamInterface<HostileValueCase> {};

// The client is installed and able to start, so a missing record can come only from the refusal
// and not from a missing program.
TEST_P(HostileRunValue, IsRefusedAndNothingStarts) {
    const HostileValueCase& c = GetParam();
    const std::string record = sandbox.path("client.rec");
    installClient({{"RECORD", record}});
    // RunGame still returns true: the values are refused later, during the run, and the refusal
    // arrives as the run's end event with KIVO_ERROR_RUN_FAILED.
    ASSERT_TRUE(game->RunGame(L"HOST=%s PARAM1=%s PORT=%s GUID=%s", c.mode, L"5000", c.token, L"3", c.guid, L"0"));
    kivotest::GameCall end = nextEvent();
    EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
    EXPECT_EQ(end.code, KIVO_ERROR_RUN_FAILED);
    // This also waits for the game's threads, so the checks below see the final state and a late
    // start could not slip past them.
    EXPECT_FALSE(moreEvents());
    EXPECT_FALSE(kos::pathExists(record)) << "the client started";
    EXPECT_FALSE(game->isRunning);
    const std::string log = logText();
    EXPECT_NE(log.find(std::string("The ") + c.refused + " holds a blank, a quote or a control character"),
              std::string::npos)
        << log;
    // The command line is not logged either, so a refused value does not reach the log that way.
    EXPECT_EQ(log.find("cmdline:"), std::string::npos);
    std::lock_guard<std::mutex> hold(fakeportalkit::state().lock);
    EXPECT_TRUE(fakeportalkit::state().processIds.empty());
}

INSTANTIATE_TEST_SUITE_P(Values, HostileRunValue, ::testing::ValuesIn(kHostileValueCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The log is readable by more than the player: the token the client gets
// shows there only by its first few characters, in every mode.
TEST_F(GamePlayTest, TheLogShowsTheTokenOnlyByItsFirstCharacters) {
    // One record file serves all three runs. Each run is joined before the next begins, so two
    // clients do not write to it at the same time.
    const std::string record = sandbox.path("client.rec");
    installClient({{"RECORD", record}});
    const std::wstring token = L"dev-4f1c|tk-9b8a7c6d5e4f3a2b1c0d";
    for (const wchar_t* mode : {L"30", L"36", L"KivoLogin"}) {
        ASSERT_TRUE(game->RunGame(L"HOST=%s PARAM1=%s PORT=%s GUID=%s", mode, L"5000", token, L"3", L"g-1", L"0"));
        EXPECT_EQ(nextEvent().type, EVENT_TYPE_GAME_STARTED);
        EXPECT_EQ(nextEvent().code, KIVO_ERROR_OK);
        game->JoinWorkers();
        // The client itself gets the whole token.
        EXPECT_NE(readFakeRecord(record).get("cmdline").find(kos::wideToUtf8(token)), std::string::npos) << mode;
    }
    const std::string log = logText();
    size_t lines = 0;
    // Counts the logged command lines. Three runs must give three, or the search for parts of the
    // token below would prove nothing about a mode that logged no line.
    for (size_t at = log.find("cmdline:"); at != std::string::npos; at = log.find("cmdline:", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << log;
    // The template modes show the token after PARAM1=, KivoLogin shows it bare before PARAM3=, so
    // both shapes of the command line are checked for the shortened form "dev-***".
    EXPECT_NE(log.find("PARAM1=dev-***"), std::string::npos) << log;
    EXPECT_NE(log.find(" dev-*** PARAM3=g-1"), std::string::npos) << log;
    // Pieces from both sides of the '|' are searched for, so a log that shortened just one half of
    // the token would fail.
    for (const char* part : {"4f1c", "tk-9b8a", "9b8a7c6d5e4f3a2b1c0d"})
        EXPECT_EQ(log.find(part), std::string::npos) << part << "\n" << log;
}

// ---- how the client's end is judged

struct ExitCase {
    const char* name;
    int exitCode;
    // When false the exit code does not count: exit code 7 then still gives KIVO_ERROR_OK.
    bool needCheckUpdate;
    // Null leaves the database untouched. "VekGame" in exactly this spelling turns exit code 7
    // into a good end, while "vekgame" and "PLATFORM" do not.
    const wchar_t* lastCall;  // already in the database before the run
    int expected;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

const ExitCase kExitCases[] = {
    {"CleanExit", 0, true, nullptr, KIVO_ERROR_OK},
    {"FailedExit", 7, true, nullptr, KIVO_ERROR_RUN_FAILED},
    {"ExitCodeNotCheckedWithoutUpdateCheck", 7, false, nullptr, KIVO_ERROR_OK},
    {"GameCalledLast", 7, true, L"VekGame", KIVO_ERROR_OK},
    {"LastCallComparedWithCase", 7, true, L"vekgame", KIVO_ERROR_RUN_FAILED},
    {"LobbyCalledLast", 7, true, L"PLATFORM", KIVO_ERROR_RUN_FAILED},
};

class ClientExit : public GamePlayTest, public ::testing::WithParamInterface<ExitCase> {};

// The last call has to be written before the run, because the run itself puts PLATFORM in its
// place.
TEST_P(ClientExit, ExitCodeAndLastCallDecideTheResult) {
    const ExitCase& c = GetParam();
    installClient({{"EXIT", std::to_string(c.exitCode)}});
    game->NeedCheckUpdate = c.needCheckUpdate;
    if (c.lastCall)
        setDatabaseValue(L"KivoNet", L"LASTCALL", c.lastCall);

    runGame();
    EXPECT_EQ(nextEvent().type, EVENT_TYPE_GAME_STARTED);
    kivotest::GameCall end = nextEvent();
    EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
    EXPECT_EQ(end.code, c.expected);
    EXPECT_FALSE(game->isRunning);
    // Every run that started a client leaves the lobby as the last caller.
    EXPECT_EQ(databaseValue(L"KivoNet", L"LastCall"), L"PLATFORM");

    const std::string log = logText();
    const bool reported = log.find("DataUp ePointRunGameErr InitFinished failed.") != std::string::npos;
    // Both messages must appear when the run failed and be absent when it did not, so each is
    // compared with the expected result instead of just being searched for.
    EXPECT_EQ(reported, c.expected == KIVO_ERROR_RUN_FAILED);
    EXPECT_EQ(log.find("Failed to run the game client(") != std::string::npos, c.expected == KIVO_ERROR_RUN_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Codes, ClientExit, ::testing::ValuesIn(kExitCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(GamePlayTest, RunLastsAsLongAsTheClient) {
    const int pid = runLastingClient();
    {
        // The inner block lets go of the kit's lock before the waits that follow, so that the
        // game's threads can still report to the kit meanwhile.
        std::lock_guard<std::mutex> hold(fakeportalkit::state().lock);
        EXPECT_EQ(fakeportalkit::state().processIds, std::vector<uint32_t>{static_cast<uint32_t>(pid)});
    }
    EXPECT_TRUE(game->isRunning);
    // No end event may come while the client lives. Without this wait a run that ended right after
    // the start could go unnoticed.
    EXPECT_FALSE(listener.nextEvent(300).has_value());

    // A client ended by a signal did not end well.
    kos::killProcess(pid);
    kivotest::GameCall end = nextEvent();
    EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
    EXPECT_EQ(end.code, KIVO_ERROR_RUN_FAILED);
    EXPECT_NE(logText().find("Failed to run the game client("), std::string::npos);
    EXPECT_FALSE(game->isRunning);
}

TEST_F(GamePlayTest, ClientAlreadyRunningIsWaitedForNotStartedAgain) {
    const std::string runlog = sandbox.path("runs.log");
    const std::string record = sandbox.path("first.rec");
    const std::string client = installClient({{"RUNLOG", runlog},
                                              {"RECORD", record},
                                              {"SLEEP_MS", "-1"},
                                              {"WINDOW_CLASS", "VekClient"},
                                              {"WINDOW_TITLE", "Vek"}});
    kos::SpawnResult first = kos::spawn(client, "");
    ASSERT_TRUE(first.ok());
    // The record is written once the client's window is up, the run log
    // before it: a run started earlier could miss the window.
    ASSERT_TRUE(kivotest::waitForFile(record));

    // Nothing happens while that client runs.
    runBesideARunningClient(first.process.pid());
    // The run did not start this client, so it does not judge how it ended: the kill gives
    // KIVO_ERROR_OK here, while a client of the run's own that is killed gives
    // KIVO_ERROR_RUN_FAILED.
    first.process.kill();
    expectTheRunToEndWell();

    const std::string runs = kivotest::readFile(runlog);
    // The client adds a line to this log at each start, so one line means the test's own start was
    // the only one.
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
    std::lock_guard<std::mutex> hold(fakeportalkit::state().lock);
    EXPECT_TRUE(fakeportalkit::state().processIds.empty());
    EXPECT_EQ(logText().find("cmdline:"), std::string::npos);
    // A run that just waited does not enter the lobby as the last caller.
    EXPECT_EQ(databaseValue(L"KivoNet", L"LastCall"), L"");
}

// A client run through a runner or a compatibility layer: the process's
// program is the runner, outside the game's folder; its argv[0] names the
// client, relative to its working folder (the game's) or whole. It is the
// game's client all the same, and is not started a second time.
TEST_F(GamePlayTest, ClientRunThroughARunnerIsWaitedForNotStartedAgain) {
    const std::string runlog = sandbox.path("runs.log");
    installClient({{"RUNLOG", runlog}});
    for (const std::string& argv0 : {clientName, "./" + clientName, root + "/" + clientName}) {
        SCOPED_TRACE(argv0);
        const std::string record = sandbox.path("runner.rec");
        // The record of the round before would satisfy waitForFile at once, before the new runner
        // is up.
        kos::removeFile(record);
        const std::string runner = kivotest::installFakeChild(sandbox.path("runner"), "kivo-runner",
                                                              {{"ARGV0", argv0},
                                                               {"RECORD", record},
                                                               {"SLEEP_MS", "-1"},
                                                               {"WINDOW_CLASS", "VekClient"},
                                                               {"WINDOW_TITLE", "Vek"}});
        kos::SpawnResult started = kos::spawn(runner, "", root);
        ASSERT_TRUE(started.ok());
        ASSERT_TRUE(kivotest::waitForFile(record));
        // Makes sure the setup is the intended one: the process's program really is the runner,
        // and argv[0] alone points to the client.
        ASSERT_EQ(readFakeRecord(record).get("exe"), runner);

        runBesideARunningClient(started.process.pid());
        started.process.kill();
        expectTheRunToEndWell();
        // Clears events left from this round, since runBesideARunningClient expects silence in the
        // next one.
        listener.drain();
    }
    // The client in the game's folder has a run log and the runner has none, so the file would
    // exist only if the game had started its client.
    EXPECT_FALSE(kos::pathExists(runlog)) << kivotest::readFile(runlog);
    EXPECT_EQ(logText().find("cmdline:"), std::string::npos);
}

// Only the game's own client counts as running: a process of its name
// whose program lies in the game's folder, and, on a desktop, one with a
// window. A namesake elsewhere, or a windowless one on a desktop, does not
// keep the player from playing.
TEST_F(GamePlayTest, NamesakesElsewhereOrWithoutAWindowAreNotTheRunningClient) {
    const std::string runlog = sandbox.path("runs.log");
    const std::string client = installClient({{"RUNLOG", runlog}, {"SLEEP_MS", "-1"}});
    kos::SpawnResult bare = gameplay::startProgram(client, clientName);
    ASSERT_TRUE(bare.ok());
    // The first client must have written its line before the run begins, so that a second line can
    // come only from the client the run starts.
    ASSERT_TRUE(kivotest::waitForFile(runlog));
    const std::string record = sandbox.path("windowed.rec");
    const std::string other = kivotest::installFakeChild(
        sandbox.path("elsewhere"), clientName,
        {{"RECORD", record}, {"SLEEP_MS", "-1"}, {"WINDOW_CLASS", "VekClient"}, {"WINDOW_TITLE", "Vek"}});
    kos::SpawnResult windowed = kos::spawn(other, "");
    ASSERT_TRUE(windowed.ok());
    ASSERT_TRUE(kivotest::waitForFile(record));
    ASSERT_EQ(readFakeRecord(record).get("window"), "1");

    if (kos::x11DisplayAvailable()) {
        // Neither is the game's client: a new one starts.
        runGame();
        EXPECT_EQ(nextEvent().type, EVENT_TYPE_GAME_STARTED);
        // Two lines are the test's own start and the run's. Waiting for the second also makes sure
        // the new client is up before it is looked up by name.
        EXPECT_TRUE(kivotest::waitUntil([&] {
            const std::string runs = kivotest::readFile(runlog);
            return std::count(runs.begin(), runs.end(), '\n') == 2;
        }));
        // The new client's pid is not known here, so it is found by name, leaving out the two
        // processes the test started itself. Ending it is what lets the run finish.
        for (int pid : kos::findProcessesByName(clientName))
            if (pid != bare.process.pid() && pid != windowed.process.pid())
                gameplay::endProcess(pid);
        // The code is not checked: the client was killed, and how that is judged is the subject of
        // other tests.
        EXPECT_EQ(nextEvent().type, EVENT_TYPE_RUN_BUTTON_CLICKED);
        game->JoinWorkers();
    } else {
        // Without a desktop no client has a window: the one in the game's
        // folder is waited for; the namesake elsewhere ending changes nothing.
        runBesideARunningClient(bare.process.pid());
        windowed.process.kill();
        EXPECT_FALSE(listener.nextEvent(500).has_value());
        bare.process.kill();
        kivotest::GameCall end = nextEvent();
        EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
        game->JoinWorkers();
        EXPECT_EQ(logText().find("cmdline:"), std::string::npos);
    }
    // On a desktop both processes are still running at this point and would otherwise outlast the
    // test.
    bare.process.kill();
    windowed.process.kill();
}

TEST_F(GamePlayTest, ClientThatCannotStartFailsTheRun) {
    // A file by the client's name that is not a program.
    const std::string client = root + "/" + clientName;
    // The file exists, so the run gets past the check for a missing client and fails at the start
    // itself. The mode 0644 set next takes away the right to execute it.
    kivotest::writeFile(client, "not a program");
    ::chmod(client.c_str(), 0644);
    game->clientPath.set(W(client));

    runGame();
    kivotest::GameCall end = nextEvent();
    EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
    EXPECT_EQ(end.code, KIVO_ERROR_RUN_FAILED);
    EXPECT_FALSE(moreEvents());

    const std::string log = logText();
    // Both ways of starting a program leave their mark in the log, which shows that the second was
    // tried as well before the run gave up.
    EXPECT_NE(log.find("[CreateProcess]"), std::string::npos);
    EXPECT_NE(log.find("[ShellExecuteEx]"), std::string::npos);
    EXPECT_NE(log.find("DataUp ePointRunGameErr CreateProcess failed."), std::string::npos);
    // The lobby is entered as last caller even though the start failed. With a missing client the
    // run ends earlier and the entry stays empty.
    EXPECT_EQ(databaseValue(L"KivoNet", L"LastCall"), L"PLATFORM");
    EXPECT_FALSE(game->isRunning);
    std::lock_guard<std::mutex> hold(fakeportalkit::state().lock);
    EXPECT_TRUE(fakeportalkit::state().processIds.empty());
}

TEST_F(GamePlayTest, MissingClientIsReportedWithoutAStart) {
    game->clientPath.set(W(root + "/" + clientName));
    runGame();
    kivotest::GameCall end = nextEvent();
    EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
    EXPECT_EQ(end.code, KIVO_ERROR_CLIENT_NOT_FOUND);
    EXPECT_FALSE(moreEvents());
    EXPECT_EQ(databaseValue(L"KivoNet", L"LastCall"), L"");
}

TEST_F(GamePlayTest, RunGivesUpWhenTheStatusCheckDoesNotFinish) {
    // Shortens the waits between the checks, which would otherwise make this test slow. TearDown
    // sets the scale back for the next test.
    kos::setTimeScale(0.1);
    installClient();
    // Nobody sets this flag during the test, so the run can do nothing but wait until it gives up.
    // The client is installed, which rules out a missing client as the cause.
    game->isInitFinished = false;
    runGame();
    kivotest::GameCall end = nextEvent();
    EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
    EXPECT_EQ(end.code, KIVO_ERROR_RUN_FAILED);
    game->JoinWorkers();
    const std::string log = logText();
    EXPECT_NE(log.find("DataUp ePointRunGameErr InitFinished failed."), std::string::npos);
    size_t waits = 0;
    for (size_t at = log.find("UnInitFinished before RunGame."); at != std::string::npos;
         at = log.find("UnInitFinished before RunGame.", at + 1))
        ++waits;
    // Pins the number of waits before the run gives up. A change to the retry limit in the runner
    // has to be made here too.
    EXPECT_EQ(waits, 52u);
}

TEST_F(GamePlayTest, StopEndsTheWaitForARunningClient) {
    const int pid = runLastingClient();

    // The client would stay for good, so without the stop request JoinWorkers would not return.
    game->RequestStop();
    game->JoinWorkers();
    EXPECT_FALSE(game->isRunning);
    // The client is the player's: it goes on running.
    EXPECT_TRUE(kos::processExists(pid));
    gameplay::endProcess(pid);
}

// Starts the waiting worker directly, without RunGame, while the test has started the client
// itself. Its end is reported with the same event as that of a run, and as OK although the client
// was killed.
TEST_F(GamePlayTest, WaitForGameThreadWaitsForAClientStartedElsewhere) {
    kos::setTimeScale(0.01);
    kos::SpawnResult other = gameplay::startProgram(installClient({{"SLEEP_MS", "-1"}}), clientName);
    ASSERT_TRUE(other.ok());

    ASSERT_TRUE(game->StartWorker(game->Runner(), &CGameRunner::WaitForGameThread));
    // The client may be ended only after the worker has found it. Ended earlier, there would be no
    // process left to find.
    ASSERT_TRUE(kivotest::waitUntil([&] { return logText().find("Find Vek process.") != std::string::npos; }));
    EXPECT_TRUE(game->isRunning);
    other.process.kill();
    kivotest::GameCall end = nextEvent();
    EXPECT_EQ(end.type, EVENT_TYPE_RUN_BUTTON_CLICKED);
    EXPECT_EQ(end.code, KIVO_ERROR_OK);
    game->JoinWorkers();
    EXPECT_FALSE(game->isRunning);
}

// ---- client mode and the launcher's client entry

TEST_F(GamePlayTest, ClientModeChoosesTheClientPath) {
    game->installRoot.set(L"C:\\Games\\V");
    game->ClientExeName.set(L"bin\\Vek.exe");
    game->SetClientMode(1);
    EXPECT_EQ(game->clientPath.get(), L"C:/Games/V/uVek/Vekhero.exe");
    EXPECT_EQ(game->clientMode, 1);
    game->SetClientMode(0);
    EXPECT_EQ(game->clientPath.get(), L"C:/Games/V/bin\\Vek.exe");
    game->SetClientMode(2);
    EXPECT_EQ(game->clientPath.get(), L"C:/Games/V/bin\\Vek.exe");
    EXPECT_EQ(game->clientMode, 2);
}

class LauncherConfig : public GamePlayTest {
protected:
    // The configuration can lie in two files side by side: this one in plain text and the .eml
    // twin in scrambled form.
    std::string plainPath() const { return root + "/LauncherCfg/NewLauncherCfg.xml"; }
    std::string twinPath() const { return root + "/LauncherCfg/NewLauncherCfg.eml"; }
    void writeConfig(const std::string& path, const std::string& text) {
        kos::makeDirectories(root + "/LauncherCfg");
        kivotest::writeFile(path, text);
    }
    // The "path" attribute as the file now holds it.
    static std::string pathAttribute(const std::string& bytes) {
        // Missing elements and a missing attribute give "(none)", which differs from an empty
        // attribute. The text belongs to the local document, so it is returned as a string copied
        // before the document goes.
        TiXmlDocument doc;
        doc.Parse(bytes.c_str());
        TiXmlElement* e = doc.FirstChildElement("root");
        e = e ? e->FirstChildElement("usersettings") : nullptr;
        e = e ? e->FirstChildElement("Game_EXE_Name") : nullptr;
        const char* v = e ? e->Attribute("path") : nullptr;
        return v ? v : "(none)";
    }
};

// Has bare "\n" line ends, so "\r\n" in a file read back shows that it was rewritten. The size
// attribute is there to show that the rest of the entry survives.
const char kLauncherXml[] =
    "<?xml version=\"1.0\" encoding=\"gbk\"?>\n"
    "<root>\n    <usersettings>\n        <Game_EXE_Name path=\"Vek.exe\" size=\"3\" />\n"
    "    </usersettings>\n</root>\n";

// The value is relative to the game's folder and uses a backslash, unlike clientPath. Going back
// to mode 0 must restore the plain name, so the second half works on the file the first half
// wrote.
TEST_F(LauncherConfig, ClientOfTheModeIsWrittenBackInPlace) {
    writeConfig(plainPath(), kLauncherXml);
    game->ClientExeName.set(L"Vek.exe");
    game->SetClientMode(1);
    game->SetLauncherGameExe();

    const std::string bytes = kivotest::readFile(plainPath());
    EXPECT_EQ(pathAttribute(bytes), "uVek\\Vekhero.exe");
    EXPECT_NE(bytes.find("size=\"3\""), std::string::npos);
    // Text-mode lines.
    EXPECT_NE(bytes.find("\r\n"), std::string::npos);
    // Checks that the second line ends in "\r\n" as well. In "a\r\nb\r\n" the first pair is at 1,
    // and the search from 3 finds '\n' at 5 and the next pair at 4, so 5 - 1 matches. A bare '\n'
    // would give different positions.
    EXPECT_EQ(bytes.find('\n', bytes.find("\r\n") + 2) - 1, bytes.find("\r\n", bytes.find("\r\n") + 2));

    game->SetClientMode(0);
    game->SetLauncherGameExe();
    EXPECT_EQ(pathAttribute(kivotest::readFile(plainPath())), "Vek.exe");
}

TEST_F(LauncherConfig, OtherModeLeavesThePathButRewritesTheFile) {
    writeConfig(plainPath(), kLauncherXml);
    game->SetClientMode(2);
    game->SetLauncherGameExe();
    const std::string bytes = kivotest::readFile(plainPath());
    EXPECT_EQ(pathAttribute(bytes), "Vek.exe");
    // The path is the same as before, so the changed line ends are the only sign that the file was
    // saved.
    EXPECT_NE(bytes.find("\r\n"), std::string::npos);
}

TEST_F(LauncherConfig, ByteOrderMarkIsKept) {
    writeConfig(plainPath(), std::string("\xEF\xBB\xBF") +
                                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<root><usersettings><Game_EXE_Name path=\"x\"/></usersettings></root>\n");
    game->UClientExeName.set(L"英雄.exe");
    game->SetClientMode(1);
    game->SetLauncherGameExe();
    const std::string bytes = kivotest::readFile(plainPath());
    // The mark must be there exactly as it was, and it is cut off before parsing below so that the
    // parser sees only the document.
    EXPECT_EQ(bytes.compare(0, 3, "\xEF\xBB\xBF"), 0);
    // A UTF-8 document gets its value in UTF-8.
    EXPECT_EQ(pathAttribute(bytes.substr(3)), "uVek\\" + kos::wideToUtf8(L"英雄.exe"));
}

// The document declares gbk, so the name is written in the ANSI code page. UTF-8 bytes under that
// declaration would be read back as a different name.
TEST_F(LauncherConfig, AnsiDocumentGetsItsValueInTheAnsiCodePage) {
    writeConfig(plainPath(), kLauncherXml);
    game->UClientExeName.set(L"英雄.exe");
    game->SetClientMode(1);
    game->SetLauncherGameExe();
    EXPECT_EQ(pathAttribute(kivotest::readFile(plainPath())), "uVek\\" + kos::wideToAnsi(L"英雄.exe"));
}

TEST_F(LauncherConfig, ScrambledFileIsWrittenBackScrambled) {
    // ScrambleXmlBytes serves both ways here: applied once it hides the text, applied again it
    // gives the text back.
    writeConfig(twinPath(), ScrambleXmlBytes(kLauncherXml));
    game->SetClientMode(1);
    game->SetLauncherGameExe();

    EXPECT_FALSE(kos::pathExists(plainPath()));
    const std::string bytes = kivotest::readFile(twinPath());
    EXPECT_EQ(bytes.find("<root"), std::string::npos) << "written in plain text";
    EXPECT_EQ(pathAttribute(ScrambleXmlBytes(bytes)), "uVek\\Vekhero.exe");
    // The launcher's own loader reads it back.
    TiXmlDocument doc;
    // The plain path is passed although only the twin exists: the loader has to find the scrambled
    // file from it.
    EXPECT_TRUE(LoadFile(doc, plainPath().c_str()));
}

// A plain file that cannot be parsed must stay byte for byte as it was, and the entry is then
// updated in the twin instead.
TEST_F(LauncherConfig, UnreadablePlainFileLeavesItAloneAndWritesTheTwin) {
    writeConfig(plainPath(), "<root><broken");
    writeConfig(twinPath(), ScrambleXmlBytes(kLauncherXml));
    game->SetClientMode(1);
    game->SetLauncherGameExe();
    EXPECT_EQ(kivotest::readFile(plainPath()), "<root><broken");
    EXPECT_EQ(pathAttribute(ScrambleXmlBytes(kivotest::readFile(twinPath()))), "uVek\\Vekhero.exe");
}

TEST_F(LauncherConfig, FileWithoutTheClientEntryIsLeftUnchanged) {
    const std::string text = "<root>\n<usersettings/>\n</root>\n";
    writeConfig(plainPath(), text);
    game->SetClientMode(1);
    game->SetLauncherGameExe();
    // Comparing the whole text also proves that the file was not saved, since saving would have
    // turned its "\n" into "\r\n".
    EXPECT_EQ(kivotest::readFile(plainPath()), text);
}

// ConfigDir and Cfg replace the default LauncherCfg location. The file is written by hand because
// writeConfig creates only the default folder.
TEST_F(LauncherConfig, CatalogueNamesTheFile) {
    game->ConfigDir.set(L"cfg");
    game->Cfg.set(L"launcher.xml");
    kos::makeDirectories(root + "/cfg");
    kivotest::writeFile(root + "/cfg/launcher.xml", kLauncherXml);
    game->SetClientMode(1);
    game->SetLauncherGameExe();
    EXPECT_EQ(pathAttribute(kivotest::readFile(root + "/cfg/launcher.xml")), "uVek\\Vekhero.exe");
}

// ---- install check on request

TEST_F(GamePlayTest, CheckInstalledFindsTheGameBesideTheLobby) {
    const std::string folder = sandbox.path("Foo");
    game->InstallDir.set(L"Foo");
    // The folder gets a client but no launcher, so the launcher's name is cleared as well.
    game->LauncherExeName.set(L"");
    kivotest::installFakeChild(folder, clientName);
    game->isInitFinished = false;

    EXPECT_TRUE(game->CheckInstalled());
    EXPECT_TRUE(game->isInitFinished);
    EXPECT_TRUE(game->hasVersionInfo);
    // SetUp had pointed the root elsewhere, so this shows that the check itself moved it to the
    // folder it found.
    EXPECT_EQ(game->installRoot.get(), W(folder));
    EXPECT_EQ(game->clientPath.get(), W(folder + "/" + clientName));
    EXPECT_EQ(game->GetStatus(), STATUS_HAVE_INSTALLED);
}

TEST_F(GamePlayTest, CheckInstalledUsesTheSavedInstallPath) {
    const std::string folder = sandbox.path("elsewhere/Vek");
    kivotest::installFakeChild(folder, clientName);
    kivotest::installFakeChild(folder, launcherName);
    // The section is the game's ID, 82, and the saved folder lies outside the place where SetUp
    // put the game.
    setDatabaseValue(L"82", L"InstallPath", W(folder));
    EXPECT_TRUE(game->CheckInstalled());
    EXPECT_TRUE(kos::pathExists(kos::wideToUtf8(game->launcherPath.get())));
    EXPECT_NE(game->launcherPath.get().find(W(folder)), std::wstring::npos);

    setDatabaseValue(L"82", L"InstallPath", W(sandbox.path("nowhere")));
    // Cleared so that the second check has to set it itself. A check that finds nothing still
    // counts as finished, which matters because a run waits for this flag.
    game->isInitFinished = false;
    EXPECT_FALSE(game->CheckInstalled());
    EXPECT_TRUE(game->isInitFinished);
    EXPECT_EQ(game->GetStatus(), STATUS_NO_INSTALL);
}

}  // namespace
