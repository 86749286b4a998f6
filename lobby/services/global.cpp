/*
 * Runs the work behind the application-wide object: closing and starting the relay, measuring
 * server latency, messaging the crash-report windows and writing log lines. Other processes are
 * found by window class or program name and spoken to through window messages, with deadlines
 * taken from the tick count. Closing the relay escalates from asking its window, through a short
 * wait, to killing the processes left over. A background ping pass shares one PingPass between its
 * thread and the receiver's thread, and its lock decides whether a result may still be posted.
 */
#include "global.h"
#include "accountscreens.h"
#include "oslayer/thread.h"

#include <QMetaObject>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "libcommon/inifile.h"
#include "oslayer/clock.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/processunder.h"
#include "oslayer/seams.h"
#include "oslayer/text.h"
#include "oslayer/version.h"
#include "oslayer/winbus.h"
#include "libcommon/pathutil.h"
#include "ping.h"
#include "protocol/relaydefs.h"

namespace {

// The process-wide ping object.
CPing g_ping;

// How long the relay is asked to close before it is ended.
constexpr int64_t kRelayCloseWaitMs = 3000;
// How long a closed relay may take to end before it is ended.
constexpr int64_t kRelayEndWaitMs = 500;

constexpr uint32_t kDumpLogStart = 0x404;
constexpr uint32_t kDumpLogExit = 0x406;
constexpr uint32_t kDumpLogSettings = 0x407;
constexpr int64_t kDaemonWindowWaitMs = 5000;

// The relay processes of this lobby: this user's started from its program
// folder, and those whose relay window it was closing. Relays of other
// installations are left alone.
std::vector<int> ownRelays(const std::set<int>& windowOwners) {
    // The folder search comes first; the search by name then adds only window owners not yet
    // listed. With 10 and 11 found in the folder and 11 and 12 as owners, the result is 10, 11,
    // 12, so no process is ended twice.
    const std::string relayName = kos::wideToUtf8(RELAY_PROGRAM_NAME);
    std::vector<int> pids = kos::findProcessesUnder(relayName, {kos::programDir()}, kos::FolderDepth::DirectlyIn);
    for (int pid : kos::findProcessesByName(relayName))
        if (windowOwners.count(pid) != 0 && std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    return pids;
}

kos::BusMessage postedMessage(uint32_t message, int64_t lParam) {
    kos::BusMessage m;
    m.message = message;
    m.wParam = static_cast<uint64_t>(kos::currentProcessId());
    m.lParam = lParam;
    return m;
}

// An empty window gives false before anything is posted, so callers can pass a failed lookup
// straight in.
bool postTo(const kos::WindowRef& window, uint32_t message, int64_t lParam) {
    return window && kos::postMessage(window, postedMessage(message, lParam)) == kos::BusStatus::Ok;
}

// The record's host as UTF-8; the field may lack its terminating zero.
std::string hostOf(const ServerItem& item) { return kos::wideToUtf8(ServerText(item.col4)); }

kos::WindowRef dumpLogWindow(unsigned id) { return kos::findWindow(CGlobal::MakeDumpLogWndName(id), L""); }

}  // namespace

// Held by shared_ptr because the thread is detached and may outlast the call that started it. list
// and report are filled before the thread starts and only read afterwards, so lock has to guard
// receiver alone.
struct CGlobal::PingPass {
    std::vector<ServerItem> list;
    PingReport report;
    std::mutex lock;
    QObject* receiver = nullptr;  // null once it has been destroyed
    QMetaObject::Connection watch;
};

CGlobal::CGlobal() { m_account.ServeHttpHelper(); }

CGlobal::~CGlobal() = default;

CGlobal* CGlobal::instance() {
    static kos::seams::Singleton<CGlobal> global;
    return &global.get([] { return new CGlobal; });
}

void CGlobal::LogText(std::wstring text) { WriteAppLine(std::move(text)); }

// The unformatted format travels beside the finished text because the limit is counted per format:
// lines that differ only in their arguments share one allowance.
void CGlobal::LogOutsideText(std::wstring_view format, std::wstring text) {
    CAppLog::Instance().WriteOutsideLine(L"[App]" + std::wstring(format),
                                         L"[App]" + applog::Cut(std::move(text), applog::kMaxText));
}

bool CGlobal::ExitCoreProgram() {
    WriteLog(L"[ExitCoreProgram]", L"1");
    const uint64_t deadline = kos::tickCount() + static_cast<uint64_t>(kos::scaled(kRelayCloseWaitMs).count());
    std::set<int> owners;
    kos::BusMessage close;
    close.message = kos::kMsgClose;
    for (;;) {
        // Looked up afresh each round, so a second relay window is found and asked once the first
        // has gone.
        kos::WindowRef relay = kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE);
        if (!relay)
            break;
        // Recorded before the deadline check, so a relay that refuses to close is still among
        // those ended below, even if it was started from another folder.
        owners.insert(relay.pid);
        if (kos::tickCount() >= deadline) {
            Log(L"[ExitCoreProgram]The relay window did not close; ending the relay.");
            break;
        }
        kos::sendMessage(relay, close, RELAY_CLOSE_SEND_TIMEOUT_MS);
        kos::sleepMs(10);
    }
    WriteLog(L"[ExitCoreProgram]", L"2");
    // The relays that were asked get a moment to end by themselves.
    const uint64_t settled = kos::tickCount() + static_cast<uint64_t>(kos::scaled(kRelayEndWaitMs).count());
    // The owners share one deadline: once it has passed, the rest are not waited for. A wait begun
    // just before it can still run its full length.
    for (int pid : owners) {
        kos::Process relay = kos::Process::watch(pid);
        if (relay.valid() && kos::tickCount() < settled)
            relay.wait(kRelayEndWaitMs);
    }
    for (int pid : ownRelays(owners))
        kos::killProcess(pid);
    return true;
}

