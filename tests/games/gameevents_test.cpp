// The rules a game page follows for each event of a game, as a table: the
// event and what the page knows in, the ordered steps out.
#include <gtest/gtest.h>

#include <ostream>

#include "libcommon/gamedefs.h"
#include "games/gameevents.h"

namespace {

using S = GameStep;
using C = GameControl;

// The braces fill a GameAction in the order step, value, text, tag. A step built here leaves text
// and tag empty, and a step without an argument has value 0, so SetDownloading with 0 and a plain
// Refresh are told apart by the step alone.
GameAction step(S s, int value = 0) { return GameAction{s, value, {}, {}}; }
GameAction log(const char* text) { return GameAction{S::Log, 0, text, {}}; }
// The tag comes first in the call but last in the action: logAs("当前游戏需要更新：", "旧版Launcher") expects
// the text "旧版Launcher" under the tag "当前游戏需要更新：". Swapping the two arguments still compiles, as
// both are plain strings.
GameAction logAs(const char* tag, const char* text) { return GameAction{S::Log, 0, text, tag}; }
// The number of the reported event travels in value and its details in text. Rows such as
// report(8) therefore expect an empty text, while report(22, "unzip") expects the text of the
// event to be passed on unchanged.
GameAction report(int event, const char* info = "") { return GameAction{S::Analytics, event, info, {}}; }
// The control goes into value as its enum number, so a failing row prints that number and not the
// control's name.
GameAction hide(C c) { return step(S::Hide, static_cast<int>(c)); }
GameAction show(C c) { return step(S::Show, static_cast<int>(c)); }
// The path step carries a tag and no text. The row of the outdated main game is the one that
// passes a tag; elsewhere an empty one is expected.
GameAction takePath(const char* tag = "") { return GameAction{S::TakeInstallPath, 0, {}, tag}; }

struct DecisionCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, or googletest refuses to register the tests.
    const char* name;
    GameEventFacts facts;
    // Compared as a whole list: a missing, an additional or a swapped step fails the row.
    std::vector<GameAction> steps;
};

// Googletest finds this overload by the argument's type. Without it a failing row would be printed
// as the raw bytes of the struct.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

// The defaults describe a page whose client is current, with no failed install behind it and no
// run waiting for an update. A row names just what differs: facts(82, 5, 50) is page 82 with event
// type 5 and code 50, and facts(82, 2, 8, "unzip", STATUS_NO_INSTALL, 1) adds a text, a status and
// one earlier failure.
GameEventFacts facts(int page, int type, int code, const char* info = "", int status = STATUS_VERSION_BE_LATEST,
                     int failures = 0, bool noAutoRun = true) {
    // The id of the game the event came from is not set here and keeps the struct's own default,
    // which the rows treat as the page's own game. fromGame() fills it in for the others.
    GameEventFacts f;
    // The page's id changes the outcome of the same event: with STATUS_NO_INSTALL at the end of
    // the status check, 82 starts a download, 10083 hides its download button and 1001 just logs.
    f.pageGameId = page;
    f.type = type;
    // A code has to be read together with its type: 0 is a finished install for type 2 but a mere
    // refresh for type 4. For type 2, the rows with any other code begin by clearing the
    // downloading mark.
    f.code = code;
    // What the text holds depends on the event. A failed download carries its attempt in brackets,
    // a full disk carries the bytes needed and the folder, and a refused folder carries the very
    // sentence the notice box shows.
    f.info = info;
    f.status = status;
    // Counts the failures before this event, not including it. With 0 an unpack failure leads to a
    // new download; with 1 it ends in the error box and a refresh. Both rows expect
    // CountInstallFailure, so the count moves on either way.
    f.installFailures = failures;
    // Decides what follows a successful update of page 82: false expects SetUpdateChecked with 1
    // and RunGame, true expects just a refresh.
    f.noAutoRun = noAutoRun;
    return f;
}

