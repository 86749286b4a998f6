#pragma once
// The lobby's one application-wide object: the account, the settings and
// the selected server, the signals through which web pages, the publisher
// SDK and the settings pages reach the screens, the lobby's log writer, the
// relay's shut-down and the server ping.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account.h"
#include "libcommon/applog.h"
#include "guid.h"
#include "libcommon/serverlist.h"
#include "settings.h"

// The platform's own id: the lobby's analytics events, its reports and the
// crash daemon carry it where a game's would carry its catalogue id.
constexpr int kPlatformGameId = 1008;

namespace globaldetail {
// Log arguments: Qt texts are formatted as wide strings.
inline std::wstring logArg(const QString& text) { return text.toStdWString(); }
template <typename T>
const T& logArg(const T& value) {
    return value;
}
}  // namespace globaldetail

class CGlobal : public QObject {
    Q_OBJECT
public:
    // The one object, made by the first call (from any thread).
    static CGlobal* instance();
    ~CGlobal() override;

    // One log line: "[App]" + the formatted text (at most 999 characters).
    // The format is type-safe ("%s" takes any text, QString included); a
    // text from outside goes in as an argument, never as the format.
    template <typename... Args>
    static void Log(std::wstring_view format, const Args&... args) {
        LogText(kos::formatPrintf(format, globaldetail::logArg(args)...));
    }
    // A line that input from outside causes (what a game or another local
    // program sends, what a service answers): Log, limited per format as
    // CAppLog::WriteOutsideLine limits it.
    template <typename... Args>
    static void LogOutside(std::wstring_view format, const Args&... args) {
        LogOutsideText(format, kos::formatPrintf(format, globaldetail::logArg(args)...));
    }

    // Closes the relay: WM_CLOSE to its window for at most a few seconds,
    // then, half a second later, ends by name whatever relay of this lobby
    // still runs. Always true.
    bool ExitCoreProgram();

    // The round-trip time to host (UTF-8), as CPing::Ping gives it
    // (CPing::PING_FAILED when nothing was measured).
    int PingHost(const char* host);
    // Pings every record's host in list order and stores each time in its
    // latency, on the calling thread. The caller owns the records for the
    // whole call.
    void PingServerList(std::vector<ServerItem>& list);

    // Receives one measured record of a ping pass: its position in the list
    // handed to StartPingThread, with its latency filled in.
    using PingReport = std::function<void(size_t position, const ServerItem& measured)>;
    // Pings a copy of the records on a thread of its own and posts each
    // result to report on receiver's thread, in list order. The caller's
    // records are never touched; once receiver is destroyed nothing more
    // is delivered and the pass stops. False when there is no receiver or
    // the thread cannot start.
    bool StartPingThread(std::vector<ServerItem> list, QObject* receiver, PingReport report);

    // "Global\KIVO_SEND_DUMP_AND_LOG_WND_NAME_<id>", the window class of the
    // crash-report sender of a game.
    static std::wstring MakeDumpLogWndName(unsigned id);
    // Posts 0x404 (our process id, id) to that sender's window; false when
    // it has none.
    bool NotifyDumpLogWindow(int id);
    // Posts 0x406 (our process id, -457) to it.
    bool NotifyDumpLogWindowExit(int id);
    // Starts "KivoDaemon.exe" for game 1008 unless its window exists, waits
    // up to about 5 s for the window, then posts 0x404 and 0x407 to it.
    bool StartDaemon();
    // A window of class "WWW_KIVOW_COM" exists.
    bool IsBrowserHostRunning();
    // Starts the relay from the program folder, hidden, outside any job;
    // tells the user when it cannot. False when it did not start.
    bool StartCoreProgram();
    // m_launcherVersionFlag = 0 when the main game's installed launcher has
    // the file version "1.0.1.0", else 1.
    void CheckLauncherVersion();

    CKivoAccount m_account;
    CSettings m_settings;
    CGuid m_guid;
    int m_launcherVersionFlag = 0;

signals:
    // What pages, the SDK and the settings pages send the screens; the
    // senders emit them on the one object.
    void sigKivoClick(QString type, QString value);
    void sigKivoReg(QString acc, QString psw);
    void sigGWebPush(QString);
    void sigKivoLogin();
    void sigKivoQQAndWeChatLogin(QString);
    void sigKivoQQAndWeChatMsg(QString);
    void sigQuixExit();
    void sigQuixLoginSuccess();
    void sigQuixPayResult(QString result);
    void sigChangeInstallPath();

private:
    CGlobal();
    static void LogText(std::wstring text);
    static void LogOutsideText(std::wstring_view format, std::wstring text);

    struct PingPass;
    static void PingServerListThread(std::shared_ptr<PingPass> pass);
};

// The settings of the one object, and the service addresses among them.
inline const CSettings& AppSettings() { return CGlobal::instance()->m_settings; }
inline const WebUrlSetting& WebUrls() { return AppSettings().m_webUrl; }
// The account of the player logged in (or logging in).
inline CKivoAccount& PlayerAccount() { return CGlobal::instance()->m_account; }
// A setting's text (the settings keep wide strings) as the screens and
// requests use it.
inline QString SettingText(const std::wstring& value) { return QString::fromStdWString(value); }
// The forum's page of the player's role on the chosen server, the name one
// query value whatever it holds; the forum's front page without a role.
QString ForumRolePageUrl();