int CGlobal::PingHost(const char* host) { return g_ping.Ping(host); }

void CGlobal::PingServerList(std::vector<ServerItem>& list) {
    for (ServerItem& item : list)
        item.latency = PingHost(hostOf(item).c_str());
}

bool CGlobal::StartPingThread(std::vector<ServerItem> list, QObject* receiver, PingReport report) {
    if (!receiver || !report)
        return false;
    auto pass = std::make_shared<PingPass>();
    pass->list = std::move(list);
    pass->report = std::move(report);
    pass->receiver = receiver;
    // Runs on the receiver's thread while it is destroyed; a report being
    // posted at that moment finishes first and is then dropped with the
    // receiver's other pending events.
    pass->watch = QObject::connect(receiver, &QObject::destroyed, [weak = std::weak_ptr<PingPass>(pass)] {
        // The weak pointer keeps the connection from holding the pass alive; after the pass has
        // ended there is nothing left to clear.
        if (auto p = weak.lock()) {
            std::lock_guard<std::mutex> hold(p->lock);
            p->receiver = nullptr;
        }
    });
    // std::thread throws system_error when no thread can be started; the connection made above is
    // then removed, as no pass will run.
    try {
        std::thread(&CGlobal::PingServerListThread, pass).detach();
    } catch (const std::system_error&) {
        QObject::disconnect(pass->watch);
        return false;
    }
    return true;
}

void CGlobal::PingServerListThread(std::shared_ptr<PingPass> pass) {
    kos::useAltSignalStack();
    for (size_t i = 0; i < pass->list.size(); ++i) {
        {
            std::lock_guard<std::mutex> hold(pass->lock);
            if (!pass->receiver)
                return;
        }
        // The ping runs without the lock, so destroying the receiver never has to wait for a slow
        // host. That is why receiver is checked again afterwards, and the lock then stays held
        // through the post so the receiver cannot vanish in between.
        ServerItem measured = pass->list[i];
        measured.latency = g_ping.Ping(hostOf(measured).c_str());
        std::lock_guard<std::mutex> hold(pass->lock);
        if (!pass->receiver)
            return;
        QMetaObject::invokeMethod(
            pass->receiver, [report = pass->report, i, measured] { report(i, measured); }, Qt::QueuedConnection);
    }
    QObject::disconnect(pass->watch);
}