// The same facts for an event of another game the page listens to.
GameEventFacts fromGame(int game, GameEventFacts f) {
    // The page's id stays as facts() set it, so fromGame(82, facts(10083, 5, 51)) is the main
    // game's event as heard on page 10083. Giving the same id in both places must act like giving
    // none: that row still expects the error box.
    f.eventGameId = game;
    return f;
}

// What follows the bracket chooses the steps. Here it is a "t", which clears the downloading mark
// and sets PauseButton to 0, with no box and no report, because the game is still trying.
const char kTimesError[] = "[3]times download error,Url:http://x/a.zip,Err:timeout";
// Differs from kTimesError in the number alone, and its row expects the same two steps. A rule
// that took the sixth attempt for the last one would fail here.
const char kSixthTimes[] = "[6]times download error,Url:http://x/a.zip,Err:timeout";
// Has the same number as kSixthTimes but a "U" after the bracket, and its row expects PauseButton
// with 1 instead of 0. So the wording makes the difference, not the number.
const char kSixthFallback[] = "[6]URLDownloadToFile error,Url:http://x/a.zip";
// The "d" after the bracket marks the end of the attempts. Its number, 2, is lower than the 6 of a
// text that is still a retry. The whole text is expected again in report(21, ...).
const char kGivenUp[] = "[2]download given up,Url:https://x/a.zip,Err:timeout";

