#include "httphelper.h"
#include "oslayer/thread.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "global.h"
#include "oslayer/clock.h"
#include "oslayer/event.h"
#include "oslayer/files.h"
#include "oslayer/http.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"
#include "libcommon/gamedefs.h"
#include "libcommon/procutil.h"
#include "libcommon/usagereport.h"
#include "utils.h"

namespace {

// Signing keys; none of them is ever sent.
const QString kDataUpKey = QStringLiteral("5d0e9a3c71f24b86a0c3e5d7f9b1a2c4");
const QString kRoleKey = QStringLiteral("E0E28A-4E18B7D2A1-F6963CD68C95E3E6");
const QString kActivityKey = QStringLiteral("4b8e2f71c09a3d56e7f1a2b8c4d09e63");
const QString kRecordSalt = QStringLiteral("qarnx.net_zxlog");

const QString kMerchantId = QStringLiteral("935905");
const QString kPlatformChannel = QStringLiteral("kivo_platform");
const QString kNotAvailable = QStringLiteral("N/A");
const QString kPlatformIdText = QString::number(kPlatformGameId);
const QString kMainGameId = QString::number(GAME_ID_MAIN);
const QString kLoginPathToken = QStringLiteral("Rv7Hn4W");

// A sender reply larger than this is not an account answer.
constexpr int64_t kMaxReplyBytes = 4 << 20;

int seamMs(int ms) { return static_cast<int>(std::max<int64_t>(1, kos::scaled(ms).count())); }

QString fromWide(const std::wstring& text) { return QString::fromStdWString(text); }

const WebUrlSetting& webUrls() { return CGlobal::instance()->m_settings.m_webUrl; }

// ---- process-wide hooks (account facts and reply parsers)

struct Hooks {
    std::mutex lock;
    CHttpHelper::AccountSource account;
    std::map<std::string, CHttpHelper::ReplyParser> parsers;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

CHttpHelper::AccountFacts accountFacts() {
    CHttpHelper::AccountSource source;
    {
        std::lock_guard<std::mutex> hold(hooks().lock);
        source = hooks().account;
    }
    return source ? source() : CHttpHelper::AccountFacts();
}

CHttpHelper::ReplyParser parserFor(const std::string& tag) {
    std::lock_guard<std::mutex> hold(hooks().lock);
    auto it = hooks().parsers.find(tag);
    return it == hooks().parsers.end() ? CHttpHelper::ReplyParser() : it->second;
}

// ---- the analytics event table

enum class Extend { None, Info, AccountName, AccountId, Versions, Crash };

struct EventRow {
    int event;
    bool game;  // chanId "platform_" + id and gameid "1008" + id
    int dataType;
    Extend extend;
    bool serverNameIsInfo;
};

const EventRow kEventRows[] = {
    {4, false, 4, Extend::Versions, false},    {5, false, 5, Extend::AccountName, false},
    {6, false, 6, Extend::None, false},        {7, true, 1, Extend::Info, false},
    {8, true, 2, Extend::None, false},         {9, true, 3, Extend::None, false},
    {10, true, 4, Extend::None, false},        {11, true, 5, Extend::None, false},
    {12, true, 6, Extend::None, false},        {13, true, 7, Extend::None, true},
    {14, true, 8, Extend::AccountName, false}, {15, true, 100, Extend::None, false},
    {16, true, 103, Extend::None, false},      {17, true, 17, Extend::Info, false},
    {18, false, 18, Extend::None, false},      {20, false, 20, Extend::Crash, false},
    {21, true, 21, Extend::Info, false},       {22, true, 22, Extend::Info, false},
    {23, true, 23, Extend::Info, false},       {24, true, 24, Extend::Info, false},
    {31, false, 31, Extend::Info, false},      {32, false, 32, Extend::None, false},
    {33, false, 0, Extend::AccountId, false},  {44, false, 44, Extend::Info, false},
    {45, false, 45, Extend::None, false},      {101, false, 101, Extend::None, false},
};

const EventRow* rowOf(int event) {
    for (const EventRow& row : kEventRows)
        if (row.event == event)
            return &row;
    return nullptr;
}

struct EventFields {
    QString chanId = kPlatformChannel;
    QString gameid = kPlatformIdText;
    QString serverName = kNotAvailable;
    QString extend = kNotAvailable;
    int dataType = 0;
};

QString versionsText() {
    const std::string launcher = GetFileVersionString("Kivo.net Launcher.exe");
    const std::string lobby = GetModuleVersionString(nullptr);
    return QStringLiteral("lver:") + QString::fromStdString(launcher) + QStringLiteral(" mver:") +
           QString::fromStdString(lobby);
}

EventFields fieldsOf(const EventRow* row, int id, const QString& info) {
    EventFields f;
    if (!row)
        return f;
    const QString idText = QString::number(id);
    f.dataType = row->dataType;
    if (row->game) {
        f.chanId = QStringLiteral("platform_") + idText;
        f.gameid = kPlatformIdText + idText;
    } else {
        f.gameid = idText;
    }
    if (row->serverNameIsInfo)
        f.serverName = info;
    switch (row->extend) {
    case Extend::None: break;
    case Extend::Info: f.extend = info; break;
    case Extend::AccountName: f.extend = accountFacts().accountName; break;
    case Extend::AccountId: f.extend = QString::number(accountFacts().accountId); break;
    case Extend::Versions: f.extend = versionsText(); break;
    case Extend::Crash: f.extend = QStringLiteral("Kivonet Crash 1015"); break;
    }
    return f;
}

// Appends name=value to an address that may or may not carry a query yet.
void addQuery(QString& url, const QString& name, const QString& value) {
    url += url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    url += name + QLatin1Char('=') + HttpFormValue(value);
}

// ---- records and reports

// A record of text members; RapidJSON escapes what the values hold.
QString jsonRecord(std::initializer_list<std::pair<const char*, QString>> members) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    for (const auto& [name, value] : members) {
        const QByteArray utf8 = value.toUtf8();
        w.Key(name);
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

QString base64Of(const char* utf8) { return QString::fromLatin1(QByteArray(utf8).toBase64()); }

QString reportQuery(long long userAccountId, const QString& gameId, int code, const QString& description,
                    const QString& remark) {
    return QLatin1Char('?') + HttpForm({{QStringLiteral("userAccountID"), QString::number(userAccountId)},
                                        {QStringLiteral("gameID"), gameId},
                                        {QStringLiteral("bNormalCancel"), QString::number(code)},
                                        {QStringLiteral("descrition"), description},
                                        {QStringLiteral("remark"), remark}});
}

}  // namespace

// ---- the queue

struct CHttpHelper::Sender {
    mutable std::mutex lock;
    std::condition_variable wake;   // a pair, the quit request or abandon
    std::condition_variable ended;  // the thread has left its loop
    std::list<LogPair> queue;
    bool quitFlag = false;
    bool abandon = false;  // drop what is left and end now
    bool done = false;
    kos::Event cancel;  // stops the running fetch
    std::thread thread;
    bool started = false;

