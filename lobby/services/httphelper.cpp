/*
 * Builds the lobby's web requests and sends them by two routes. The Async queries put a finished
 * GET URL under a tag into m_sender, whose thread fetches it and passes the reply to that tag's
 * parser. Other requests get their own CHttpClient, which is started at once and reports to a
 * callback. Both routes read the account through CurrentAccount, except where the caller passes
 * the id. Signed requests hash the raw values with a key or salt before HttpForm encodes them. The
 * constructor sets the cache folder and the log addresses that the later calls use.
 */
#include "httphelper.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QUrl>

#include <mutex>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "global.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"
#include "libcommon/gamedefs.h"
#include "libcommon/usagereport.h"
#include "utils.h"

namespace {

// Signing keys of the queries, records and reports; none of them is ever
// sent (the events' key is with them, in dataup.cpp).
const QString kRoleKey = QStringLiteral("E0E28A-4E18B7D2A1-F6963CD68C95E3E6");
// Goes last in the hashed text of activityQuery, while kRecordSalt goes first in SendRecord. The
// positions are part of the signatures and cannot be swapped.
const QString kActivityKey = QStringLiteral("4b8e2f71c09a3d56e7f1a2b8c4d09e63");
const QString kRecordSalt = QStringLiteral("qarnx.net_zxlog");

// These strings are built during static initialisation, so requests must not be built from another
// file's static initialisers, which may run earlier. kPlatformIdText is the gameID of ReportData;
// kMainGameId is the gameid of the role query.
const QString kPlatformIdText = QString::number(kPlatformGameId);
const QString kMainGameId = QString::number(GAME_ID_MAIN);
const QString kLoginPathToken = QStringLiteral("Rv7Hn4W");

// ---- the process-wide account source

struct AccountHook {
    std::mutex lock;
    CHttpHelper::AccountSource source;
};

// A function-local static is created on first use, in a thread-safe way, so a source can be set
// before any CHttpHelper exists and even while other statics are being initialised.
AccountHook& accountHook() {
    static AccountHook h;
    return h;
}

// ---- records and reports

// A record of text members; RapidJSON escapes what the values hold.
QString jsonRecord(std::initializer_list<std::pair<const char*, QString>> members) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    // Members are written in list order and always as strings, numbers included: an id of 42
    // becomes {"accountid":"42"}. The exact text matters, because SendRecord signs it as it
    // stands.
    w.StartObject();
    for (const auto& [name, value] : members) {
        const QByteArray utf8 = value.toUtf8();
        w.Key(name);
        // The explicit byte length keeps zero bytes inside a value, where a plain C string would
        // end at the first one.
        w.String(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()));
    }
    w.EndObject();
    return QString::fromUtf8(buffer.GetString(), static_cast<int>(buffer.GetSize()));
}

struct ReportText {
    int code;
    const char* description;  // UTF-8
    const char* remark;       // %1: the game id
};

// ReportData searches this table by code, so the order of rows is free but each code must appear
// once. The descriptions are sent as Base64, the remarks as plain text.
const ReportText kReportTexts[] = {
    {10080001, "竞台app启动", ""},  // the remark is the caller's
    {10080101, "竞台用户登录", "User login"},
    {10080102, "竞台用户退出", "User logout"},
    {10080201, "竞台用户下载安装游戏", "User install game: gameid = %1"},
    {10080202, "竞台用户卸载游戏", "User Uninstall game: gameid = %1"},
    {10080301, "竞台用户运行游戏", "User start game: gameid = %1"},
    {10080302, "竞台用户更新游戏", "User update game: gameid = %1"},
    {10080303, "竞台用户关闭游戏", "User close game: gameid = %1"},
};

// Base64 output is pure ASCII, so the Latin-1 conversion loses nothing. It can hold '+', '/' and
// '=', which is why the result still has to pass through HttpForm.
QString base64Of(const char* utf8) { return QString::fromLatin1(QByteArray(utf8).toBase64()); }

// Returns the query with its leading '?', ready to append to cancelLogUrl. The report code travels
// as bNormalCancel, and the key "descrition" is spelled as it goes over the wire, so correcting it
// here would change the request. No signature is added.
QString reportQuery(long long userAccountId, const QString& gameId, int code, const QString& description,
                    const QString& remark) {
    return QLatin1Char('?') + HttpForm({{QStringLiteral("userAccountID"), QString::number(userAccountId)},
                                        {QStringLiteral("gameID"), gameId},
                                        {QStringLiteral("bNormalCancel"), QString::number(code)},
                                        {QStringLiteral("descrition"), description},
                                        {QStringLiteral("remark"), remark}});
}

}  // namespace