// clang-format off
const DecisionCase kCases[] = {
    // ---- the run has ended
    {"RunEndedOk", facts(82, 5, 0),
     {step(S::EmitGameExit), step(S::SetUpdateChecked, 0), step(S::SetNoAutoRun, 1), step(S::Refresh)}},
    {"RunFailed", facts(82, 5, 50),
     {step(S::EmitGameExit), step(S::SetUpdateChecked, 0), step(S::SetNoAutoRun, 1), step(S::ErrorBox),
      step(S::Refresh)}},
    {"RunClientMissingDownloadsAgain", facts(82, 5, 51),
     {step(S::EmitGameExit), step(S::SetUpdateChecked, 0), step(S::SetNoAutoRun, 1), step(S::ErrorBox),
      step(S::SetStatus, STATUS_NO_INSTALL), step(S::StartDownload), hide(C::Run), hide(C::ServerSetting)}},

    // ---- install complete (download or a chosen folder)
    {"InstalledCurrent", facts(1001, 2, 0),
     {log("安装完成"), takePath(), step(S::ResetInstallFailures), log("update else."),
      step(S::UpdateServerControl), step(S::Refresh)}},
    {"InstalledNeedsUpdate", facts(1001, 2, 0, "", STATUS_VERSION_NEED_UPDATE),
     {log("安装完成"), takePath(), step(S::ResetInstallFailures), log("STATUS_VERSION_NEED_UPDATE"),
      step(S::KillLauncher), step(S::SetNoAutoRun, 1), step(S::StartUpdate)}},
    {"InstalledAlternativeClientBecomesCurrent", facts(10083, 2, 0),
     {log("安装完成"), takePath(), step(S::ResetInstallFailures), log("update else."), step(S::CheckInstalled),
      step(S::SetStatus, STATUS_VERSION_BE_LATEST), step(S::UpdateServerControl), step(S::Refresh)}},
    {"FolderAdopted", facts(82, 6, 0),
     {log("安装完成"), takePath(), step(S::ResetInstallFailures), log("update else."),
      step(S::UpdateServerControl), step(S::Refresh)}},
    {"FolderRefused", facts(82, 6, 46), {step(S::ErrorBox), step(S::Refresh)}},
    // A game folder another user could change: the text names it and says why.
    {"SquattedFolderIsNamed", facts(82, 6, KIVO_ERROR_FOLDER_REFUSED, "其他用户可以修改文件夹“/srv/Vek”。"),
     {GameAction{S::NoticeBox, 0, "其他用户可以修改文件夹“/srv/Vek”。", {}}, step(S::Refresh)}},
    {"SquattedClientIsNamed", facts(82, 5, KIVO_ERROR_FOLDER_REFUSED, "文件“/srv/Vek/a”不属于当前用户。"),
     {step(S::EmitGameExit), step(S::SetUpdateChecked, 0), step(S::SetNoAutoRun, 1),
      GameAction{S::NoticeBox, 0, "文件“/srv/Vek/a”不属于当前用户。", {}}, step(S::Refresh)}},

    // ---- download failures: the game goes on with its next pass until it
    // says it has given the download up, whatever the pass's number
    {"DownloadRetryHidesPause", facts(82, 2, 5, kTimesError), {step(S::SetDownloading, 0), step(S::PauseButton, 0)}},
    {"DownloadSixthPassIsARetry", facts(82, 2, 5, kSixthTimes), {step(S::SetDownloading, 0), step(S::PauseButton, 0)}},
    {"DownloadFallbackTextShowsPause", facts(82, 2, 5, kSixthFallback),
     {step(S::SetDownloading, 0), step(S::PauseButton, 1)}},
    {"DownloadGivenUpTellsThePlayerOnce", facts(82, 2, 5, kGivenUp),
     {step(S::SetDownloading, 0), step(S::PauseButton, 0), report(21, kGivenUp), step(S::HideInstalling),
      step(S::ErrorBox), step(S::Refresh)}},
    {"DownloadTextWithoutAttemptIsARetry", facts(82, 2, 5, "no bracket"), {step(S::SetDownloading, 0)}},
    // The game gave up: the package's folder has no room.
    {"FullDiskTellsWhereRoomIsMissing", facts(82, 2, KIVO_ERROR_DISK_FULL, "3724111 /data/down/82"),
     {step(S::SetDownloading, 0), step(S::HideInstalling),
      GameAction{S::NoticeBox, 0, "磁盘空间不足，游戏安装包无法下载。\n下载目录：/data/down/82\n"
                                  "安装包需要 3.55MB 可用空间，请清理磁盘或更换下载目录后重试。", {}},
      step(S::Refresh)}},
    // The game refused a folder that is not the player's own; its text names it.
    {"FolderNotThePlayersOwnIsNamed", facts(82, 2, KIVO_ERROR_FOLDER_REFUSED, "文件夹“/mnt/share/82”不属于当前用户。"),
     {step(S::SetDownloading, 0), step(S::HideInstalling),
      GameAction{S::NoticeBox, 0, "文件夹“/mnt/share/82”不属于当前用户。", {}}, step(S::Refresh)}},
    {"FirstUnpackFailureDownloadsAgain", facts(82, 2, 8, "unzip", STATUS_NO_INSTALL, 0),
     {step(S::SetDownloading, 0), step(S::CountInstallFailure), report(22, "unzip"), step(S::StartDownload)}},
    {"SecondUnpackFailureTellsTheUser", facts(82, 2, 8, "unzip", STATUS_NO_INSTALL, 1),
     {step(S::SetDownloading, 0), step(S::CountInstallFailure), report(22, "unzip"), step(S::ErrorBox),
      step(S::Refresh)}},
    {"OtherInstallFailure", facts(82, 2, 13), {step(S::SetDownloading, 0), step(S::ErrorBox), step(S::Refresh)}},

    // ---- end of the status check
    {"MainGameMissingDownloadsAtOnce", facts(82, 0, 0, "", STATUS_NO_INSTALL),
     {log("EVENT_TYPE_STATUS_INITIALIZE"), log("STATUS_NO_INSTALL"), step(S::StartDownload)}},
    {"AlternativeClientMissingHidesDownload", facts(10083, 0, 0, "", STATUS_NO_INSTALL),
     {log("EVENT_TYPE_STATUS_INITIALIZE"), log("STATUS_NO_INSTALL"), hide(C::Download)}},
    {"OtherGameMissingOnlyLogs", facts(1001, 0, 0, "", STATUS_NO_INSTALL),
     {log("EVENT_TYPE_STATUS_INITIALIZE"), log("STATUS_NO_INSTALL")}},
    {"MainGameOutdatedUpdatesAtOnce", facts(82, 0, 0, "", STATUS_VERSION_NEED_UPDATE),
     {log("EVENT_TYPE_STATUS_INITIALIZE"), log("STATUS_VERSION_NEED_UPDATE"), hide(C::Run), hide(C::Download),
      show(C::Update), takePath("当前游戏安装路径："), step(S::KillLauncher), logAs("当前游戏需要更新：", "旧版Launcher"),
      step(S::SetNoAutoRun, 1), step(S::StartUpdate)}},
    {"AlternativeClientOutdatedHidesItsButtons", facts(10083, 0, 0, "", STATUS_VERSION_NEED_UPDATE),
     {log("EVENT_TYPE_STATUS_INITIALIZE"), log("STATUS_VERSION_NEED_UPDATE"), hide(C::Run), hide(C::Download),
      hide(C::ServerSetting), hide(C::Update)}},
    {"OtherGameOutdatedOnlyLogs", facts(1001, 0, 0, "", STATUS_VERSION_NEED_UPDATE),
     {log("EVENT_TYPE_STATUS_INITIALIZE"), log("STATUS_VERSION_NEED_UPDATE")}},
    {"CurrentGameShowsItsServer", facts(1001, 0, 0, "", STATUS_VERSION_BE_LATEST),
     {log("EVENT_TYPE_STATUS_INITIALIZE"), log("STATUS_HAVE_INSTALLED|STATUS_VERSION_BE_LATEST"),
      step(S::UpdateServerControl), takePath(), step(S::Refresh)}},
    {"InstalledGameShowsItsServer", facts(1001, 0, 0, "", STATUS_HAVE_INSTALLED),
     {log("EVENT_TYPE_STATUS_INITIALIZE"), log("STATUS_HAVE_INSTALLED|STATUS_VERSION_BE_LATEST"),
      step(S::UpdateServerControl), takePath(), step(S::Refresh)}},
    {"OfflineGameRefreshes", facts(1001, 0, 0, "", STATUS_OFFLINE),
     {log("EVENT_TYPE_STATUS_INITIALIZE"), step(S::Refresh)}},

    // ---- reports that only count
    {"ConfigDownloadFailed", facts(82, 1, 5, "[newupdatecfg]error"), {report(21, "[newupdatecfg]error")}},
    {"PackageDownloaded", facts(82, 10, 0), {report(8)}},
    {"UnpackStarted", facts(82, 11, 0), {report(9)}},
    {"UnpackFinished", facts(82, 12, 0), {step(S::SetDownloading, 0), step(S::HideInstalling), report(10)}},
    {"ClientStarted", facts(82, 13, 0), {report(15)}},

    // ---- update results
    {"UpdateTheUserStarted", facts(82, 3, 0),
     {step(S::UpdateServerControl), step(S::SetUpdating, 0), step(S::HideInstalling), report(12),
      step(S::Refresh)}},
    {"UpdateBeforeARunStartsTheGame", facts(82, 3, 0, "", STATUS_VERSION_BE_LATEST, 0, false),
     {step(S::UpdateServerControl), step(S::SetUpdating, 0), step(S::HideInstalling), report(12),
      step(S::SetUpdateChecked, 1), step(S::RunGame), hide(C::DownloadInfo), hide(C::ProgressBar), hide(C::Stop),
      step(S::HideInstalling), show(C::Run), show(C::ServerSetting)}},
    {"AlternativeClientUpdated", facts(10083, 3, 0),
     {step(S::UpdateServerControl), step(S::SetUpdating, 0), step(S::HideInstalling),
      step(S::SetStatus, STATUS_VERSION_BE_LATEST), report(12), step(S::Refresh)}},
    {"UpdateFailed", facts(82, 3, 21, "launcher said no"),
     {step(S::HideInstalling), step(S::SetUpdating, 0), report(23, "launcher said no"), step(S::KillLauncher),
      step(S::ErrorBox), step(S::Refresh)}},
    {"UpdateWithoutLauncherDownloadsAgain", facts(82, 3, 51),
     {step(S::HideInstalling), step(S::SetUpdating, 0), report(23), step(S::KillLauncher), step(S::ErrorBox),
      step(S::SetStatus, STATUS_NO_INSTALL), step(S::StartDownload), hide(C::Run), hide(C::ServerSetting)}},

    // ---- the rest
    {"UpdateProblemRestartsTheLobby", facts(82, 14, 0), {step(S::RestartLobby), step(S::Refresh)}},
    {"UninstallResultRefreshes", facts(82, 4, 0), {step(S::Refresh)}},
    {"UninstallFailureTellsTheUser", facts(82, 4, 34), {step(S::ErrorBox), step(S::Refresh)}},
    {"UnknownTypeWithCodeTellsTheUser", facts(82, 9, 99), {step(S::ErrorBox), step(S::Refresh)}},
    // Only a run's or an update's missing client leads to a new download.
    {"MissingClientOfOtherTypesOnlyTells", facts(82, 4, 51), {step(S::ErrorBox), step(S::Refresh)}},

    // ---- another game's event (the alternative client's page hears the
    // main game): its own page tells the player; this page shows no box
    // and starts no download of its game for it
    {"OtherGamesDownloadGivenUpIsNotBoxedHere", fromGame(82, facts(10083, 2, 5, kGivenUp)),
     {step(S::SetDownloading, 0), step(S::PauseButton, 0), report(21, kGivenUp), step(S::HideInstalling),
      step(S::Refresh)}},
    {"OtherGamesFullDiskIsNotBoxedHere", fromGame(82, facts(10083, 2, KIVO_ERROR_DISK_FULL, "1 /d")),
     {step(S::SetDownloading, 0), step(S::HideInstalling), step(S::Refresh)}},
    {"OtherGamesUnpackFailureStartsNoDownloadHere", fromGame(82, facts(10083, 2, 8, "bad zip")),
     {step(S::SetDownloading, 0), step(S::CountInstallFailure), report(22, "bad zip")}},
    {"OtherGamesMissingClientStartsNoDownloadHere", fromGame(82, facts(10083, 5, 51)),
     {step(S::EmitGameExit), step(S::SetUpdateChecked, 0), step(S::SetNoAutoRun, 1),
      step(S::SetStatus, STATUS_NO_INSTALL), hide(C::Run), hide(C::ServerSetting)}},
    {"OtherGamesRefusedFolderIsNotBoxedHere", fromGame(82, facts(10083, 6, KIVO_ERROR_FOLDER_REFUSED, "x")),
     {step(S::Refresh)}},
    // The page's own game, named by its id, is the page's own.
    {"OwnGameNamedByItsIdIsBoxed", fromGame(10083, facts(10083, 4, 34)), {step(S::ErrorBox), step(S::Refresh)}},
};
// clang-format on

