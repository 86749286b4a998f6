// One program that plays every outside program the lobby starts. What it
// does comes from KIVO_FAKE_* variables, overridden by a file beside the
// program named after it plus ".fake" (lines KEY=VALUE, keys without the
// prefix), so that copies under different names behave differently:
//
//   RECORD=<file>      write what we were started with (see writeRecord)
//   RUNLOG=<file>      append one line per start: pid, name, command line
//   SLEEP_MS=<ms>      stay alive this long (-1: until killed)
//   EXIT=<code>        exit code (default 0)
//   SPAWN_CHILD=1      start a copy of ourselves that sleeps (a grandchild)
//   JOB_CHILD=1        the same, inside a job of ours
//   CHILD_SLEEP_MS     how long that grandchild lives (default: until killed)
//   ROLE=<name>        client, launcher, uninstaller, platform-launcher,
//                      login; roles add their own behaviour on top
//   ARGV0=<text>       run on under this argv[0], as a runner or
//                      compatibility layer runs a game: the program stays
//                      this copy, argv[0] names the game
//
// The launcher started with "-checkversion" sends its version report
// (LauncherVersionInfo, code 10025) to the relay's window:
//   VERSION_REPORT=0   send nothing
//   GAME_ID=<id>       the record's game (default: the launcher's own game,
//                      see below)
//   LOCAL_VERSION      installed version (default: ClientVersion of
//                      LauncherCfg/NewUpdateCfg.xml beside the program)
//   SERVER_VERSION     newest version (default: ClientVersion of the version
//                      file of the update service that file names, as
//                      a real launcher asks it; empty when that fails)
//   WINDOW_CLASS, WINDOW_TITLE   the launcher's window names (title given
//                      in UTF-8, sent in the ANSI code page)
//   REPORT_DELAY_MS    wait before reporting
// and records version_report=sent|no-relay|failed.
//
// A window of its own and the launcher's update result (any role):
//   WINDOW_CLASS, WINDOW_TITLE   open a bus window under these names
//   WINDOW_LOG=<file>  append "message wparam lparam" per message it gets
//   QUIT_ON=<number>   exit (with EXIT) after answering this message
//   UPDATE_RESULT=<n>  started with "-updatebyplatform": send the update
//                      result record (9033) with result n to the window
//                      REPORT_CLASS / REPORT_TITLE; UPDATE_GAME_ID (default:
//                      the launcher's own game), UPDATE_INFO, UPDATE_LOCAL,
//                      UPDATE_SERVER fill it
//   UPDATE_TO=<version>  started with "-updatebyplatform": the installation's
//                      LauncherCfg/NewUpdateCfg.xml says that version after
//                      (the update a launcher makes), before any report
//   WORK_MS=<ms>       started with "-updatebyplatform": the update takes this
//                      long before the installation changes
//   HAND_OVER=<name>   started with "-updatebyplatform": start the copy <name>
//                      beside the program with "-updatebyplatform
//                      --handed-over" and end at once, doing nothing else (a
//                      launcher handing the update to a patcher, or to a new
//                      copy of itself, which then does the update); records
//                      handed_over=<pid>
//
// A launcher's own game, as a real launcher knows it, is the game the lobby
// installed into the launcher's folder: the section of the shared database
// ("Kivo.net/Vavovuz.od" in the data home) whose InstallPath is that folder
// (the lowest id when several are), else 82. So one package serves every
// game of a catalogue, and each game's launcher reports for its own game.
//
// The helper browser (ROLE=helper): a desktop (X11) window and a bus window,
// both titled HELPER_TITLE (default "IE Browser - KivoNetHelper"). The bus
// window appends "message wparam lparam" to WINDOW_LOG for every message,
// and "navigate <url>" for each navigate record (WM_COPYDATA 12026); WM_CLOSE
// ends the program with EXIT, unless CLOSE_IGNORED=1. Records x11_window (0
// without a display).
#include <dirent.h>
#include <xcb/xcb.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/http.h"
#include "oslayer/ini.h"
#include "oslayer/job.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "protocol/launcherrecords.h"
#include "protocol/relaydefs.h"

extern char** environ;

