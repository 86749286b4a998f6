/*
 * Holds the player's session and login record, and finds, hides, restores and ends the game's
 * windows and processes. A login text is parsed by UserManager, copied into Session and followed
 * by the real-name request and the heartbeat. Window work goes through GameWindows and process
 * work through ProcessControl, both replaceable at run time, with X11 and operating-system
 * versions as defaults. HWndProcessManager keeps the process ids and the one window the SDK has
 * hidden, which a later restore needs because the search passes over hidden windows.
 */
#include "session.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "antiaddict.h"
#include "apiservice.h"
#include "debuglog.h"
#include "oslayer/ewmh.h"
#include "oslayer/process.h"
#include "oslayer/seams.h"
#include "statreport.h"

namespace portalkit {

// ---- Session ----

Session& Session::Instance() {
    static auto* instance = new kos::seams::Singleton<Session>;
    return instance->get([] { return new Session(); });
}

// Returns a copy made under the lock: the caller can read it at leisure, but has to call again to
// see later updates.
SessionValues Session::get() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_values;
}

// ---- UserManager ----

UserManager& UserManager::Instance() {
    static auto* instance = new kos::seams::Singleton<UserManager>;
    return instance->get([] { return new UserManager(); });
}

// A text without a uid changes nothing: the record is returned, but no player is set and no
// request goes out.
LoginRecord UserManager::ParseLoginData(const std::string& loginData) {
    const LoginRecord record = ReadLoginData(loginData);
    if (!record.uid.empty())
        Instance().SetLoginData(record);
    return record;
}

// Splits at '&', then takes the value between the first and second '=' of a part.
// "uid=7&token=ab=cd" gives uid "7" and token "ab". Parts without '=' and unknown keys are passed
// over, and of a repeated key the last one counts.
LoginRecord UserManager::ReadLoginData(const std::string& loginData) {
    LoginRecord record;
    size_t pos = 0;
    while (pos <= loginData.size()) {
        size_t end = loginData.find('&', pos);
        if (end == std::string::npos)
            end = loginData.size();
        const std::string part = loginData.substr(pos, end - pos);
        // After the last part this is size + 1, which ends the loop; an empty text makes one round
        // with an empty part.
        pos = end + 1;
        const size_t eq = part.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = part.substr(0, eq);
        const size_t second = part.find('=', eq + 1);
        const std::string value =
            part.substr(eq + 1, second == std::string::npos ? std::string::npos : second - eq - 1);
        if (key == "uid")
            record.uid = value;
        else if (key == "username")
            record.username = value;
        else if (key == "time")
            record.time = value;
        else if (key == "token")
            record.token = value;
    }
    return record;
}

// Switches the SDK to a new player. The order matters: the old player's state goes first, then
// record and session take the new one, and the requests and the heartbeat follow. It runs on the
// caller's thread.
void UserManager::SetLoginData(const LoginRecord& record) {
    // Nothing of the player before acts for this one: their windows would
    // certify the wrong account, and their flag would keep this one's page
    // away.
    AntiAddictManager::Instance().ForgetPlayer();
    {
        // Held for the assignment alone, so record() does not wait on the requests below.
        std::lock_guard<std::mutex> hold(m_lock);
        m_record = record;
    }
    Session::Instance().update([&](SessionValues& v) {
        v.uid = record.uid;
        v.username = record.username;
    });
    if (!record.uid.empty())
        StatReport::Start();
    ApiService::RealNameStatus(record.uid);
    // The session is read afresh after the real-name request, not from values taken before it.
    if (Session::Instance().get().certifiedAdult())
        hideGameWindow(false);
    AntiAddictManager::Instance().Reset();
    AntiAddictManager::Instance().StartHeartBeatThread();
}

LoginRecord UserManager::record() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_record;
}

// ---- Windows and processes ----