class EventDecision : public ::testing::TestWithParam<DecisionCase> {};

// Gives one line per action as step:value:text:tag, with the step as its enum number, so that the
// two lists can be compared line by line. report(8) ends in ":8::", its text and tag being empty.
std::string describe(const std::vector<GameAction>& steps) {
    std::string out;
    for (const GameAction& a : steps)
        out += std::to_string(static_cast<int>(a.step)) + ":" + std::to_string(a.value) + ":" + a.text + ":" + a.tag +
               "\n";
    return out;
}

TEST_P(EventDecision, StepsInOrder) {
    const DecisionCase& c = GetParam();
    // The decision is made from the facts alone and comes back as data. No page, service or
    // download is needed, and none of the steps is carried out here.
    const std::vector<GameAction> steps = DecideGameEvent(c.facts);
    // The two descriptions are built just when the comparison fails, since googletest evaluates
    // the streamed message on failure.
    EXPECT_EQ(steps, c.steps) << "got:\n" << describe(steps) << "expected:\n" << describe(c.steps);
}

// The row's name ends the test's name, as in Events/EventDecision.StepsInOrder/RunFailed, so a
// single row can be run with a filter. A new row in kCases needs no change here.
INSTANTIATE_TEST_SUITE_P(Events, EventDecision, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecisionCase>& row) { return std::string(row.param.name); });