namespace {

std::map<std::string, std::string> g_settings;

// A grandchild takes its settings from the environment its parent gave it,
// never from the copy's file (which would make it start children again).
void loadSettings(bool grandchild) {
    const std::string prefix = "KIVO_FAKE_";
    for (char** e = environ; e && *e; ++e) {
        std::string v = *e;
        if (v.rfind(prefix, 0) != 0)
            continue;
        auto eq = v.find('=');
        if (eq != std::string::npos)
            g_settings[v.substr(prefix.size(), eq - prefix.size())] = v.substr(eq + 1);
    }
    if (grandchild)
        return;
    std::ifstream in(kos::programFilePath() + ".fake");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        g_settings[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string setting(const std::string& key, const std::string& fallback = {}) {
    auto it = g_settings.find(key);
    return it == g_settings.end() ? fallback : it->second;
}

long numberSetting(const std::string& key, long fallback) {
    std::string v = setting(key);
    if (v.empty())
        return fallback;
    return std::strtol(v.c_str(), nullptr, 10);
}

// Values are written on one line each: '\' and line ends escaped.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    return out;
}

// Whole file or nothing: tests wait for the name to appear.
void writeAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::rename(tmp.c_str(), path.c_str());
}

struct Run {
    int argc;
    char** argv;
    std::string cmdline;
    std::map<std::string, std::string> extra;  // added by roles and children
    std::string fds;                           // taken before we open anything
};

// Descriptors we were given beyond 0, 1 and 2 (none should leak to us).
std::string openFds() {
    std::string out;
    DIR* d = opendir("/proc/self/fd");
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == dirfd(d))
            continue;
        out += (out.empty() ? "" : ",") + std::string(e->d_name);
    }
    closedir(d);
    return out;
}

void writeRecord(const Run& run) {
    std::string path = setting("RECORD");
    if (path.empty())
        return;
    std::ostringstream r;
    r << "pid=" << getpid() << "\n";
    r << "ppid=" << getppid() << "\n";
    r << "exe=" << escape(kos::programFilePath()) << "\n";
    std::string exe = kos::programFilePath();
    r << "name=" << escape(exe.substr(exe.rfind('/') + 1)) << "\n";
    char cwd[4096];
    r << "cwd=" << escape(getcwd(cwd, sizeof cwd) ? cwd : "") << "\n";
    r << "cmdline=" << escape(run.cmdline) << "\n";
    const char* show = std::getenv("KIVO_SHOW");
    r << "show=" << (show ? show : "") << "\n";
    r << "role=" << escape(setting("ROLE")) << "\n";
    r << "open_fds=" << run.fds << "\n";
    r << "argc=" << run.argc << "\n";
    for (int i = 0; i < run.argc; ++i)
        r << "argv" << i << "=" << escape(run.argv[i]) << "\n";
    for (const auto& [k, v] : run.extra)
        r << k << "=" << escape(v) << "\n";
    writeAtomically(path, r.str());
}

void appendRunLog(const Run& run) {
    std::string path = setting("RUNLOG");
    if (path.empty())
        return;
    std::string exe = kos::programFilePath();
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << getpid() << " " << exe.substr(exe.rfind('/') + 1) << " " << escape(run.cmdline) << "\n";
}

// A grandchild: a copy of ourselves with its own record and no children.
void startGrandchild(Run& run, bool inJob, kos::Job& job) {
    for (const char* key : {"KIVO_FAKE_SPAWN_CHILD", "KIVO_FAKE_JOB_CHILD", "KIVO_FAKE_RUNLOG", "KIVO_FAKE_ROLE"})
        unsetenv(key);
    std::string record = setting("RECORD");
    setenv("KIVO_FAKE_RECORD", record.empty() ? "" : (record + ".child").c_str(), 1);
    setenv("KIVO_FAKE_SLEEP_MS", setting("CHILD_SLEEP_MS", "-1").c_str(), 1);
    setenv("KIVO_FAKE_EXIT", "0", 1);
    const std::string self = kos::programFilePath();
    kos::SpawnResult r = inJob ? job.spawn(self, "--grandchild") : kos::spawn(self, "--grandchild");
    run.extra["child_pid"] = r.ok() ? std::to_string(r.process.pid()) : "0";
    run.extra["child_error"] = std::to_string(r.error);
    r.process.release();
}

void sleepAsTold() {
    long ms = numberSetting("SLEEP_MS", 0);
    if (ms < 0) {
        for (;;)
            pause();
    }
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- The launcher's version report ("-checkversion") ---------------------------

bool hasArgument(const Run& run, const std::string& wanted) {
    for (int i = 1; i < run.argc; ++i)
        if (run.argv[i] == wanted)
            return true;
    return false;
}

// The text of the first <tag> element of an XML text; empty without one.
std::string elementText(const std::string& xml, const std::string& tag) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    size_t from = xml.find(open);
    size_t to = from == std::string::npos ? from : xml.find(close, from);
    return to == std::string::npos ? std::string() : xml.substr(from + open.size(), to - from - open.size());
}