CHttpHelper& CHttpHelper::GetInstance() {
    static kos::seams::Singleton<CHttpHelper> helper;
    return helper.get([] { return new CHttpHelper; });
}

CHttpHelper::CHttpHelper() {
    // Runs first so that cacheDir is set before FetchCcLog or DownloadToUrlCache can use it.
    InitCacheDir();
    const WebUrlSetting& urls = WebUrls();
    logBaseUrl = SettingText(urls.LogBaseUrl);
    // The cancel log lives on the analytics service that serves LogBaseUrl.
    QUrl cancel(logBaseUrl);
    // Text without a scheme, such as "host/x", parses as a valid relative path with an empty host.
    // The host test sends that case, and an empty setting, to the fixed address below.
    if (cancel.isValid() && !cancel.host().isEmpty()) {
        cancel.setPath(QStringLiteral("/clentCancelLog"));
        // A null query removes the '?' as well, which is needed because reportQuery brings its
        // own.
        cancel.setQuery(QString());
        cancel.setFragment(QString());
        cancelLogUrl = cancel.toString();
    } else {
        cancelLogUrl = QStringLiteral("http://log.kivogame.com/clentCancelLog");
    }
    // Runs for every object constructed, so a separate CHttpHelper sets the endpoint again from
    // the current settings.
    SetUsageReportEndpoint(SettingText(urls.ReportUrl).toStdString());
}

CHttpHelper::~CHttpHelper() = default;

void CHttpHelper::SetAccountSource(AccountSource source) {
    std::lock_guard<std::mutex> hold(accountHook().lock);
    accountHook().source = std::move(source);
}

CHttpHelper::AccountFacts CHttpHelper::CurrentAccount() {
    AccountSource source;
    {
        std::lock_guard<std::mutex> hold(accountHook().lock);
        // The source is copied under the lock and called after it is released. A source that
        // itself calls SetAccountSource or CurrentAccount would otherwise deadlock on this
        // non-recursive mutex, and a slow one would hold up other threads.
        source = accountHook().source;
    }
    return source ? source() : AccountFacts();
}

void CHttpHelper::SetReplyParser(const std::string& tag, ReplyParser parser) {
    CHttpSender::SetReplyParser(tag, std::move(parser));
}

// ---- the queue

bool CHttpHelper::StartSendLogThread() { return m_sender.Start(); }

// Queued URLs are fetched by the sender thread, which the constructor does not start:
// StartSendLogThread has to be called for that.
bool CHttpHelper::PushLog(std::string tag, std::string url) { return m_sender.Push(std::move(tag), std::move(url)); }

CHttpHelper::LogPair CHttpHelper::PopFirstLog() { return m_sender.PopFirst(); }

bool CHttpHelper::WaitSendLog(int boundMs) { return m_sender.Wait(boundMs); }

size_t CHttpHelper::QueuedCount() const { return m_sender.QueuedCount(); }

// ---- account queries

namespace {

// msg and sig of the role and VIP queries.
std::pair<QString, QString> roleSignature() {
    // Taken once, because the same timestamp is both sent as msg and hashed. For a timestamp T the
    // hashed text is "msg=T&sec=" followed by the key, and a second reading could differ from the
    // first.
    const QString msg = CUtils::GetTimeStamp();
    return {msg, CUtils::Md5Hex(QStringLiteral("msg=") + msg + QStringLiteral("&sec=") + kRoleKey)};
}

// Has no leading '?', since the text serves both as the query of the queued GET and as the body of
// GetUserRoleName's POST.
QString roleQuery(int accountId) {
    const auto [msg, sig] = roleSignature();
    return HttpForm({{QStringLiteral("msg"), msg},
                     {QStringLiteral("sig"), sig},
                     {QStringLiteral("gameid"), kMainGameId},
                     {QStringLiteral("userid"), QString::number(accountId)}});
}

// The hashed text is id, timestamp and key joined without separators: for id 42 and timestamp T it
// is "42T" plus the key. Unlike roleQuery, the result starts with '?'.
QString activityQuery(int accountId) {
    const QString id = QString::number(accountId);
    const QString ts = CUtils::GetTimeStamp();
    return QLatin1Char('?') + HttpForm({{QStringLiteral("accountId"), id},
                                        {QStringLiteral("timestamp"), ts},
                                        {QStringLiteral("sign"), CUtils::Md5Hex(id + ts + kActivityKey)}});
}

// Sends nothing itself. The callback is in place before the caller chooses get or post, so the
// request cannot finish without it.
CHttpClient* startClient(const QString& url, CHttpHelper::HttpCallback callback) {
    auto* client = new CHttpClient(url);
    client->onFinished = std::move(callback);
    return client;
}

}  // namespace

