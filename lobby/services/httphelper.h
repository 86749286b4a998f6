#pragma once
// The lobby's outgoing requests: the builders of the account queries,
// records and reports (httphelper.cpp, with their signing keys), the
// analytics events (dataup.h, dataup.cpp), and the queue of (tag, URL)
// pairs that the sender thread fetches in order (httpsender.h).
//
// Every value that goes into a query or a form is percent-encoded; the
// signatures are computed over the values themselves, so the services
// verify them after decoding.
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "dataup.h"
#include "global.h"
#include "services/http/httpclient.h"
#include "services/http/httpsender.h"

class CHttpHelper {
public:
    using LogPair = CHttpSender::LogPair;  // (tag, URL as UTF-8)
    using HttpCallback = std::function<void(CHttpResult&)>;

    // What the builders read of the logged-in account.
    struct AccountFacts {
        int accountId = 0;
        QString accountName;
        QString token;
    };
    using AccountSource = std::function<AccountFacts()>;
    // Receives the reply text of a queued query, on the sender thread.
    using ReplyParser = CHttpSender::ReplyParser;

    // The one object, made on first use (which also loads the settings).
    static CHttpHelper& GetInstance();

    // Reads the addresses from the settings and makes the cache folder.
    // The lobby uses GetInstance; separate objects serve tests.
    CHttpHelper();
    // Ends the sender thread: what is still queued is dropped and a running
    // fetch is cancelled; waits at most CHttpSender::kJoinBoundMs (real time).
    virtual ~CHttpHelper();
    CHttpHelper(const CHttpHelper&) = delete;
    CHttpHelper& operator=(const CHttpHelper&) = delete;

    // Where the builders take the account's id, name and token (empty
    // values until one is set). Process-wide; may be called before the
    // object exists.
    static void SetAccountSource(AccountSource source);
    // What the account source gives now; empty values without one.
    static AccountFacts CurrentAccount();
    // The parser of the replies queued under tag ("Role", "Vip", "War").
    // Process-wide; may be called before the object exists.
    static void SetReplyParser(const std::string& tag, ReplyParser parser);

    // ---- the queue and its thread: the sender's Start, Push, PopFirst,
    // Wait and QueuedCount (httpsender.h)

    bool StartSendLogThread();
    bool PushLog(std::string tag, std::string url);
    LogPair PopFirstLog();
    bool WaitSendLog(int boundMs = kWaitSendLogMs);
    size_t QueuedCount() const;

    // ---- analytics events (dataup.cpp, with the table of events)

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

private:
    CHttpClient* SendReport(const QString& query, const QString& debugLabel, HttpCallback callback);
    CHttpClient* SendRecord(const QString& msg, int typeId, const QString& debugLabel, HttpCallback callback);

    CHttpSender m_sender;
    QString cacheDir;
    QString logBaseUrl;
    QString cancelLogUrl;
};