// The installation's update file, as the real launcher keeps it.
std::string installedUpdateFile() {
    std::string exe = kos::programFilePath();
    std::ifstream in(exe.substr(0, exe.rfind('/') + 1) + "LauncherCfg/NewUpdateCfg.xml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The newest version, from the version file of the installation's update
// service.
std::string newestClientVersion(const std::string& installed) {
    std::string base = elementText(installed, "UpdateInfoURL");
    if (base.empty())
        return {};
    kos::HttpRequest request;
    request.url = base + "/xclient_unpack/bin/launchercfg/newupdatecfg.xml";
    request.connectTimeoutMs = 5000;
    request.stallTimeoutMs = 5000;
    kos::HttpResult reply = kos::httpFetch(request);
    return reply.ok ? elementText(reply.body, "ClientVersion") : std::string();
}

void putText(char (&field)[LAUNCHER_TEXT_SIZE], const std::string& text) { text.copy(field, LAUNCHER_TEXT_SIZE - 1); }

// A folder as written anywhere (either separator, trailing ones or not),
// for comparing.
std::string folderKey(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    std::string out = ec ? path : canonical.string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// The game the lobby installed into this program's folder (see the header).
long ownGameId() {
    std::string data = kos::specialFolder(kos::SpecialFolder::CommonAppData);
    if (!data.empty() && data.back() != '/')
        data += '/';
    const std::string database = data + "Kivo.net/Vavovuz.od";
    const std::string exe = kos::programFilePath();
    const std::string own = folderKey(exe.substr(0, exe.rfind('/') + 1));
    long found = -1;
    for (const std::wstring& section : kos::iniSectionNames(database)) {
        char* end = nullptr;
        const std::string name = kos::wideToUtf8(section);
        const long id = std::strtol(name.c_str(), &end, 10);
        if (name.empty() || *end != '\0' || id <= 0)
            continue;
        const std::wstring path = kos::iniGetString(database, section, L"InstallPath");
        if (!path.empty() && folderKey(kos::wideToUtf8(path)) == own && (found < 0 || id < found))
            found = id;
    }
    return found > 0 ? found : 82;
}

// The record's game: the setting, else the launcher's own game.
int32_t reportedGameId(const std::string& key) {
    return static_cast<int32_t>(setting(key).empty() ? ownGameId() : numberSetting(key, 82));
}

void reportVersion(Run& run) {
    if (setting("VERSION_REPORT", "1") != "1")
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(numberSetting("REPORT_DELAY_MS", 0)));
    LauncherVersionInfo record{};
    record.gameId = reportedGameId("GAME_ID");
    const std::string installed = installedUpdateFile();
    putText(record.localVersion, setting("LOCAL_VERSION", elementText(installed, "ClientVersion")));
    auto newest = g_settings.find("SERVER_VERSION");
    putText(record.serverVersion, newest != g_settings.end() ? newest->second : newestClientVersion(installed));
    putText(record.launcherWindowClass, setting("WINDOW_CLASS", "KIVO_LAUNCHER_VEKHERO"));
    putText(record.launcherWindowTitle, kos::wideToAnsi(kos::utf8ToWide(setting("WINDOW_TITLE", "Vek英雄"))));

    // The relay may still be starting.
    kos::WindowRef relay;
    for (int i = 0; i < 200 && !(relay = kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!relay) {
        run.extra["version_report"] = "no-relay";
        return;
    }
    std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
    bool sent = kos::sendMessage(relay, kos::copyDataMessage(RELAY_CODE_VERSION_INFO, bytes), 10000).ok();
    run.extra["version_report"] = sent ? "sent" : "failed";
}

void launcherRole(Run& run) {
    if (hasArgument(run, "-checkversion"))
        reportVersion(run);
}

// ---- A window of our own, and the launcher's update result

// Opens the window on a thread that serves it; returns once it exists.
// A message QUIT_ON ends the process after its answer went out.
void openWindowAsTold(Run& run) {
    const std::string windowClass = setting("WINDOW_CLASS"), title = setting("WINDOW_TITLE");
    if (windowClass.empty() && title.empty())
        return;
    const long quitOn = numberSetting("QUIT_ON", -1);
    const std::string log = setting("WINDOW_LOG");
    const int exitCode = static_cast<int>(numberSetting("EXIT", 0));
    std::promise<bool> made;
    std::future<bool> ready = made.get_future();
    std::thread([made = std::move(made), windowClass, title, quitOn, log, exitCode]() mutable {
        std::unique_ptr<kos::BusWindow> window;
        auto handler = [&window, quitOn, log](const kos::BusMessage& m) -> int64_t {
            if (!log.empty()) {
                std::ofstream out(log, std::ios::app | std::ios::binary);
                out << m.message << " " << m.wParam << " " << m.lParam << "\n";
            }
            if (quitOn >= 0 && m.message == static_cast<uint32_t>(quitOn)) {
                window->destroy();
                kos::BusLoop::current().quit(0);
            }
            return 0;
        };
        window = kos::BusWindow::create(kos::utf8ToWide(windowClass), kos::utf8ToWide(title), handler);
        made.set_value(window != nullptr);
        if (!window)
            return;
        kos::BusLoop::current().run();
        std::fflush(nullptr);
        _exit(exitCode);
    }).detach();
    run.extra["window"] = ready.get() ? "1" : "0";
}

// The installation brought to the version UPDATE_TO, as an update does:
// its update file beside the program says so afterwards.
void updateInstallationAsTold(Run& run) {
    const std::string version = setting("UPDATE_TO");
    if (version.empty() || !hasArgument(run, "-updatebyplatform"))
        return;
    std::string text = installedUpdateFile();
    const std::string open = "<ClientVersion>", close = "</ClientVersion>";
    const size_t from = text.find(open), to = from == std::string::npos ? from : text.find(close, from);
    if (to == std::string::npos)
        return;
    text.replace(from + open.size(), to - from - open.size(), version);
    const std::string exe = kos::programFilePath();
    const std::string path = exe.substr(0, exe.rfind('/') + 1) + "LauncherCfg/NewUpdateCfg.xml";
    std::ofstream(path + ".new", std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(path + ".new", path);
    run.extra["updated_to"] = version;
}

// The update handed over to another program (see HAND_OVER); true when it
// was, and this run ends.
bool handOverAsTold(Run& run) {
    const std::string successor = setting("HAND_OVER");
    if (successor.empty() || !hasArgument(run, "-updatebyplatform") || hasArgument(run, "--handed-over"))
        return false;
    const std::string exe = kos::programFilePath();
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    kos::SpawnResult started = kos::spawn(folder + successor, "-updatebyplatform --handed-over", folder);
    run.extra["handed_over"] = started.ok() ? std::to_string(started.process.pid()) : "0";
    started.process.release();
    return true;
}

void workAsTold(const Run& run) {
    const long ms = numberSetting("WORK_MS", 0);
    if (ms > 0 && hasArgument(run, "-updatebyplatform"))
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void sendUpdateResultAsTold(Run& run) {
    if (setting("UPDATE_RESULT").empty() || !hasArgument(run, "-updatebyplatform"))
        return;
    LauncherUpdateResult record{};
    record.gameId = reportedGameId("UPDATE_GAME_ID");
    record.result = static_cast<int32_t>(numberSetting("UPDATE_RESULT", 0));
    auto put = [](char(&field)[LAUNCHER_TEXT_SIZE], const std::string& text) {
        text.copy(field, LAUNCHER_TEXT_SIZE - 1);
    };
    put(record.info, setting("UPDATE_INFO"));
    put(record.localVersion, setting("UPDATE_LOCAL"));
    put(record.serverVersion, setting("UPDATE_SERVER"));
    kos::WindowRef target =
        kos::findWindow(kos::utf8ToWide(setting("REPORT_CLASS")), kos::utf8ToWide(setting("REPORT_TITLE")));
    const std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
    kos::SendResult sent = kos::sendMessage(target, kos::copyDataMessage(9033, bytes));
    run.extra["update_sent"] = sent.ok() ? "1" : "0";
}

// ---- The helper browser

// A mapped top-level window titled `title` that names this process; it lives
// as long as the program. 0 without a display.
uint32_t openDesktopWindow(const std::string& title) {
    static xcb_connection_t* c = nullptr;
    c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c))
        return 0;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t window = xcb_generate_id(c);
    const uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    auto atom = [](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    const uint32_t pid = static_cast<uint32_t>(getpid());
    const auto length = static_cast<uint32_t>(title.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, length, title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, length,
                        title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, window);
    xcb_flush(c);
    return window;
}

// The URL of a navigate record: int32 length in UTF-16 units, then the text.
std::string navigateUrl(const std::string& bytes) {
    int32_t units = 0;
    if (bytes.size() < sizeof units)
        return {};
    std::memcpy(&units, bytes.data(), sizeof units);
    std::u16string text;
    for (size_t i = 0; i < static_cast<size_t>(units > 0 ? units : 0) && 4 + 2 * i + 1 < bytes.size(); ++i) {
        char16_t unit = 0;
        std::memcpy(&unit, bytes.data() + 4 + 2 * i, 2);
        text.push_back(unit);
    }
    return kos::wideToUtf8(std::wstring(text.begin(), text.end()));
}

void helperRole(Run& run) {
    const std::string title = setting("HELPER_TITLE", "IE Browser - KivoNetHelper");
    // START_AFTER_MS: nothing comes up for that long; DESKTOP_AFTER_MS: the
    // desktop window comes up that long after the bus window. Either, as a
    // helper's may on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0L, numberSetting("START_AFTER_MS", 0))));
    const long desktopAfterMs = numberSetting("DESKTOP_AFTER_MS", -1);
    if (desktopAfterMs < 0)
        run.extra["x11_window"] = std::to_string(openDesktopWindow(title));
    const std::string log = setting("WINDOW_LOG");
    const int exitCode = static_cast<int>(numberSetting("EXIT", 0));
    const bool closeIgnored = setting("CLOSE_IGNORED") == "1";
    std::promise<bool> made;
    std::future<bool> ready = made.get_future();
    std::thread([made = std::move(made), title, log, exitCode, closeIgnored]() mutable {
        std::unique_ptr<kos::BusWindow> window;
        auto handler = [&window, log, exitCode, closeIgnored](const kos::BusMessage& m) -> int64_t {
            if (!log.empty()) {
                std::ofstream out(log, std::ios::app | std::ios::binary);
                out << m.message << " " << m.wParam << " " << m.lParam << "\n";
                if (m.message == kos::kMsgCopyData && m.dwData == 12026)
                    out << "navigate " << navigateUrl(m.data) << "\n";
            }
            if (m.message == kos::kMsgClose && !closeIgnored) {
                window->destroy();
                std::fflush(nullptr);
                _exit(exitCode);
            }
            return 0;
        };
        window = kos::BusWindow::create(L"KivoNetHelper", kos::utf8ToWide(title), handler);
        made.set_value(window != nullptr);
        if (window)
            kos::BusLoop::current().run();
    }).detach();
    run.extra["window"] = ready.get() ? "1" : "0";
    if (desktopAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(desktopAfterMs));
        run.extra["x11_window"] = std::to_string(openDesktopWindow(title));
    }
}

// Roles add their behaviour here as the lobby's features arrive.
using RoleFn = std::function<void(Run&)>;
const std::map<std::string, RoleFn>& roles() {
    static const std::map<std::string, RoleFn> table = {
        {"client", [](Run&) {}},      {"launcher", launcherRole},
        {"uninstaller", [](Run&) {}}, {"platform-launcher", [](Run&) {}},
        {"login", [](Run&) {}},       {"helper", helperRole},
    };
    return table;
}

// Starts this copy again under the argv[0] ARGV0 names; returns only when
// there is none, or we run under it already.
void runUnderArgv0(int argc, char** argv) {
    const std::string argv0 = setting("ARGV0");
    if (argv0.empty() || argv0 == argv[0])
        return;
    std::vector<char*> args(argv, argv + argc + 1);
    args[0] = const_cast<char*>(argv0.c_str());
    ::execv("/proc/self/exe", args.data());
    std::perror("execv");
    std::exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    const bool grandchild = argc > 1 && std::string(argv[1]) == "--grandchild";
    loadSettings(grandchild);
    if (!grandchild)
        runUnderArgv0(argc, argv);
    Run run{argc, argv, kos::rawCommandLine(argc, argv), {}, openFds()};
    appendRunLog(run);

    kos::Job job = kos::Job::create();
    if (!grandchild && setting("SPAWN_CHILD") == "1")
        startGrandchild(run, false, job);
    else if (!grandchild && setting("JOB_CHILD") == "1")
        startGrandchild(run, true, job);

    auto role = roles().find(setting("ROLE"));
    if (role != roles().end())
        role->second(run);
    if (handOverAsTold(run)) {
        writeRecord(run);
        std::fflush(nullptr);
        return static_cast<int>(numberSetting("EXIT", 0));
    }
    openWindowAsTold(run);
    workAsTold(run);
    updateInstallationAsTold(run);
    sendUpdateResultAsTold(run);

    writeRecord(run);
    sleepAsTold();
    std::fflush(nullptr);
    return static_cast<int>(numberSetting("EXIT", 0));
}