std::wstring CGlobal::MakeDumpLogWndName(unsigned id) {
    // The prefix has 39 characters and a 32-bit id adds at most ten digits, so the longest name
    // has 49 and stays below the cut at 63.
    std::wstring name = L"Global\\KIVO_SEND_DUMP_AND_LOG_WND_NAME_" + std::to_wstring(id);
    if (name.size() > 63)
        name.resize(63);
    return name;
}

bool CGlobal::NotifyDumpLogWindow(int id) {
    return postTo(dumpLogWindow(static_cast<unsigned>(id)), kDumpLogStart, id);
}

bool CGlobal::NotifyDumpLogWindowExit(int id) {
    return postTo(dumpLogWindow(static_cast<unsigned>(id)), kDumpLogExit, -457);
}

bool CGlobal::StartDaemon() {
    kos::WindowRef window = dumpLogWindow(kPlatformGameId);
    if (!window) {
        // Written before the spawn, so the id is already in the file when the daemon starts.
        CIniFile(L"./kivoDaemon.ini").WriteString(L"Settings", L"gameid", std::to_wstring(kPlatformGameId));
        kos::SpawnResult daemon = kos::spawn("KivoDaemon.exe", "", {}, kos::ShowWindow::Normal);
        if (daemon.ok())
            daemon.process.release();
        const uint64_t deadline = kos::tickCount() + static_cast<uint64_t>(kos::scaled(kDaemonWindowWaitMs).count());
        while (!window && kos::tickCount() < deadline) {
            kos::sleepMs(10);
            window = dumpLogWindow(kPlatformGameId);
        }
    }
    postTo(window, kDumpLogStart, kPlatformGameId);
    // The result is that of this second post alone; it is false when no window appeared in time.
    return postTo(window, kDumpLogSettings, 1);
}

bool CGlobal::IsBrowserHostRunning() { return kos::isWindow(kos::findWindow(L"WWW_KIVOW_COM", L"")); }

bool CGlobal::StartCoreProgram() {
    // The program name is appended without a separator, so the folder must already end in one.
    const std::string dir = kos::programDir();
    kos::SpawnResult relay = kos::spawn(dir + kos::wideToUtf8(RELAY_PROGRAM_NAME), kos::wideToUtf8(RELAY_COMMAND_LINE),
                                        dir, kos::ShowWindow::Hidden);
    if (relay.ok()) {
        relay.process.release();
        return true;
    }
    const QString text = QStringLiteral("软件已经被坏,请去官网上下载安装包进行修复！");
    Log(L"[StartCoreProgram]%s", text);
    // Without registered screens the failure is only logged.
    if (IAccountScreens* screens = AccountScreens())
        screens->ShowErrorBox(QStringLiteral("ERROR"), text);
    return false;
}

void CGlobal::CheckLauncherVersion() {
    const std::wstring launcher = GetSpecialPath(6) + L"/KivoGame/VekHero/Launcher.exe";
    kos::VersionInfo info;
    bool known = kos::readVersionInfo(kos::nativePath(launcher), info);
    // The text must match exactly: an unreadable file, or a version such as "1.0.1", gives 1.
    m_launcherVersionFlag = known && info.fileVersionText == "1.0.1.0" ? 0 : 1;
}

QString ForumRolePageUrl() {
    CGlobal& global = *CGlobal::instance();
    QString address = SettingText(WebUrls().OfficialForum);
    const QString role = global.m_guid.GetRoleName(global.m_account.Roles);
    // Encoding keeps the name a single query value: a role "A&B" is sent as "A%26B". The page name
    // is appended directly, so the configured address has to end with a slash.
    if (!role.isEmpty())
        address += QStringLiteral("list.html?name=") + QString::fromUtf8(QUrl::toPercentEncoding(role));
    return address;
}