struct FailureTextCase {
    const char* name;
    const char* info;
    // The number between the brackets, or 0 when none can be read there: "[x]times" and "[]U" both
    // give 0. The bracket must be closed, so "[6 unclosed" gives 0 and not 6.
    int attempt;
    // The first character after the closing bracket, or 0 when there is none. It is independent of
    // the number: "[]U" has attempt 0 but still the marker 'U', and "[6]" has attempt 6 but no
    // marker.
    char marker;
};

void PrintTo(const FailureTextCase& c, std::ostream* os) { *os << c.name; }

class DownloadFailureText : public ::testing::TestWithParam<FailureTextCase> {};

TEST_P(DownloadFailureText, AttemptAndMarker) {
    const DownloadFailure f = ParseDownloadFailure(GetParam().info);
    // Both values are checked even if the first is wrong, so a failure shows whether the number,
    // the marker or both were misread.
    EXPECT_EQ(f.attempt, GetParam().attempt);
    EXPECT_EQ(f.marker, GetParam().marker);
}

// The row with "[12]times" makes sure that the whole number is read and not one digit. The rows
// from NotANumber on are malformed or cut short, and must still give zeros for what cannot be
// read.
INSTANTIATE_TEST_SUITE_P(
    Texts, DownloadFailureText,
    ::testing::Values(FailureTextCase{"Times", "[3]times download error,Url:u,Err:e", 3, 't'},
                      FailureTextCase{"UrlDownload", "[6]URLDownloadToFile error,Url:u", 6, 'U'},
                      FailureTextCase{"GivenUp", "[2]download given up,Url:u,Err:e", 2, 'd'},
                      FailureTextCase{"TwoDigits", "[12]times", 12, 't'},
                      FailureTextCase{"NotANumber", "[x]times", 0, 't'},
                      FailureTextCase{"EmptyBrackets", "[]U", 0, 'U'}, FailureTextCase{"NoMarker", "[6]", 6, 0},
                      FailureTextCase{"NoBrackets", "no brackets", 0, 0},
                      FailureTextCase{"Unclosed", "[6 unclosed", 0, 0}, FailureTextCase{"Empty", "", 0, 0}),
    [](const ::testing::TestParamInfo<FailureTextCase>& row) { return std::string(row.param.name); });