void CHttpHelper::GetUserRoleNameAsync() {
    CGlobal::Log(L"Start GetUserRoleNameAsync.");
    const QString service = SettingText(WebUrls().RoleService) + QStringLiteral("/api/query/role");
    CGlobal::Log(L"%s", service);
    // The account id, timestamp and signature are fixed here, when the URL is queued, not when the
    // sender thread fetches it. A later change of account does not alter a waiting query. The tag
    // must match the one given to SetReplyParser.
    PushLog("Role", (service + QLatin1Char('?') + roleQuery(CurrentAccount().accountId)).toUtf8().toStdString());
}

void CHttpHelper::GetVipLevelAsync() {
    CGlobal::Log(L"Start GetVipLevelAsync.");
    const QString service = SettingText(WebUrls().RoleService) + QStringLiteral("/api/vip/level");
    CGlobal::Log(L"%s", service);
    // Uses the same signature as the role query. The hash covers only the timestamp and key, so
    // leaving out gameid here does not affect it.
    const auto [msg, sig] = roleSignature();
    const QString query = HttpForm({{QStringLiteral("msg"), msg},
                                    {QStringLiteral("sig"), sig},
                                    {QStringLiteral("userid"), QString::number(CurrentAccount().accountId)}});
    PushLog("Vip", (service + QLatin1Char('?') + query).toUtf8().toStdString());
}

void CHttpHelper::GetWorldWarStatusAsync() {
    CGlobal::Log(L"Start GetWorldWarStatusAsync.");
    const QString service = SettingText(WebUrls().ActivityHost) + QStringLiteral("/cases2020/battle/userid");
    CGlobal::Log(L"%s", service);
    // No '?' is added between the parts, because activityQuery already starts with one.
    PushLog("War", (service + activityQuery(CurrentAccount().accountId)).toUtf8().toStdString());
}

CHttpClient* CHttpHelper::GetUserRoleName(HttpCallback callback) {
    CGlobal::Log(L"Start GetUserRoleName.");
    CHttpClient* client =
        startClient(SettingText(WebUrls().RoleService) + QStringLiteral("/api/query/role"), std::move(callback));
    // Sends the fields of the queued role query as a POST body instead of in the URL; the reply
    // goes to the callback, not to the "Role" parser.
    client->post(roleQuery(CurrentAccount().accountId));
    return client;
}

CHttpClient* CHttpHelper::GetWorldWarStatus(HttpCallback callback) {
    CGlobal::Log(L"Start GetWorldWarStatus.");
    CHttpClient* client =
        startClient(SettingText(WebUrls().TestActivityHost) + QStringLiteral("/cases2020/battle/userid") +
                        activityQuery(CurrentAccount().accountId),
                    std::move(callback));
    client->get();
    return client;
}

// params is appended after '?' without any encoding, so the caller must pass form text whose
// values are already percent-encoded.
CHttpClient* CHttpHelper::LoginByGet(QString params, HttpCallback callback) {
    CHttpClient* client = startClient(SettingText(WebUrls().LoginByGetUrl) + QStringLiteral("/sdk/") + kLoginPathToken +
                                          QStringLiteral(".lg?") + params,
                                      std::move(callback));
    client->get();
    return client;
}

CHttpClient* CHttpHelper::FetchCcLog(HttpCallback callback) {
    CHttpClient* client = new CHttpClient(SettingText(WebUrls().CcLogUrl) + QStringLiteral("/cclog/"));
    // The folder, download mode, token header and callback must all be set before get() starts the
    // request. The token is the one the account source gives now, and is empty when no source is
    // set.
    client->saveDir = cacheDir;
    client->isDownload = true;
    client->setHeader(QStringLiteral("X-AUTH-TOKEN"), CurrentAccount().token);
    client->onFinished = std::move(callback);
    client->get();
    return client;
}

