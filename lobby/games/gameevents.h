#pragma once
// What a game page does with one event of a game (type, code, info text),
// decided apart from the widgets: the answer is the ordered list of steps
// the page then carries out. The page keeps the state the rules read
// (status, unpack failures, whether a run asked for the update) and hands
// it in; nothing here touches a widget, a game or the network.
#include <string>
#include <vector>

// What a step acts on when it shows or hides a control of the page.
enum class GameControl {
    Run,
    Download,
    Update,
    ServerSetting,
    DownloadInfo,
    ProgressBar,
    Stop,
};

enum class GameStep {
    Log,                   // text, under `tag` when it names one, else the handler's tag
    EmitGameExit,          // the run has ended: the main window comes back
    SetUpdateChecked,      // value 0/1
    SetNoAutoRun,          // value 0/1
    SetDownloading,        // value 0/1
    SetUpdating,           // value 0/1
    CountInstallFailure,   // one more unpack failure in a row
    ResetInstallFailures,  // a successful install
    TakeInstallPath,       // the page's install folder from the game's install root, logged under `tag`
    KillLauncher,          // ends the game's launcher by name
    CheckInstalled,        // the game tests its installation again
    SetStatus,             // value: the game's new status
    UpdateServerControl,   // reloads the server list and the server button
    HideInstalling,        // the busy animation
    PauseButton,           // value 0: hidden, 1: shown
    Hide,                  // value: a GameControl
    Show,                  // value: a GameControl
    Analytics,             // value: event number, text: its info
    StartDownload,         // the download button's work
    StartUpdate,           // the update button's work
    RunGame,               // the run button's work
    RestartLobby,          // tells the player, waits 2 s, starts the lobby again
    ErrorBox,              // the error text of the event's code, modal
    NoticeBox,             // text, in a modal box titled "提示"
    Refresh,               // rebuilds the buttons from the game's status
};

struct GameAction {
    GameStep step;
    int value = 0;
    std::string text;  // log text or analytics info (UTF-8)
    std::string tag;   // log tag when the step names its own

    bool operator==(const GameAction& o) const {
        return step == o.step && value == o.value && text == o.text && tag == o.tag;
    }
};

// What the rules read besides the event.
struct GameEventFacts {
    int pageGameId = 0;   // the page's own game; the event may be another game's
    int eventGameId = 0;  // the game the event came from; 0: the page's own
    int type = 0;
    int code = 0;
    std::string info;
    int status = 0;           // the page's game's status when the event is handled
    int installFailures = 0;  // unpack failures in a row so far
    bool noAutoRun = true;    // false: the running update was asked for by the run button
};

std::vector<GameAction> DecideGameEvent(const GameEventFacts& facts);

// The attempt number and the pause-button hint of a download failure's
// info text ("[3]times download error,..." for a failed pass, "[6]download
// given up,..." for the end of the download): the number between the first
// '[' and the next ']' (0 when it is not a decimal number), and the
// character right after that ']' (0 when there is none).
struct DownloadFailure {
    int attempt = 0;
    char marker = 0;
};
DownloadFailure ParseDownloadFailure(const std::string& info);

// What the player is told when the folder of a game's package has no room
// left, from the event's info text: the package's size in bytes (0 when
// unknown), a space, the folder. UTF-8.
std::string DiskFullText(const std::string& info);
