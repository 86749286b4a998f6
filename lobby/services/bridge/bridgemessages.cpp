/*
 * Turns the game's messages into requests and holds the table that says how each type is handled
 * and answered. ReadGameRequest cuts the text at its first zero byte, parses it, finds the entry
 * by type number and lets its read function fill the request. The type is set last, so a request
 * that was turned down keeps None. The handle and reply functions work through the CKivoLogin
 * passed to them and keep no state here. A real-name submission travels as text and is parsed
 * again when it is handled.
 */
#include "bridgemessages.h"

#include <QString>

#include <utility>

#include "gamebridge.h"
#include "gamemessages.h"
#include "services/global.h"
#include "services/http/httpclient.h"
#include "services/jsonreply.h"
#include "oslayer/text.h"
#include "libcommon/textutil.h"

namespace {

// The text up to its first zero byte.
std::string beforeZero(std::string text) {
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

// data {goodsname, money, server}: goods and money more than 0 are needed.
bool readPay(const rapidjson::Document& doc, std::string&, GameRequest& request) {
    const rapidjson::Value* data = jsonreply::Object(doc, "data");
    std::string goods, server;
    int money = 0;
    // The order matters: data is tested for null before the two reads use it.
    if (!data || !jsonreply::Text(*data, "goodsname", goods) || !jsonreply::Int(*data, "money", money))
        return false;
    // The server is optional: the result is not checked, and a missing one leaves the text empty.
    jsonreply::Text(*data, "server", server);
    if (money <= 0)
        return false;
    request.goods = beforeZero(std::move(goods));
    request.server = beforeZero(std::move(server));
    request.money = money;
    return true;
}

// The path is appended as it is, so it brings its own leading slash.
QString sdkApi(const char* path) { return SettingText(WebUrls().SdkApiUrl) + QLatin1String(path); }

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

// Each entry's functions are written in it: a new type is one entry.
const BridgeMessage CKivoLogin::kBridgeMessages[] = {
    {bridgetype::Pay, BridgeMessage::SdkWindow, readPay,
     [](CKivoLogin& bridge, const GameRequest& request) { bridge.TakePay(request); },
     [](CKivoLogin& bridge, const QByteArray& result) { bridge.ReplyPay(result); },
     [](CKivoLogin& bridge) { bridge.AnswerPayTooLong(); }},
    {bridgetype::LoginAgain, BridgeMessage::SdkWindow, nullptr,
     [](CKivoLogin& bridge, const GameRequest& request) { bridge.LoginAgain(request); },
     [](CKivoLogin& bridge, const QByteArray& loginText) { bridge.ReplyLogin(loginText); }, nullptr},
    {bridgetype::RealNameStatus, BridgeMessage::Publisher, nullptr,
     [](CKivoLogin& bridge, const GameRequest&) {
         bridge
             .AwaitPublisher(sdkApi("/user/realname/status") + QStringLiteral("?userId=") +
                             HttpFormValue(PlayerAccount().SdkUserId))
             ->get();
     },
     [](CKivoLogin& bridge, const QByteArray& body) {
         CGlobal::LogOutside(L"[GetRealNameStatus]%s", QString::fromUtf8(body));
         // Tells two empty results apart: parsed false is logged as an empty response, while an
         // empty reply with parsed true ends silently. The game gets no message in either case.
         bool parsed = false;
         const QByteArray reply = gamemessages::AnswerRealNameStatus(body, parsed);
         if (!parsed) {
             CGlobal::LogOutside(L"[GetRealNameStatus]rsp empty.");
             return;
         }
         if (reply.isEmpty())
             return;
         CGlobal::LogOutside(L"%s", QString::fromLatin1(reply));
         bridge.WriteToGame(reply);
     },
     nullptr},
    {bridgetype::RealNameSubmit, BridgeMessage::Publisher,
     // The whole message goes on: its fields are read when its turn comes.
     [](const rapidjson::Document&, std::string& text, GameRequest& request) {
         // Takes the string over from ReadGameRequest, which must not use it after read returns.
         // No field is checked here, so a submission without a name is accepted and sent with an
         // empty value.
         request.message = std::move(text);
         return true;
     },
     [](CKivoLogin& bridge, const GameRequest& request) {
         const CKivoAccount& account = PlayerAccount();
         std::string realname, idcard;
         ReadRealNameFields(request.message, realname, idcard);
         // Every value percent-encoded from its bytes.
         const std::pair<const char*, std::string> fields[] = {
             {"userId", utf8(account.SdkUserId)},
             {"realname", realname},
             {"idcard", idcard},
             {"gameId", kos::wideToUtf8(AppSettings().m_source.AppKey)},
             {"userName", utf8(account.AccountName)},
             {"time", utf8(account.SdkTime)},
             {"token", utf8(account.Token)},
         };
         std::string form;
         // Puts "&" before each pair but the first, giving "userId=..&realname=..&idcard=.." in
         // the order of the table.
         for (const auto& [name, value] : fields)
             form += (form.empty() ? "" : "&") + std::string(name) + "=" + UrlEncode(value);
         bridge.AwaitPublisher(sdkApi("/user/realname/submit"))->post(QString::fromStdString(form));
     },
     [](CKivoLogin& bridge, const QByteArray& body) {
         CGlobal::LogOutside(L"[SubmitRealName]%s", QString::fromUtf8(body));
         const QByteArray reply = gamemessages::AnswerRealNameSubmit(body);
         if (!reply.isEmpty())
             bridge.WriteToGame(reply);
     },
     nullptr},
};

// The pointer leads into the static table, so it stays valid and the caller does not free it.
const BridgeMessage* FindBridgeMessage(int type) {
    for (const BridgeMessage& m : CKivoLogin::kBridgeMessages)
        if (m.type == type)
            return &m;
    return nullptr;
}

// Taken by value because the text is cut here and may be moved into the request.
GameRequest ReadGameRequest(std::string message) {
    GameRequest request;
    message = beforeZero(std::move(message));
    rapidjson::Document doc;
    int type = 0;
    if (!jsonreply::Parse(doc, message.data(), message.size()) || !jsonreply::Int(doc, "type", type))
        return request;
    // Login (0) has no entry, as the lobby only sends it; a game message with that number ends as
    // None.
    const BridgeMessage* entry = FindBridgeMessage(type);
    // An entry without a read function is accepted on its type alone, as LoginAgain is. A Pay
    // message with money 0 makes readPay return false, and the type stays -1.
    if (entry && (!entry->read || entry->read(doc, message, request)))
        request.type = type;
    return request;
}

void ReadRealNameFields(const std::string& message, std::string& realname, std::string& idcard) {
    rapidjson::Document doc;
    jsonreply::Parse(doc, message.data(), message.size());
    // Each field is read on its own, so one that is missing does not keep the other from being
    // filled.
    jsonreply::Text(doc, "realname", realname);
    jsonreply::Text(doc, "idcard", idcard);
}