namespace {

// The default GameWindows, working on the X11 display.
class DesktopWindows : public GameWindows {
public:
    // The process's main windows: the SDK's own windows and the game's
    // dialogs are transient for another and never taken for the game's.
    std::vector<WindowRef> windowsOf(int pid) override { return kos::x11MainWindowsOfProcess(pid); }
    // A minimised window is the game's too: hidden, it comes back restored.
    bool isVisible(WindowRef w) override { return kos::x11WindowVisible(w) || kos::x11WindowMinimised(w); }
    void hide(WindowRef w) override { kos::hideX11Window(w); }
    void show(WindowRef w) override { kos::showX11Window(w); }
    void restore(WindowRef w) override {
        kos::showX11Window(w);
        kos::activateX11Window(w);
    }
    std::string title(WindowRef w) override { return kos::x11WindowTitle(w); }
    // Describes in one sentence what the window search could look at, for the message of
    // noteNoWindow. Without a display it names the DISPLAY setting instead, as there are no
    // windows to count.
    std::string searchMeans() override {
        const kos::X11WindowSearch facts = kos::x11WindowSearch();
        if (!facts.display) {
            const char* display = std::getenv("DISPLAY");
            return std::string("no X11 display answers (") +
                   (display && *display ? "DISPLAY=" + std::string(display) : std::string("DISPLAY is not set")) +
                   "); no game window is hidden and the SDK's windows stand over none";
        }
        std::string text = std::to_string(facts.topLevelWindows) + " top-level windows on the display";
        text += facts.windowManager
                    ? ", " + std::to_string(facts.managedWindows) + " of them in the window manager's list"
                    : ", no window manager runs";
        text += ", each asked for its _NET_WM_PID";
        text += facts.clientProcesses ? " and the X server for the process that made it (X-Resource)"
                                      : "; the X server cannot tell which process made a window (no X-Resource 1.2 "
                                        "or no libxcb-res)";
        return text + "; the SDK's dialogs open in the middle of the primary monitor and no game window is hidden";
    }
    // On false the four outputs are left as the caller set them.
    bool area(WindowRef w, int& x, int& y, int& width, int& height) override {
        kos::X11Rect r;
        if (!kos::x11WindowGeometry(w, r))
            return false;
        x = r.x;
        y = r.y;
        width = r.width;
        height = r.height;
        return true;
    }
};

// The browser engine's helper processes: the programs it started (its
// zygotes) and what those started (the pages' processes). An ending without
// clean-up would leave them to notice it by themselves, which a busy
// machine can delay by seconds.
void endEngineHelpers() {
    const char* custom = std::getenv("QTWEBENGINEPROCESS_PATH");
    std::string helper = custom && *custom ? custom : "QtWebEngineProcess";
    // Keeps the file name alone. Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the
    // whole text stays.
    helper = helper.substr(helper.rfind('/') + 1);
    const int self = kos::currentProcessId();
    // Collected in one pass: if this process is 100, its helper 110 matches by parent and name,
    // and 120, started by 110, matches because its parent is already in the set. A child listed
    // before its parent would be missed.
    std::set<int> helpers;
    // Oldest first: a parent comes before what it started.
    for (const kos::ProcessInfo& p : kos::listProcesses())
        if ((p.parentPid == self && p.name == helper) || helpers.count(p.parentPid))
            helpers.insert(p.pid);
    for (int pid : helpers)
        kos::killProcess(pid);
}

// The default ProcessControl, which really ends processes.
class RealProcessControl : public ProcessControl {
public:
    bool terminate(int pid) override { return kos::killProcess(pid); }
    void terminateSelf() override {
        // Must come before _Exit, which does not return and runs neither exit handlers nor static
        // destructors that could end the helpers.
        endEngineHelpers();
        std::_Exit(0);
    }
};

// Replacements for the defaults, null when none is set. They are not owned: nothing here deletes
// them, so whoever sets one keeps it alive while it is in use.
std::atomic<GameWindows*> g_windows{nullptr};
std::atomic<ProcessControl*> g_processes{nullptr};

}  // namespace

GameWindows& gameWindows() {
    static auto* desktop = new DesktopWindows();
    // Loaded once, so the test and the use see the same pointer even if another thread replaces it
    // in between.
    GameWindows* w = g_windows.load();
    return w ? *w : *desktop;
}

void setGameWindows(GameWindows* windows) { g_windows = windows; }

ProcessControl& processControl() {
    static auto* real = new RealProcessControl();
    ProcessControl* p = g_processes.load();
    return p ? *p : *real;
}

void setProcessControl(ProcessControl* control) { g_processes = control; }

HWndProcessManager& HWndProcessManager::Instance() {
    static auto* instance = new kos::seams::Singleton<HWndProcessManager>;
    return instance->get([] { return new HWndProcessManager(); });
}

void HWndProcessManager::SetGameProcessId(uint32_t pid) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_gameProcessId = pid;
}

void HWndProcessManager::SetHostProcessId(uint32_t pid) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_hostProcessId = pid;
}

// Until a host id is set, the host is this process itself.
uint32_t HWndProcessManager::HostProcessId() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_hostProcessId ? m_hostProcessId : static_cast<uint32_t>(kos::currentProcessId());
}

uint32_t HWndProcessManager::GameProcessId() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gameProcessId;
}

WindowRef HWndProcessManager::HiddenWindow() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gGameWnd;
}