// ---- event records

CHttpClient* CHttpHelper::SendRecord(const QString& msg, int typeId, const QString& debugLabel, HttpCallback callback) {
    const QString ts = CUtils::GetTimeStamp();
    // Hashes the salt, the raw JSON and the timestamp, in that order. msg must reach HttpForm
    // unchanged, since a re-serialised record would no longer match its signature.
    const QString sign = CUtils::Md5Hex(kRecordSalt + msg + ts);
    const QString body = HttpForm({{QStringLiteral("msg"), msg},
                                   {QStringLiteral("timestamp"), ts},
                                   {QStringLiteral("sign"), sign},
                                   {QStringLiteral("typeid"), QString::number(typeId)}});
    qDebug().noquote() << debugLabel << body;
    CHttpClient* client = startClient(logBaseUrl + QStringLiteral("/index.html"), std::move(callback));
    client->post(body);
    return client;
}

CHttpClient* CHttpHelper::RecordLogin(int accountId, QString accountName, QString onlyKey, HttpCallback callback) {
    // outtime is read here and the signing timestamp later in SendRecord, so the two may differ.
    const QString msg = jsonRecord({{"accountid", QString::number(accountId)},
                                    {"accountname", accountName},
                                    {"outtime", CUtils::GetTimeStamp()},
                                    {"onlykey", onlyKey}});
    return SendRecord(msg, 1, QStringLiteral("Record Login:"), std::move(callback));
}

CHttpClient* CHttpHelper::RecordAdClick(int accountId, QString accountName, int type, QString imgUrl,
                                        HttpCallback callback) {
    const QString msg = jsonRecord({{"accountid", QString::number(accountId)},
                                    {"accountname", accountName},
                                    {"type", QString::number(type)},
                                    {"imgurl", imgUrl}});
    // The 2 is the record's typeid, sent as a form field beside msg. The type argument is a
    // separate value inside the JSON.
    return SendRecord(msg, 2, QStringLiteral("Record AD Click Action:"), std::move(callback));
}

CHttpClient* CHttpHelper::RecordGameStartup(int accountId, QString accountName, int gameId, QString guid,
                                            HttpCallback callback) {
    const QString msg = jsonRecord({{"accountid", QString::number(accountId)},
                                    {"accountname", accountName},
                                    {"gameid", QString::number(gameId)},
                                    {"guid", guid}});
    return SendRecord(msg, 3, QStringLiteral("Record Game Startup:"), std::move(callback));
}

// The account id and name are accepted but not sent. onlykey is the one member this record shares
// with the login record.
CHttpClient* CHttpHelper::RecordLogout(int, QString, QString onlyKey, HttpCallback callback) {
    return SendRecord(jsonRecord({{"onlykey", onlyKey}}), 4, QStringLiteral("Record Logout:"), std::move(callback));
}

// ---- action reports

CHttpClient* CHttpHelper::SendReport(const QString& query, const QString& debugLabel, HttpCallback callback) {
    qDebug().noquote() << debugLabel << query;
    CHttpClient* client = startClient(logBaseUrl + QStringLiteral("/index.html"), std::move(callback));
    // Replaces the address given to startClient, so the GET goes to cancelLogUrl. query must start
    // with '?', as reportQuery's results do.
    client->setUrl(cancelLogUrl + query);
    client->get();
    return client;
}

CHttpClient* CHttpHelper::ReportData(int code, int gameId, QString remark, HttpCallback callback) {
    QString description, note;
    // At most one row matches, as the codes are unique. A code outside the table is still
    // reported, with an empty description and remark.
    for (const ReportText& t : kReportTexts) {
        if (t.code != code)
            continue;
        description = base64Of(t.description);
        // The caller's remark is used for this code alone; for the others it is ignored and the
        // table's remark is filled in. ReportData(10080301, 1042, ...) gives "User start game:
        // gameid = 1042", and the login and logout remarks have no %1 to replace.
        if (code == 10080001)
            note = remark.isEmpty() ? QStringLiteral("First startup.") : remark;
        else
            note = QString::fromUtf8(t.remark).replace(QLatin1String("%1"), QString::number(gameId));
    }
    // gameId reaches the service only through the remark, because the gameID field carries the
    // platform's id.
    const QString query = reportQuery(CurrentAccount().accountId, kPlatformIdText, code, description, note);
    return SendReport(query, QStringLiteral("Report data:"), std::move(callback));
}

