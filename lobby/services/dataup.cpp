/*
 * Builds the analytics events and sends them by two routes: DataUp puts the fields in the query of
 * an address it hands to PushLog, and PostReport posts a longer form through a CHttpClient. Both
 * get the fields that depend on the event from one table, by way of rowOf and fieldsOf, and sign
 * them in the same way. ReportEvent is the shorter way in: it sends through DataUp and logs the
 * outcome under the event's name.
 */
#include "dataup.h"

#include <QByteArray>

#include "services/http/httpclient.h"
#include "httphelper.h"
#include "libcommon/procutil.h"
#include "libcommon/usagereport.h"
#include "utils.h"

namespace {

const QString kDataUpKey = QString::fromLatin1(kUsageSigningKey);
const QString kMerchantId = QString::fromLatin1(kUsageMerchantId);
const QString kPlatformChannel = QStringLiteral("kivo_platform");
const QString kNotAvailable = QStringLiteral("N/A");
// Kept as text because fieldsOf appends a game's id to it as digits rather than adding the
// numbers.
const QString kPlatformIdText = QString::number(kPlatformGameId);

// ---- the analytics event table

enum class Extend { None, Info, AccountName, AccountId, Versions, Crash };

// What one event sends. The caller's info reaches the server only through extend (Extend::Info) or
// serverNameIsInfo; for other rows it is ignored.
struct EventRow {
    int event;
    bool game;  // chanId "platform_" + id and gameid "1008" + id
    // The number sent, which need not equal the event: event 7 sends 1 and event 15 sends 100.
    int dataType;
    Extend extend;
    bool serverNameIsInfo;
};

// A dataType is unique only among rows with the same game flag. Events 4 and 10 both send 4 and
// are told apart by chanId, "kivo_platform" against "platform_" and the id, so a new row must not
// repeat a pair of flag and dataType.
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

// Null for an event without a row, which fieldsOf accepts.
const EventRow* rowOf(int event) {
    for (const EventRow& row : kEventRows)
        if (row.event == event)
            return &row;
    return nullptr;
}

// The initial values are what an event without a row sends: the platform's own channel and id,
// "N/A" texts and dataType 0.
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

// Works out the fields for one event. With platform id 1008, event 7 with id 12 and info "x" gives
// chanId "platform_12", gameid "100812", dataType 1 and extend "x". Without a row, both id and
// info are ignored.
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
        // The caller's id replaces the platform id here, so an id of 0 is sent as "0"; chanId
        // keeps the platform's channel.
        f.gameid = idText;
    }
    if (row->serverNameIsInfo)
        f.serverName = info;
    switch (row->extend) {
    case Extend::None: break;
    case Extend::Info: f.extend = info; break;
    // The account is read at the time of the call, so an event about a login has to be sent while
    // that account is still the current one.
    case Extend::AccountName: f.extend = CHttpHelper::CurrentAccount().accountName; break;
    case Extend::AccountId: f.extend = QString::number(CHttpHelper::CurrentAccount().accountId); break;
    case Extend::Versions: f.extend = versionsText(); break;
    case Extend::Crash: f.extend = QStringLiteral("Kivonet Crash 1015"); break;
    }
    return f;
}

// Appends name=value to an address that may or may not carry a query yet.
void addQuery(QString& url, const QString& name, const QString& value) {
    // The first '?' decides: "a" becomes "a?x=1", and a second call makes it "a?x=1&y=2". Only the
    // value goes through HttpFormValue, so names must need no escaping.
    url += url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    url += name + QLatin1Char('=') + HttpFormValue(value);
}

}  // namespace

// ---- analytics events

bool CHttpHelper::DataUp(int event, int id, QString info) {
    const EventFields f = fieldsOf(rowOf(event), id, info);
    const WebUrlSetting& urls = WebUrls();
    const QString deviceId = SettingText(AppSettings().m_kivoNet.GUID);
    const std::string osName = GetOSShortName();
    // Taken once, because the ts sent must be the very text that went into the signature.
    const QString ts = CUtils::GetTimeStamp();
    // The MD5 covers key, device id, channel and time stamp, joined in this order without
    // separators. The other fields are not signed.
    const QString sign = CUtils::Md5Hex(kDataUpKey + deviceId + f.chanId + ts);
    // The older usage report sends the same device and OS.
    SetUsageReportIdentity(deviceId.toStdString(), osName);
    // Only the address gets this substitute for an empty name; the older report above is given the
    // name as it was found.
    const QString osVersion = osName.empty() ? QStringLiteral("Windows") : QString::fromStdString(osName);

    QString url = SettingText(urls.DataUpUrl);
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
    // The result is PushLog's own, which ReportEvent then logs as success or failure.
    return PushLog("Log", url.toUtf8().toStdString());
}

CHttpClient* CHttpHelper::PostReport(int event, int id, QString info, HttpCallback callback) {
    // Only events 4 to 16 and 101 have rows here.
    const bool hasRow = (event >= 4 && event <= 16) || event == 101;
    // An event outside that range is still posted, but with the default fields: event 20 has a row
    // in the table, yet goes out here with dataType 0 and extend unused.
    const EventFields f = fieldsOf(hasRow ? rowOf(event) : nullptr, id, info);
    const QString deviceId = SettingText(AppSettings().m_kivoNet.GUID);
    const QString ts = CUtils::GetTimeStamp();
    const QString sign = CUtils::Md5Hex(kDataUpKey + deviceId + f.chanId + ts);
    // Only the device, system, channel, game, signature, time, dataType and server name vary; the
    // rest are fixed fillers. One ts serves as the signed time and as both role times.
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
    auto* client = new CHttpClient(SettingText(WebUrls().ReportUrl));
    // Set before post, so that the request cannot finish without its callback.
    client->onFinished = std::move(callback);
    client->post(form);
    return client;
}

// ---- the events' names and their report

const char* DataUpEventName(int event) {
    // An unknown event gives an empty text, not null, so the result can go straight into a log
    // line.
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

// Hands sent back unchanged, so a caller can log and return in one statement.
bool LogDataUpResult(DataUpEvent event, bool sent) {
    CGlobal::Log(L"%s Dataup %s", DataUpEventName(event), sent ? L"success." : L"failed.");
    return sent;
}

bool ReportEvent(DataUpEvent event, const QString& info, int id) {
    // DataUp takes the id before the info, the reverse of this function's own order.
    return LogDataUpResult(event, CHttpHelper::GetInstance().DataUp(event, id, info));
}