    // Under lock: the next pair, the quit pair or nothing.
    LogPair popLocked() {
        if (!queue.empty()) {
            LogPair first = std::move(queue.front());
            queue.pop_front();
            return first;
        }
        if (quitFlag) {
            CGlobal::Log(L"[PopFirstLog]MakeQuitPair.");
            return {"quit", std::string()};
        }
        return {};
    }

    void finish() {
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        ended.notify_all();
    }

    // Waits for the thread to end, then joins it; after bound ms it is let
    // go (it keeps this state alive). True when it was joined. Real time:
    // a cancelled fetch ends at once whatever the scale.
    bool joinWithin(int boundMs) {
        std::unique_lock<std::mutex> hold(lock);
        const bool finished = ended.wait_for(hold, std::chrono::milliseconds(boundMs), [this] { return done; });
        hold.unlock();
        if (!thread.joinable())
            return true;
        if (finished) {
            thread.join();
            return true;
        }
        thread.detach();
        CGlobal::Log(L"[CHttpHelper]The sender thread did not end in time; it is let go.");
        return false;
    }

    // Everything left is dropped and a running fetch stops.
    size_t abandonAll() {
        size_t dropped = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            abandon = true;
            quitFlag = true;
            dropped = queue.size();
            queue.clear();
        }
        cancel.set();
        wake.notify_all();
        return dropped;
    }
};

CHttpHelper& CHttpHelper::GetInstance() {
    static kos::seams::Singleton<CHttpHelper> helper;
    return helper.get([] { return new CHttpHelper; });
}

CHttpHelper::CHttpHelper() : m_sender(std::make_shared<Sender>()) {
    InitCacheDir();
    const WebUrlSetting& urls = webUrls();
    logBaseUrl = fromWide(urls.LogBaseUrl);
    // The cancel log lives on the analytics service that serves LogBaseUrl.
    QUrl cancel(logBaseUrl);
    if (cancel.isValid() && !cancel.host().isEmpty()) {
        cancel.setPath(QStringLiteral("/clentCancelLog"));
        cancel.setQuery(QString());
        cancel.setFragment(QString());
        cancelLogUrl = cancel.toString();
    } else {
        cancelLogUrl = QStringLiteral("http://log.kivogame.com/clentCancelLog");
    }
    SetUsageReportEndpoint(fromWide(urls.ReportUrl).toStdString());
}

CHttpHelper::~CHttpHelper() {
    if (m_sender->thread.joinable()) {
        m_sender->abandonAll();
        m_sender->joinWithin(kJoinBoundMs);
    }
}

void CHttpHelper::SetAccountSource(AccountSource source) {
    std::lock_guard<std::mutex> hold(hooks().lock);
    hooks().account = std::move(source);
}

void CHttpHelper::SetReplyParser(const std::string& tag, ReplyParser parser) {
    std::lock_guard<std::mutex> hold(hooks().lock);
    if (parser)
        hooks().parsers[tag] = std::move(parser);
    else
        hooks().parsers.erase(tag);
}

bool CHttpHelper::StartSendLogThread() {
    Sender& s = *m_sender;
    if (s.started)
        return s.thread.joinable();
    try {
        s.thread = std::thread(&CHttpHelper::SendLogThreadProc, m_sender);
    } catch (const std::system_error&) {
        CGlobal::Log(L"[StartSendLogThread]cannot start the sender thread.");
        return false;
    }
    s.started = true;
    return true;
}

bool CHttpHelper::PushLog(std::string tag, std::string url) {
    {
        std::lock_guard<std::mutex> hold(m_sender->lock);
        m_sender->queue.emplace_back(std::move(tag), std::move(url));
    }
    m_sender->wake.notify_one();
    return true;
}

CHttpHelper::LogPair CHttpHelper::PopFirstLog() {
    std::lock_guard<std::mutex> hold(m_sender->lock);
    return m_sender->popLocked();
}

size_t CHttpHelper::QueuedCount() const {
    std::lock_guard<std::mutex> hold(m_sender->lock);
    return m_sender->queue.size();
}

void CHttpHelper::SendLogThreadProc(std::shared_ptr<Sender> sender) {
    kos::useAltSignalStack();
    Sender& s = *sender;
    for (;;) {
        LogPair pair;
        {
            std::unique_lock<std::mutex> hold(s.lock);
            // Sleeps until there is work: the queue, the quit request, or
            // the order to give up.
            s.wake.wait(hold, [&s] { return s.abandon || s.quitFlag || !s.queue.empty(); });
            if (s.abandon)
                break;
            pair = s.popLocked();
        }
        const auto& [tag, url] = pair;
        if (url.empty()) {
            if (tag == "quit") {
                CGlobal::Log(L"[SendLogThreadProc]Receive main thread quit signal.");
                break;
            }
            continue;
        }
        kos::HttpRequest request;
        request.url = url;
        request.connectTimeoutMs = seamMs(kFetchConnectTimeoutMs);
        request.stallTimeoutMs = seamMs(kFetchStallTimeoutMs);
        request.maxBytes = kMaxReplyBytes;
        request.cancel = &s.cancel;
        kos::HttpResult fetched = kos::httpFetch(request);
        if (!fetched.ok)
            continue;  // dropped, as every failed fetch
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (s.abandon)
                break;
        }
        std::string text = std::move(fetched.body);
        const size_t zero = text.find('\0');
        if (zero != std::string::npos)
            text.resize(zero);
        const QString reply = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
        const bool logged = tag == "War" || tag == "Vip";
        if (logged || tag == "Role") {
            if (ReplyParser parse = parserFor(tag))
                parse(reply);
        }
        if (logged)
            CGlobal::Log(L"%s", reply);
    }
    s.finish();
}