namespace {

// Kept apart from ReportText because these remarks are fixed and some descriptions differ for the
// same code, such as 10080301. Moving a report between the two tables would change what is sent.
struct DedicatedReport {
    int code;
    const char* description;  // UTF-8
    const char* remark;
    const char* label;
};

const DedicatedReport kGameInstall = {10080201, "用户下载安装游戏", "Game install", "Report Game install:"};
const DedicatedReport kGameStartup = {10080301, "用户启动游戏", "Game startup", "Report Game startup:"};
const DedicatedReport kGameUninstall = {10080202, "用户卸载游戏", "Game uninstall", "Report Game uninstall:"};
const DedicatedReport kGameUpdate = {10080302, "用户更新游戏", "Game update", "Report Game update:"};
const DedicatedReport kUserLogin = {10080101, "竞台用户登录", "user login", "Report User Login:"};
const DedicatedReport kUserLogout = {10080102, "竞台用户退出", "user logout", "Report User logout:"};

// Here the gameID field carries the caller's game and the remark does not name it, the reverse of
// ReportData. For game 1042 an install sends gameID=1042 with the remark "Game install".
QString dedicatedQuery(const DedicatedReport& r, long userAccountId, int gameId) {
    return reportQuery(userAccountId, QString::number(gameId), r.code, base64Of(r.description),
                       QString::fromUtf8(r.remark));
}

}  // namespace

// The account id comes from the caller and not from CurrentAccount, here and in the five reports
// below, so they work without an account source. The label only marks the debug output.
CHttpClient* CHttpHelper::ReportGameInstall(long userAccountId, int gameId, HttpCallback callback) {
    return SendReport(dedicatedQuery(kGameInstall, userAccountId, gameId), QString::fromUtf8(kGameInstall.label),
                      std::move(callback));
}

CHttpClient* CHttpHelper::ReportGameStartup(long userAccountId, int gameId, HttpCallback callback) {
    return SendReport(dedicatedQuery(kGameStartup, userAccountId, gameId), QString::fromUtf8(kGameStartup.label),
                      std::move(callback));
}

CHttpClient* CHttpHelper::ReportGameUninstall(long userAccountId, int gameId, HttpCallback callback) {
    return SendReport(dedicatedQuery(kGameUninstall, userAccountId, gameId), QString::fromUtf8(kGameUninstall.label),
                      std::move(callback));
}

CHttpClient* CHttpHelper::ReportGameUpdate(long userAccountId, int gameId, HttpCallback callback) {
    return SendReport(dedicatedQuery(kGameUpdate, userAccountId, gameId), QString::fromUtf8(kGameUpdate.label),
                      std::move(callback));
}

// Sends the gameId it is given, whereas ReportData with the same code 10080101 sends the
// platform's id.
CHttpClient* CHttpHelper::ReportUserLogin(long userAccountId, int gameId, HttpCallback callback) {
    return SendReport(dedicatedQuery(kUserLogin, userAccountId, gameId), QString::fromUtf8(kUserLogin.label),
                      std::move(callback));
}

CHttpClient* CHttpHelper::ReportUserLogout(long userAccountId, int gameId, HttpCallback callback) {
    return SendReport(dedicatedQuery(kUserLogout, userAccountId, gameId), QString::fromUtf8(kUserLogout.label),
                      std::move(callback));
}

// ---- others

bool CHttpHelper::DownloadToUrlCache(QString url) {
    // Receives the new file's name and is then discarded, so callers learn only whether the fetch
    // succeeded. The fetch blocks the calling thread until it ends, which would freeze a window if
    // called from its thread.
    std::string saved;
    return CHttpClient::FetchBlockingToNewFile(url.toUtf8().toStdString(), cacheDir.toUtf8().toStdString(), saved).ok;
}

void CHttpHelper::GetRealName() { CGlobal::Log(L"Start GetRealName."); }

void CHttpHelper::InitCacheDir() {
    // absolutePath drops a trailing slash, so a program folder of "/opt/lobby/" gives
    // "/opt/lobby/cache" without a doubled separator. The path is rebuilt from the program folder
    // on every call and does not depend on the working directory.
    cacheDir = QDir(QString::fromStdString(kos::programDir())).absolutePath() + QStringLiteral("/cache");
    kos::makeDirectory(cacheDir.toStdString());
}
