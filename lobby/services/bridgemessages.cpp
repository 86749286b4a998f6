/*
 * Turns the text of one game message into a GameRequest and ties each message type to the
 * CKivoLogin methods that serve it. ReadGameRequest parses the text, finds the type's row in
 * kBridgeMessages and lets that row's reader fill the request. Real-name fields stay inside the
 * kept message until ReadRealNameFields parses it again.
 */
#include "bridgemessages.h"

#include <iterator>

#include "jsonreply.h"
#include "gamebridge.h"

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
    if (!data || !jsonreply::Text(*data, "goodsname", goods) || !jsonreply::Int(*data, "money", money))
        return false;
    // The result is not checked: a payment that names no server still goes on.
    jsonreply::Text(*data, "server", server);
    if (money <= 0)
        return false;
    request.goods = beforeZero(std::move(goods));
    request.server = beforeZero(std::move(server));
    request.money = money;
    return true;
}

// The whole message goes on: its fields are read when its turn comes.
bool readWhole(const rapidjson::Document&, std::string& text, GameRequest& request) {
    // This empties the caller's text, so ReadGameRequest must not use it after the reader has run.
    request.message = std::move(text);
    return true;
}

bool readNothing(const rapidjson::Document&, std::string&, GameRequest&) { return true; }

}  // namespace

// Each row gives the type, its reader, what it waits for, the handler, the reply and, for payments
// only, the answer to a message too long to be held.
const BridgeMessage CKivoLogin::kBridgeMessages[] = {
    {bridgetype::Pay, readPay, BridgeMessage::SdkWindow, &CKivoLogin::TakePay, &CKivoLogin::ReplyPay,
     &CKivoLogin::AnswerPayTooLong},
    {bridgetype::LoginAgain, readNothing, BridgeMessage::SdkWindow, &CKivoLogin::LoginAgain, &CKivoLogin::ReplyLogin,
     nullptr},
    {bridgetype::RealNameStatus, readNothing, BridgeMessage::Publisher, &CKivoLogin::AskRealNameStatus,
     &CKivoLogin::AnswerRealNameStatus, nullptr},
    {bridgetype::RealNameSubmit, readWhole, BridgeMessage::Publisher, &CKivoLogin::AskRealNameSubmit,
     &CKivoLogin::AnswerRealNameSubmit, nullptr},
};

const BridgeMessage* FindBridgeMessage(int type) {
    for (const BridgeMessage& m : CKivoLogin::kBridgeMessages)
        if (m.type == type)
            return &m;
    return nullptr;
}

GameRequest ReadGameRequest(std::string message) {
    GameRequest request;
    message = beforeZero(std::move(message));
    rapidjson::Document doc;
    int type = 0;
    if (!jsonreply::Parse(doc, message.data(), message.size()) || !jsonreply::Int(doc, "type", type))
        return request;
    const BridgeMessage* entry = FindBridgeMessage(type);
    // The type is set only once the reader accepts: a payment with money 0 comes back like an
    // unknown type, with the request's default type.
    if (entry && entry->read(doc, message, request))
        request.type = type;
    return request;
}

void ReadRealNameFields(const std::string& message, std::string& realname, std::string& idcard) {
    rapidjson::Document doc;
    jsonreply::Parse(doc, message.data(), message.size());
    jsonreply::Text(doc, "realname", realname);
    jsonreply::Text(doc, "idcard", idcard);
}