bool CHttpHelper::WaitSendLog(int boundMs) {
    Sender& s = *m_sender;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.quitFlag = true;
    }
    s.wake.notify_all();
    CGlobal::Log(L"[WaitSendLog]WaitSendLog.");
    if (!s.thread.joinable())
        return QueuedCount() == 0;
    bool drained = false;
    {
        std::unique_lock<std::mutex> hold(s.lock);
        drained = kos::waitFor(s.ended, hold, boundMs, [&s] { return s.done; });
    }
    if (!drained) {
        const size_t dropped = s.abandonAll();
        CGlobal::Log(L"[WaitSendLog]The sender did not finish in time; %d requests dropped.",
                     static_cast<long long>(dropped));
    }
    s.joinWithin(kJoinBoundMs);
    return drained;
}

// ---- analytics events

bool CHttpHelper::DataUp(int event, int id, QString info) {
    const EventFields f = fieldsOf(rowOf(event), id, info);
    const WebUrlSetting& urls = webUrls();
    const QString deviceId = fromWide(CGlobal::instance()->m_settings.m_kivoNet.GUID);
    const std::string osName = GetOSShortName();
    const QString ts = CUtils::GetTimeStamp();
    const QString sign = CUtils::Md5Hex(kDataUpKey + deviceId + f.chanId + ts);
    // The older usage report sends the same device and OS.
    SetUsageReportIdentity(deviceId.toStdString(), osName);
    const QString osVersion = osName.empty() ? QStringLiteral("Windows") : QString::fromStdString(osName);

    QString url = fromWide(urls.DataUpUrl);
    addQuery(url, QStringLiteral("deviceId"), deviceId);
    addQuery(url, QStringLiteral("osVersion"), osVersion);
    addQuery(url, QStringLiteral("chanId"), f.chanId);
    addQuery(url, QStringLiteral("merId"), kMerchantId);
    addQuery(url, QStringLiteral("gameid"), f.gameid);
    addQuery(url, QStringLiteral("sign"), sign);
    addQuery(url, QStringLiteral("ts"), ts);
    addQuery(url, QStringLiteral("dataType"), QString::number(f.dataType));
    addQuery(url, QStringLiteral("serverName"), f.serverName);
    addQuery(url, QStringLiteral("extend"), f.extend);
    return PushLog("Log", url.toUtf8().toStdString());
}

