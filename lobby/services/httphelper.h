#pragma once
// The lobby's outgoing requests: the queue of (tag, URL) pairs that one
// sender thread fetches in order, the analytics events, and the builders of
// the account queries, records and reports.
//
// The sender hands the replies of the account queries ("Role", "Vip",
// "War") to the parsers registered for their tags; analytics replies
// ("Log") and any other tag are fetched and dropped.
//
// Every value that goes into a query or a form is percent-encoded; the
// signatures are computed over the values themselves, so the services
// verify them after decoding.
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "global.h"
#include "httpclient.h"

// Analytics events (DataUp). 16, 24 and 101 have rows but no sender.
enum DataUpEvent {
    ePointPlfmStart = 4,
    ePointLogin = 5,
    ePointLogout = 6,
    ePointGameDownloadStart = 7,
    ePointGameDownloadEnd = 8,
    ePointGameInstallStart = 9,
    ePointGameInstallEnd = 10,
    ePointGameUpdateStart = 11,
    ePointGameUpdateEnd = 12,
    ePointGameSelectSever = 13,
    ePointRunGameStart = 14,
    ePointRunGameEnd = 15,
    ePointDiskFull = 17,
    ePointMainWindowShow = 18,
    ePointCrash = 20,
    ePointGameDownloadErr = 21,
    ePointGameInstallErr = 22,
    ePointGameUpdateErr = 23,
    ePointAPIErr = 31,
    ePointLoginShow = 32,
    ePointChangeUser = 33,
    ePointTest44 = 44,
    ePointTest45 = 45,
};

// The enumerator's name that log lines print ("ePointLogin"); empty for a
// number without one.
const char* DataUpEventName(int event);

// DataUp, then "<name> Dataup success." or "<name> Dataup failed." in the
// log; true when the event was queued.
bool ReportEvent(DataUpEvent event, const QString& info = QString(), int id = kPlatformGameId);
// Only the log line, for a caller that sends the event its own way.
bool LogDataUpResult(DataUpEvent event, bool sent);

class CHttpHelper {
public:
    using LogPair = std::pair<std::string, std::string>;  // (tag, URL as UTF-8)
    using HttpCallback = std::function<void(CHttpResult&)>;

    // What the builders read of the logged-in account.
    struct AccountFacts {
        int accountId = 0;
        QString accountName;
        QString token;
    };
    using AccountSource = std::function<AccountFacts()>;
    // Receives the reply text of a queued query, on the sender thread.
    using ReplyParser = std::function<bool(const QString& reply)>;

    // The one object, made on first use (which also loads the settings).
    static CHttpHelper& GetInstance();

    // Reads the addresses from the settings and makes the cache folder.
    // The lobby uses GetInstance; separate objects serve tests.
    CHttpHelper();
    // Ends the sender thread: what is still queued is dropped and a running
    // fetch is cancelled; waits at most kJoinBoundMs (real time).
    virtual ~CHttpHelper();
    CHttpHelper(const CHttpHelper&) = delete;
    CHttpHelper& operator=(const CHttpHelper&) = delete;

    // Where the builders take the account's id, name and token (empty
    // values until one is set). Process-wide; may be called before the
    // object exists.
    static void SetAccountSource(AccountSource source);
    // The parser of the replies queued under tag ("Role", "Vip", "War").
    // Process-wide; may be called before the object exists.
    static void SetReplyParser(const std::string& tag, ReplyParser parser);

    // ---- the queue and its thread

    // Starts the sender thread once; true while it runs. It is never
    // restarted after WaitSendLog.
    bool StartSendLogThread();
    // Appends a pair; always true.
    bool PushLog(std::string tag, std::string url);
    // The first pair, removed; ("quit", "") when the queue is empty and
    // WaitSendLog has asked the thread to end; ("", "") otherwise.
    LogPair PopFirstLog();
    // Lets the thread fetch everything queued (pairs it queues itself
    // included), then ends and joins it. Waits at most boundMs (through the
    // time seam); what is left then is dropped and a running fetch is
    // cancelled, and the thread gets kJoinBoundMs more to end. Returns at
    // once when no thread was started. True when the queue was drained.
    bool WaitSendLog(int boundMs = kWaitSendLogMs);
    // Pairs waiting in the queue.
    size_t QueuedCount() const;

