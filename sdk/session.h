#pragma once
// The SDK's session: one set of values per process (under test, per case:
// oslayer/seams.h), shared by the host's thread, SetGameProcessId's thread
// and the SDK's own threads. Every value is read and written under one
// lock; readers get copies.
//
// Texts are narrow, in the ANSI code page, as the services' answers give
// them.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace portalkit {

struct SessionValues {
    std::string gameId;
    std::string loginUrl, payUnionId, payUrl;
    std::string uid, username;
    int32_t type = 0;  // real-name type; 1 = adult; -2 after InitWqmSDK
    int32_t cert = 0;  // certification; 1 = certified
    int32_t statisticsType = 0;
    // Anti-addiction heartbeat values.
    std::string token;
    int32_t hideMain = 0;
    int32_t interval = 0;       // seconds
    int32_t timeRemaining = 0;  // seconds
    std::string popupId;        // never cleared once set
    int32_t countdownRemaining = 0;
    int64_t payStartTime = 0;  // seconds since 1970

    // Every exemption from the anti-addiction rules tests exactly this.
    bool certifiedAdult() const { return cert == 1 && type == 1; }
};

class Session {
public:
    static Session& Instance();

    SessionValues get() const;
    // Runs fn on the values under the lock; fn must not call back into the
    // session.
    template <typename Fn>
    auto update(Fn fn) {
        std::lock_guard<std::mutex> hold(m_lock);
        return fn(m_values);
    }

private:
    mutable std::mutex m_lock;
    SessionValues m_values;
};

// The login record.
struct LoginRecord {
    std::string uid, username, time, token;
};

class UserManager {
public:
    static UserManager& Instance();

    // Splits "key=value&..." login data (ANSI code page) into a fresh record
    // and, when it names a uid, takes it (SetLoginData).
    static LoginRecord ParseLoginData(const std::string& loginData);
    // The split alone: uid, username, time and token (each between its
    // key's '=' and the next '='; the last of a key wins).
    static LoginRecord ReadLoginData(const std::string& loginData);
    // Takes the record: the previous player's anti-addiction state and
    // windows go, then into the session, the "start" statistics, the
    // real-name status, the game window for a certified adult, and a fresh
    // anti-addiction heartbeat.
    void SetLoginData(const LoginRecord& record);

    LoginRecord record() const;

private:
    mutable std::mutex m_lock;
    LoginRecord m_record;
};

// ---- Game windows and processes ----

// An X11 window; 0 = none.
using WindowRef = uint64_t;

// The desktop's windows, as the SDK needs them. The default speaks to the
// X11 window manager (oslayer/ewmh.h); tests put their own in its place.
class GameWindows {
public:
    virtual ~GameWindows() = default;
    // Top-level windows of a process, in the desktop's order.
    virtual std::vector<WindowRef> windowsOf(int pid) = 0;
    virtual bool isVisible(WindowRef w) = 0;
    virtual void hide(WindowRef w) = 0;
    virtual void show(WindowRef w) = 0;
    // Shows a window again from minimised or hidden and brings it forward.
    virtual void restore(WindowRef w) = 0;
    virtual std::string title(WindowRef w) = 0;
    // The window's own area on the screen; false when it has gone.
    virtual bool area(WindowRef w, int& x, int& y, int& width, int& height) = 0;
    // What a search of windowsOf looks at, for the log line of a search
    // that found nothing.
    virtual std::string searchMeans() { return {}; }
};

GameWindows& gameWindows();
// Null puts the desktop's back.
void setGameWindows(GameWindows* windows);

// Ending processes. The SDK ends the game and the host itself (refused
// game, heartbeat failure, the pop-up's exit button); the default ends them
// for real, at once and without clean-up. Tests put a recorder in its
// place; after terminateSelf returns, the SDK goes on as if nothing
// followed.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // False when the process could not be opened or ended.
    virtual bool terminate(int pid) = 0;
    virtual void terminateSelf() = 0;
};

ProcessControl& processControl();
void setProcessControl(ProcessControl* control);

class HWndProcessManager {
public:
    static HWndProcessManager& Instance();

    void SetGameProcessId(uint32_t pid);
    uint32_t GameProcessId() const;
    // The process the SDK serves: this one, or the game the SDK's windows
    // process works for.
    void SetHostProcessId(uint32_t pid);
    uint32_t HostProcessId() const;

    // Hides a visible window and remembers it, unless one is remembered.
    void HideGameWnd(WindowRef w);
    // Shows the remembered window again when it is hidden, else restores
    // the given one.
    void RestoreGameWnd(WindowRef w);
    WindowRef HiddenWindow() const;

    // Ends the game process, when one is set, then the own process.
    void ExitGame();

    // True the first time in a row that a search for this game process
    // found no window.
    bool FirstMissFor(uint32_t pid);

private:
    mutable std::mutex m_lock;
    uint32_t m_gameProcessId = 0;
    uint32_t m_hostProcessId = 0;  // 0: this process
    WindowRef m_gGameWnd = 0;
    bool m_missNoted = false;
    uint32_t m_missNotedFor = 0;
};

// The game's main window, else the host's, else 0. quiet: without the
// debug-log lines (for a window that follows the game window). The first
// search for a game process that finds no window at all also says, in the
// debug log and on the standard error, what it looked at.
WindowRef GetMasterProcessHWnd(bool quiet = false);
// true hides the game window, false shows it again (restored from
// minimised and brought forward when the SDK had not hidden it).
void hideGameWindow(bool hide);
// Shows the game window again only when the SDK hid it: what a heartbeat
// that says all is well does, so that a game its player minimised or left
// behind another program stays where the player put it.
void showHiddenGameWindow();

}  // namespace portalkit