CHttpClient* CHttpHelper::PostReport(int event, int id, QString info, HttpCallback callback) {
    // Only events 4 to 16 and 101 have rows here.
    const bool hasRow = (event >= 4 && event <= 16) || event == 101;
    const EventFields f = fieldsOf(hasRow ? rowOf(event) : nullptr, id, info);
    const QString deviceId = fromWide(CGlobal::instance()->m_settings.m_kivoNet.GUID);
    const QString ts = CUtils::GetTimeStamp();
    const QString sign = CUtils::Md5Hex(kDataUpKey + deviceId + f.chanId + ts);
    const QString form = HttpForm({
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("osVersion"), QString::fromStdString(GetOSDisplayNameString())},
        {QStringLiteral("chanId"), f.chanId},
        {QStringLiteral("model"), QStringLiteral("Windows")},
        {QStringLiteral("vendor"), QStringLiteral("Intel")},
        {QStringLiteral("merId"), kMerchantId},
        {QStringLiteral("gameid"), f.gameid},
        {QStringLiteral("sign"), sign},
        {QStringLiteral("ts"), ts},
        {QStringLiteral("sdkVersion"), QStringLiteral("1.0")},
        {QStringLiteral("ctVersion"), QStringLiteral("1.0")},
        {QStringLiteral("dataType"), QString::number(f.dataType)},
        {QStringLiteral("serverId"), kNotAvailable},
        {QStringLiteral("serverName"), f.serverName},
        {QStringLiteral("roleId"), kNotAvailable},
        {QStringLiteral("rolename"), kNotAvailable},
        {QStringLiteral("roleLevel"), kNotAvailable},
        {QStringLiteral("moneyNum"), kNotAvailable},
        {QStringLiteral("roleCreateTime"), ts},
        {QStringLiteral("roleLevelUpTime"), ts},
        {QStringLiteral("vip"), kNotAvailable},
        {QStringLiteral("price"), kNotAvailable},
        {QStringLiteral("os"), QStringLiteral("PC")},
    });
    auto* client = new CHttpClient(fromWide(webUrls().ReportUrl));
    client->onFinished = std::move(callback);
    client->post(form);
    return client;
}

// ---- account queries