    // ---- analytics events

    // Builds the signed GET of event (id: 1008, or the game's catalogue id)
    // and queues it with the tag "Log"; true.
    bool DataUp(int event, int id, QString info);
    // The same event as a form POST to [WebUrl] ReportUrl (events 4 to 16
    // and 101 keep their rows, others take the default row).
    CHttpClient* PostReport(int event, int id, QString info, HttpCallback callback);

    // ---- account queries, queued (the reply goes to the tag's parser)

    void GetUserRoleNameAsync();
    void GetVipLevelAsync();
    void GetWorldWarStatusAsync();

    // ---- requests sent at once; callback gets the result

    CHttpClient* GetUserRoleName(HttpCallback callback);
    CHttpClient* GetWorldWarStatus(HttpCallback callback);
    // params: the login form text, sent as the query as it is.
    CHttpClient* LoginByGet(QString params, HttpCallback callback);
    // Downloads into the cache folder; the result's body names the file.
    CHttpClient* FetchCcLog(HttpCallback callback);

    CHttpClient* RecordLogin(int accountId, QString accountName, QString onlyKey, HttpCallback callback);
    CHttpClient* RecordAdClick(int accountId, QString accountName, int type, QString imgUrl, HttpCallback callback);
    CHttpClient* RecordGameStartup(int accountId, QString accountName, int gameId, QString guid, HttpCallback callback);
    CHttpClient* RecordLogout(int accountId, QString accountName, QString onlyKey, HttpCallback callback);

    // Report codes 10080001 (start), 10080101/10080102 (login, logout),
    // 10080201/10080202 (install, uninstall), 10080301/10080302/10080303
    // (start, update, close a game); gameID is always 1008.
    CHttpClient* ReportData(int code, int gameId, QString remark, HttpCallback callback);
    CHttpClient* ReportGameInstall(long userAccountId, int gameId, HttpCallback callback);
    CHttpClient* ReportGameStartup(long userAccountId, int gameId, HttpCallback callback);
    CHttpClient* ReportGameUninstall(long userAccountId, int gameId, HttpCallback callback);
    CHttpClient* ReportGameUpdate(long userAccountId, int gameId, HttpCallback callback);
    CHttpClient* ReportUserLogin(long userAccountId, int gameId, HttpCallback callback);
    CHttpClient* ReportUserLogout(long userAccountId, int gameId, HttpCallback callback);

    // ---- others

    // Fetches url into a new file of the cache folder (the name is not
    // kept); true when it arrived.
    bool DownloadToUrlCache(QString url);
    // Only logs "Start GetRealName.".
    void GetRealName();
    // Makes cacheDir again: the program folder + "/cache".
    void InitCacheDir();

    const QString& CacheDir() const { return cacheDir; }
    const QString& LogBaseUrl() const { return logBaseUrl; }
    const QString& CancelLogUrl() const { return cancelLogUrl; }

    static constexpr int kWaitSendLogMs = 10000;
    static constexpr int kJoinBoundMs = 3000;
    static constexpr int kFetchConnectTimeoutMs = 10000;
    static constexpr int kFetchStallTimeoutMs = 15000;

private:
    struct Sender;
    static void SendLogThreadProc(std::shared_ptr<Sender> sender);

    CHttpClient* SendReport(const QString& query, const QString& debugLabel, HttpCallback callback);
    CHttpClient* SendRecord(const QString& msg, int typeId, const QString& debugLabel, HttpCallback callback);

    std::shared_ptr<Sender> m_sender;
    QString cacheDir;
    QString logBaseUrl;
    QString cancelLogUrl;
};