// Hides a visible window and remembers it. One window is remembered at a time, so a second call
// while one is held does nothing; a null or already invisible window is not taken either.
void HWndProcessManager::HideGameWnd(WindowRef w) {
    GameWindows& windows = gameWindows();
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_gGameWnd != 0 || w == 0 || !windows.isVisible(w))
        return;
    // The test above and this assignment share one lock, so two threads cannot both hide a window
    // and lose the first handle.
    m_gGameWnd = w;
    windows.hide(w);
}

// The remembered window takes precedence: if it is still hidden it is shown and forgotten, and w
// is not touched. Otherwise w is restored and activated; with w = 0 that step is skipped.
void HWndProcessManager::RestoreGameWnd(WindowRef w) {
    GameWindows& windows = gameWindows();
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_gGameWnd != 0 && !windows.isVisible(m_gGameWnd)) {
        windows.show(m_gGameWnd);
        m_gGameWnd = 0;
        return;
    }
    if (w != 0)
        windows.restore(w);
}

// Remembers the last process id alone: calls for 5, 5, 7, 5 give true, false, true, true. The
// separate flag lets id 0, no game set, count as a first miss too.
bool HWndProcessManager::FirstMissFor(uint32_t pid) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_missNoted && m_missNotedFor == pid)
        return false;
    m_missNoted = true;
    m_missNotedFor = pid;
    return true;
}

// Ends the game's process and then this one. The game comes first because the default
// terminateSelf does not return. An id of 0 or the host's own is not terminated as a game.
void HWndProcessManager::ExitGame() {
    const uint32_t game = GameProcessId();
    ProcessControl& control = processControl();
    if (game != 0 && game != HostProcessId())
        control.terminate(static_cast<int>(game));
    control.terminateSelf();
}

namespace {

// Once per game process: a game whose window cannot be found is neither
// hidden nor has the SDK's dialogs over it, so the developer is told what
// the search looked at.
void noteNoWindow(GameWindows& windows) {
    const uint32_t game = HWndProcessManager::Instance().GameProcessId();
    if (!HWndProcessManager::Instance().FirstMissFor(game))
        return;
    const std::string self =
        "this program (process " + std::to_string(HWndProcessManager::Instance().HostProcessId()) + ")";
    // With game 42 and host 7 this reads "no visible window of the game (process 42) nor of this
    // program (process 7)"; with no game id set, the program alone is named.
    const std::string line = "portalkit: no visible window of " +
                             (game != 0 ? "the game (process " + std::to_string(game) + ") nor of " + self : self) +
                             ": " + windows.searchMeans();
    debugLog(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

// Finds the window to act on: the first visible one of the game's process, else of the host's,
// else 0. A window the SDK has hidden fails the visibility test and is not found here. With quiet
// set, neither the result nor a miss is logged.
WindowRef GetMasterProcessHWnd(bool quiet) {
    GameWindows& windows = gameWindows();
    auto firstVisible = [&](int pid) -> WindowRef {
        // Covers id 0, when no game has been set, and ids too large for int, which turn negative
        // in the cast.
        if (pid <= 0)
            return 0;
        for (WindowRef w : windows.windowsOf(pid))
            if (windows.isVisible(w))
                return w;
        return 0;
    };
    WindowRef found = firstVisible(static_cast<int>(HWndProcessManager::Instance().GameProcessId()));
    if (found == 0)
        found = firstVisible(static_cast<int>(HWndProcessManager::Instance().HostProcessId()));
    if (quiet)
        return found;
    if (found == 0) {
        debugLog("HWndProcessManager::GetCurrentProcessWindow()， 获取当前进程的主窗口句柄失败, 返回空句柄");
        // A game the SDK hid itself is not missing.
        if (HWndProcessManager::Instance().HiddenWindow() == 0)
            noteNoWindow(windows);
        return 0;
    }
    debugLog("GetMasterProcessHWnd: title=" + windows.title(found));
    return found;
}

// The search runs before the manager's method is called, since it takes the manager's lock itself
// through the id getters. When showing, the window found serves as the fallback if none is
// remembered as hidden.
void hideGameWindow(bool hide) {
    const WindowRef w = GetMasterProcessHWnd();
    if (hide)
        HWndProcessManager::Instance().HideGameWnd(w);
    else
        HWndProcessManager::Instance().RestoreGameWnd(w);
}

// Passing 0 limits this to the remembered window: no other one is raised or activated.
void showHiddenGameWindow() { HWndProcessManager::Instance().RestoreGameWnd(0); }

}  // namespace portalkit