namespace {

// msg and sig of the role and VIP queries.
std::pair<QString, QString> roleSignature() {
    const QString msg = CUtils::GetTimeStamp();
    return {msg, CUtils::Md5Hex(QStringLiteral("msg=") + msg + QStringLiteral("&sec=") + kRoleKey)};
}

QString roleQuery(int accountId) {
    const auto [msg, sig] = roleSignature();
    return HttpForm({{QStringLiteral("msg"), msg},
                     {QStringLiteral("sig"), sig},
                     {QStringLiteral("gameid"), kMainGameId},
                     {QStringLiteral("userid"), QString::number(accountId)}});
}

QString activityQuery(int accountId) {
    const QString id = QString::number(accountId);
    const QString ts = CUtils::GetTimeStamp();
    return QLatin1Char('?') + HttpForm({{QStringLiteral("accountId"), id},
                                        {QStringLiteral("timestamp"), ts},
                                        {QStringLiteral("sign"), CUtils::Md5Hex(id + ts + kActivityKey)}});
}

CHttpClient* startClient(const QString& url, CHttpHelper::HttpCallback callback) {
    auto* client = new CHttpClient(url);
    client->onFinished = std::move(callback);
    return client;
}

}  // namespace

void CHttpHelper::GetUserRoleNameAsync() {
    CGlobal::Log(L"Start GetUserRoleNameAsync.");
    const QString service = fromWide(webUrls().RoleService) + QStringLiteral("/api/query/role");
    CGlobal::Log(L"%s", service);
    PushLog("Role", (service + QLatin1Char('?') + roleQuery(accountFacts().accountId)).toUtf8().toStdString());
}

void CHttpHelper::GetVipLevelAsync() {
    CGlobal::Log(L"Start GetVipLevelAsync.");
    const QString service = fromWide(webUrls().RoleService) + QStringLiteral("/api/vip/level");
    CGlobal::Log(L"%s", service);
    const auto [msg, sig] = roleSignature();
    const QString query = HttpForm({{QStringLiteral("msg"), msg},
                                    {QStringLiteral("sig"), sig},
                                    {QStringLiteral("userid"), QString::number(accountFacts().accountId)}});
    PushLog("Vip", (service + QLatin1Char('?') + query).toUtf8().toStdString());
}

void CHttpHelper::GetWorldWarStatusAsync() {
    CGlobal::Log(L"Start GetWorldWarStatusAsync.");
    const QString service = fromWide(webUrls().ActivityHost) + QStringLiteral("/cases2020/battle/userid");
    CGlobal::Log(L"%s", service);
    PushLog("War", (service + activityQuery(accountFacts().accountId)).toUtf8().toStdString());
}

CHttpClient* CHttpHelper::GetUserRoleName(HttpCallback callback) {
    CGlobal::Log(L"Start GetUserRoleName.");
    CHttpClient* client =
        startClient(fromWide(webUrls().RoleService) + QStringLiteral("/api/query/role"), std::move(callback));
    client->post(roleQuery(accountFacts().accountId));
    return client;
}

CHttpClient* CHttpHelper::GetWorldWarStatus(HttpCallback callback) {
    CGlobal::Log(L"Start GetWorldWarStatus.");
    CHttpClient* client =
        startClient(fromWide(webUrls().TestActivityHost) + QStringLiteral("/cases2020/battle/userid") +
                        activityQuery(accountFacts().accountId),
                    std::move(callback));
    client->get();
    return client;
}

CHttpClient* CHttpHelper::LoginByGet(QString params, HttpCallback callback) {
    CHttpClient* client = startClient(
        fromWide(webUrls().LoginByGetUrl) + QStringLiteral("/sdk/") + kLoginPathToken + QStringLiteral(".lg?") + params,
        std::move(callback));
    client->get();
    return client;
}

CHttpClient* CHttpHelper::FetchCcLog(HttpCallback callback) {
    CHttpClient* client = new CHttpClient(fromWide(webUrls().CcLogUrl) + QStringLiteral("/cclog/"));
    client->saveDir = cacheDir;
    client->isDownload = true;
    client->setHeader(QStringLiteral("X-AUTH-TOKEN"), accountFacts().token);
    client->onFinished = std::move(callback);
    client->get();
    return client;
}

// ---- event records