// clang-format off
struct DiskFullCase {
    // Holds the bytes the package needs, a space and the folder. The split must be at the first
    // space alone, since a folder may contain spaces itself, as "/home/玩家/my games/82" does. A
    // text that does not begin with a number is the folder as a whole.
    const char* info;
    // Sizes are in steps of 1024 with two decimals: 3724111 / 1048576 is 3.55MB, and 5368709120 /
    // 1073741824 is 5.00GB. With a size of 0 or none, the part about the needed room is left out
    // and the advice to clean the disk stays.
    const char* text;
};

const DiskFullCase kDiskFullTexts[] = {
    {"3724111 /data/down/82",
     "磁盘空间不足，游戏安装包无法下载。\n下载目录：/data/down/82\n安装包需要 3.55MB 可用空间，请清理磁盘或更换下载目录后重试。"},
    {"5368709120 /home/玩家/my games/82",
     "磁盘空间不足，游戏安装包无法下载。\n下载目录：/home/玩家/my games/82\n安装包需要 5.00GB 可用空间，请清理磁盘或更换下载目录后重试。"},
    // The size is unknown when the disk was full before the package announced it.
    {"0 /data/down/82", "磁盘空间不足，游戏安装包无法下载。\n下载目录：/data/down/82\n请清理磁盘或更换下载目录后重试。"},
    {"/data/down/82", "磁盘空间不足，游戏安装包无法下载。\n下载目录：/data/down/82\n请清理磁盘或更换下载目录后重试。"},
};
// clang-format on

TEST(DiskFullText, NamesTheFolderAndTheRoomThePackageNeeds) {
    // The rows have no names and share one test, so the message gives the row's input. EXPECT lets
    // the remaining rows run after a failure.
    for (const DiskFullCase& c : kDiskFullTexts)
        EXPECT_EQ(DiskFullText(c.info), c.text) << c.info;
}

}  // namespace
