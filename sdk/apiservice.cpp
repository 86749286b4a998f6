/*
 * Sends the requests for start-up, orders, certification and game status, and turns the JSON
 * answers into plain structures. The ApiService methods build their parameters from the session or
 * their arguments, call HttpRequest and hand the reply to a reader, which does no network work
 * itself. Init and RealNameStatus then store what was read in the session. The field readers leave
 * their target alone when a member is missing, so the values a caller puts in beforehand serve as
 * defaults. Text is UTF-8 in the answers, ANSI in the structures and the session, and wide in the
 * requests.
 */
#include "apiservice.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "debuglog.h"
#include "endpoints.h"
#include "httprequest.h"
#include "md5.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "session.h"

namespace portalkit {

namespace {

// The signing key the game-status service shares with the SDK.
constexpr const char kSignKey[] = "7f3e9a1c5b2d8e4f6a0c9b7d3e1f5a28";

std::wstring wide(std::string_view ansi) { return kos::ansiToWide(ansi); }

std::string utf8ToAnsi(std::string_view utf8) { return kos::wideToAnsi(kos::utf8ToWide(utf8)); }

// Length of the longest prefix made of whole UTF-8 sequences.
size_t validUtf8Prefix(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence; a byte that cannot start one gives 0 and
        // ends the scan. The length is checked against the end before the piece is validated, so
        // for E4 B8 AD E5 the result is 3: the last byte opens a sequence that is cut off.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size() || !kos::isValidUtf8(s.substr(i, len)))
            break;
        i += len;
    }
    return i;
}

// The leading decimal number of a text, as C's atoi reads it, clamped.
int32_t leadingNumber(const char* s) {
    // strtoll stops at the first character that does not fit and stays within its own range on
    // overflow. "12abc" gives 12, "abc" gives 0, and "3000000000" is clamped to 2147483647.
    const long long v = std::strtoll(s, nullptr, 10);
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// The answer carries the service's word: a code that is a number, or a
// text that begins with one (as ReadJsonInt reads it). An answer without
// one ("{}", a proxy's or a server's page of its own) says nothing.
bool hasCode(const rapidjson::Value& answer) {
    const rapidjson::Value* code = member(answer, "code");
    if (code && code->IsNumber())
        return true;
    if (!code || !code->IsString())
        return false;
    const char* s = code->GetString();
    // Blanks and one sign are passed over before the digit test, so " +10" counts as a code and
    // "error" does not. The terminating zero ends the loop.
    while (*s == ' ' || *s == '\t')
        ++s;
    if (*s == '+' || *s == '-')
        ++s;
    return *s >= '0' && *s <= '9';
}

// The words are used for the log. An unknown status gives null, which the caller must test before
// formatting.
const char* gameStatusWord(int32_t status) {
    switch (status) {
    case 0: return "游戏不存在";
    case 1: return "对接中";
    case 2: return "已上线";
    case 3: return "已下架";
    default: return nullptr;
    }
}

}  // namespace

std::string DecodeUtf8UrlToAnsi(std::string_view text) {
    const std::string bytes = UrlDecodeBytes(text);
    // Decoding can leave a broken sequence, for instance when the text was cut inside a character.
    // What follows the first invalid byte is dropped, so that the conversion gets whole
    // characters.
    return utf8ToAnsi(std::string_view(bytes).substr(0, validUtf8Prefix(bytes)));
}

// Accepts numbers and text. A missing member, a boolean or a null leaves the target as it was,
// while text without a leading number sets it to 0.
void ReadJsonInt(const rapidjson::Value& object, const char* name, int32_t& target) {
    const rapidjson::Value* v = member(object, name);
    if (!v)
        return;
    if (v->IsInt())
        target = v->GetInt();
    else if (v->IsInt64() || v->IsUint64() || v->IsUint())
        target = static_cast<int32_t>(v->IsUint64() ? static_cast<int64_t>(v->GetUint64()) : v->GetInt64());
    else if (v->IsDouble()) {
        // The fraction is cut off before the range test: 2.9 gives 2 and -2.9 gives -2. A value
        // beyond 32 bits, such as 1e12, leaves the target unchanged, whereas text is clamped.
        const double d = std::trunc(v->GetDouble());
        if (std::isfinite(d) && d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())
            target = static_cast<int32_t>(d);
    } else if (v->IsString())
        target = leadingNumber(v->GetString());
}

void ReadJsonString(const rapidjson::Value& object, const char* name, std::string& target) {
    const rapidjson::Value* v = member(object, name);
    // The length is passed along, so a zero character inside the string does not cut it short. A
    // number is not turned into text; the target stays.
    if (v && v->IsString())
        target = utf8ToAnsi(std::string_view(v->GetString(), v->GetStringLength()));
}

void ReadJsonDecodedString(const rapidjson::Value& object, const char* name, std::string& target) {
    const rapidjson::Value* v = member(object, name);
    if (v && v->IsString())
        target = DecodeUtf8UrlToAnsi(std::string_view(v->GetString(), v->GetStringLength()));
}

// Succeeds when the whole text is one JSON object; a list or a bare value fails. The document
// keeps its own copies of the strings, so the local text may go when this returns.
bool ParseAnswer(const std::wstring& answer, rapidjson::Document& doc) {
    if (answer.empty())
        return false;
    const std::string text = kos::wideToUtf8(answer);
    // Without recursion, so that nesting cannot exhaust the stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    return !doc.HasParseError() && doc.IsObject();
}

bool ReadInitAnswer(const std::wstring& answer, InitAnswer& read) {
    rapidjson::Document doc;
    // False means that the service gave no usable answer. An answer with another code than 10000
    // still returns true, with the addresses left as the caller had them.
    if (!ParseAnswer(answer, doc) || !hasCode(doc))
        return false;
    ReadJsonInt(doc, "code", read.code);
    if (read.code == 10000) {
        if (const rapidjson::Value* data = member(doc, "data")) {
            ReadJsonString(*data, "loginUrl", read.loginUrl);
            ReadJsonString(*data, "payUnionId", read.payUnionId);
            ReadJsonString(*data, "payUrl", read.payUrl);
        }
    }
    return true;
}

void ReadOrderAnswer(const std::wstring& reply, OrderAnswer& answer) {
    rapidjson::Document doc;
    if (!ParseAnswer(reply, doc))
        return;
    ReadJsonInt(doc, "code", answer.code);
    ReadJsonDecodedString(doc, "msg", answer.msg);
    if (answer.code == 10000) {
        if (const rapidjson::Value* data = member(doc, "data"))
            ReadJsonString(*data, "orderId", answer.orderId);
    }
    // For these codes a fixed text replaces the service's message, whatever it sent. It is
    // converted to ANSI because msg holds ANSI text.
    switch (answer.code) {
    case 10011: answer.msg = kos::wideToAnsi(L"未开通支付或已关闭支付功能"); break;
    case 10012: answer.msg = kos::wideToAnsi(L"该账号不在测试模式的白名单中"); break;
    case 10013: answer.msg = kos::wideToAnsi(L"与服务器端联调失败,请检查游戏服务器是否开发完成"); break;
    default: break;
    }
}

bool RealNameStatusAnswer::Read(const std::wstring& reply) {
    if (!ParseAnswer(reply, m_doc))
        return false;
    const rapidjson::Value* code = member(m_doc, "code");
    const rapidjson::Value* data = member(m_doc, "data");
    int32_t codeValue = 0;
    ReadJsonInt(m_doc, "code", codeValue);
    // Success is code 30000 here, not the 10000 of the other answers, and "data" must be an
    // object.
    if (!code || codeValue != 30000 || !data || !data->IsObject())
        return false;
    // Points into m_doc, so it holds only while that document is neither parsed anew nor
    // destroyed.
    m_data = data;
    return true;
}

// Kept apart from Read so that parsing is done before the session is touched. The result is the
// type, or -2 if nothing was read or "type" is missing; cert is taken over even in the latter
// case.
int RealNameStatusAnswer::Apply(int32_t& type, int32_t& cert) const {
    if (!m_data)
        return -2;
    int result = -2;
    if (member(*m_data, "type")) {
        ReadJsonInt(*m_data, "type", type);
        result = type;
    }
    ReadJsonInt(*m_data, "cert", cert);
    return result;
}

void ReadGameStatusAnswer(const std::wstring& reply, GameStatusAnswer& answer) {
    rapidjson::Document doc;
    if (!ParseAnswer(reply, doc)) {
        debugLog("ApiService::GameOnlineStatus, json解析失败");
        return;
    }
    ReadJsonInt(doc, "code", answer.code);
    ReadJsonDecodedString(doc, "msg", answer.msg);
    if (answer.code == 10000) {
        if (const rapidjson::Value* data = member(doc, "data")) {
            ReadJsonInt(*data, "status", answer.status);
            ReadJsonDecodedString(*data, "popContent", answer.popContent);
        }
        if (const char* word = gameStatusWord(answer.status))
            debugLogf("ApiService::GameOnlineStatus, status=%d, content=%s", answer.status, word);
    }
}

// The order of the parts and the separators belong to the signature. Game 12 at time 1700000000
// gives "game_id=12&time=1700000000&" followed by the key.
std::string GameStatusSignText(const std::string& gameId, const std::string& time) {
    return "game_id=" + gameId + "&time=" + time + "&" + kSignKey;
}

int ApiService::Init(const std::string& gameId) {
    const ParamMap params = {{L"game_id", wide(gameId)}, {L"sdk_version", wide(kSdkVersion)}};
    const std::wstring answer = HttpRequest::Get(InitAddress(), params);
    if (answer.empty()) {
        debugLog("EMPTY RESPONSE");
        return 0;
    }
    InitAnswer read;
    if (!ReadInitAnswer(answer, read))
        return 0;
    // Runs for any answer with a code, so a refusal also replaces the stored addresses, with the
    // values InitAnswer started with. The return value is 1 for code 10000 alone.
    Session::Instance().update([&](SessionValues& v) {
        v.loginUrl = read.loginUrl;
        v.payUnionId = read.payUnionId;
        v.payUrl = read.payUrl;
    });
    return read.code == 10000 ? 1 : 0;
}

void ApiService::OrderPre(const PayRecord& record, OrderAnswer& answer) {
    const SessionValues s = Session::Instance().get();
    // The portal may hand the name over URL-encoded UTF-8; a plain name
    // stays as it is.
    const std::string decoded = UrlDecodeBytes(s.username);
    // The name counts as encoded if decoding changed it and the result is valid UTF-8. "%E5%BC%A0"
    // becomes one character and is converted to ANSI; "abc" is unchanged and passes through.
    // Decoded bytes that are not valid UTF-8 are taken as ANSI already.
    const std::string uname = decoded != s.username && kos::isValidUtf8(decoded) ? utf8ToAnsi(decoded) : decoded;
    // clang-format off
    const ParamMap params = {
        {L"game_id", wide(s.gameId)},  {L"mark", record.mark},
        {L"money", std::to_wstring(record.money)}, {L"sdk_version", wide(kSdkVersion)},
        {L"server", record.server},    {L"uid", wide(s.uid)},
        {L"uname", wide(uname)},
    };
    // clang-format on
    const std::wstring reply = HttpRequest::Get(OrderAddress(), params);
    if (reply.empty()) {
        debugLog("EMPTY RESPONSE");
        return;
    }
    ReadOrderAnswer(reply, answer);
}

int ApiService::RealNameStatus(const std::string& uid) {
    const std::wstring reply = HttpRequest::Get(RealNameStatusAddress(), {{L"userId", wide(uid)}});
    RealNameStatusAnswer read;
    // An empty reply needs no test of its own, because ParseAnswer refuses it. On -2 from here the
    // session keeps its old type and cert.
    if (!read.Read(reply))
        return -2;
    int result = -2;
    Session::Instance().update([&](SessionValues& v) { result = read.Apply(v.type, v.cert); });
    return result;
}

bool ApiService::GameOnlineStatus(GameStatusAnswer& answer) {
    const std::string gameId = Session::Instance().get().gameId;
    // One string serves both the signature and the "time" parameter. Reading the clock twice could
    // give two different seconds, and the signature would not match the request.
    const std::string time = std::to_string(kos::unixTime());
    const std::string sign = Md5HexOfText(wide(GameStatusSignText(gameId, time)));
    const ParamMap params = {{L"game_id", wide(gameId)}, {L"sign", wide(sign)}, {L"time", wide(time)}};
    int status = 0;
    const std::wstring reply = HttpRequest::Post(params, &status);
    if (reply.empty()) {
        debugLog("EMPTY RESPONSE");
        return false;
    }
    ReadGameStatusAnswer(reply, answer);
    rapidjson::Document doc;
    // True means that the service itself answered: an HTTP status from 1 to 499 and a JSON object
    // with a code. A 404 with {"code": 1} passes, while a 502 or a proxy's HTML page does not. The
    // answer may have been filled in even when this is false.
    return status > 0 && status < 500 && ParseAnswer(reply, doc) && hasCode(doc);
}

}  // namespace portalkit