CHttpClient* CHttpHelper::SendRecord(const QString& msg, int typeId, const QString& debugLabel, HttpCallback callback) {
    const QString ts = CUtils::GetTimeStamp();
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

CHttpClient* CHttpHelper::RecordLogout(int, QString, QString onlyKey, HttpCallback callback) {
    return SendRecord(jsonRecord({{"onlykey", onlyKey}}), 4, QStringLiteral("Record Logout:"), std::move(callback));
}

// ---- action reports

CHttpClient* CHttpHelper::SendReport(const QString& query, const QString& debugLabel, HttpCallback callback) {
    qDebug().noquote() << debugLabel << query;
    CHttpClient* client = startClient(logBaseUrl + QStringLiteral("/index.html"), std::move(callback));
    client->setUrl(cancelLogUrl + query);
    client->get();
    return client;
}

CHttpClient* CHttpHelper::ReportData(int code, int gameId, QString remark, HttpCallback callback) {
    QString description, note;
    for (const ReportText& t : kReportTexts) {
        if (t.code != code)
            continue;
        description = base64Of(t.description);
        if (code == 10080001)
            note = remark.isEmpty() ? QStringLiteral("First startup.") : remark;
        else
            note = QString::fromUtf8(t.remark).replace(QLatin1String("%1"), QString::number(gameId));
    }
    const QString query = reportQuery(accountFacts().accountId, kPlatformIdText, code, description, note);
    return SendReport(query, QStringLiteral("Report data:"), std::move(callback));
}

namespace {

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

QString dedicatedQuery(const DedicatedReport& r, long userAccountId, int gameId) {
    return reportQuery(userAccountId, QString::number(gameId), r.code, base64Of(r.description),
                       QString::fromUtf8(r.remark));
}

}  // namespace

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
    kos::HttpRequest request;
    request.url = url.toUtf8().toStdString();
    request.connectTimeoutMs = seamMs(kFetchConnectTimeoutMs);
    request.stallTimeoutMs = seamMs(kFetchStallTimeoutMs);
    std::string saved;
    return kos::httpFetchToNewFile(request, cacheDir.toUtf8().toStdString(), saved).ok;
}

void CHttpHelper::GetRealName() { CGlobal::Log(L"Start GetRealName."); }

void CHttpHelper::InitCacheDir() {
    cacheDir = QDir(QString::fromStdString(kos::programDir())).absolutePath() + QStringLiteral("/cache");
    kos::makeDirectory(cacheDir.toStdString());
}

const char* DataUpEventName(int event) {
    switch (event) {
    case ePointPlfmStart: return "ePointPlfmStart";
    case ePointLogin: return "ePointLogin";
    case ePointLogout: return "ePointLogout";
    case ePointGameDownloadStart: return "ePointGameDownloadStart";
    case ePointGameDownloadEnd: return "ePointGameDownloadEnd";
    case ePointGameInstallStart: return "ePointGameInstallStart";
    case ePointGameInstallEnd: return "ePointGameInstallEnd";
    case ePointGameUpdateStart: return "ePointGameUpdateStart";
    case ePointGameUpdateEnd: return "ePointGameUpdateEnd";
    case ePointGameSelectSever: return "ePointGameSelectSever";
    case ePointRunGameStart: return "ePointRunGameStart";
    case ePointRunGameEnd: return "ePointRunGameEnd";
    case ePointDiskFull: return "ePointDiskFull";
    case ePointMainWindowShow: return "ePointMainWindowShow";
    case ePointCrash: return "ePointCrash";
    case ePointGameDownloadErr: return "ePointGameDownloadErr";
    case ePointGameInstallErr: return "ePointGameInstallErr";
    case ePointGameUpdateErr: return "ePointGameUpdateErr";
    case ePointAPIErr: return "ePointAPIErr";
    case ePointLoginShow: return "ePointLoginShow";
    case ePointChangeUser: return "ePointChangeUser";
    case ePointTest44: return "ePointTest44";
    case ePointTest45: return "ePointTest45";
    default: return "";
    }
}

bool LogDataUpResult(DataUpEvent event, bool sent) {
    CGlobal::Log(L"%s Dataup %s", DataUpEventName(event), sent ? L"success." : L"failed.");
    return sent;
}

bool ReportEvent(DataUpEvent event, const QString& info, int id) {
    return LogDataUpResult(event, CHttpHelper::GetInstance().DataUp(event, id, info));
}
