// The platform's account services and the publisher's real-name service,
// with a few sample accounts:
//
//   POST|GET /sdk/Rv7Hn4W.lg          account login (form or query)
//   POST     /sdk/checkoutpaylimit    real-name status after a login (JSON body)
//   POST     /sdk/Kt3Wz8d             SMS code for a phone login (JSON body)
//   POST     /sdk/v2/captcha.login    phone login (JSON body)
//   GET      /user/realname/status    publisher: real-name status of an SDK user
//   POST     /user/realname/submit    publisher: real-name submission (form)
//
// Signatures are checked as the real services check them; a bad one gets
// the service's refusal. (The role, VIP and activity queries of these
// accounts are answered beside the analytics services.) Login names beginning with "reply-" are not
// accounts: they answer one broken or partial reply each (see
// kBrokenLogins), so that clients can be tried against every shape.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "services.h"

namespace {

// Keys the lobby signs with (the services know them; they are never sent).
const char kAppKey[] = "Qm9YzR2kLp7WcX4nTfA1uHs8EvJd3GiBo6KyNq5Ma0P";

struct SampleAccount {
    const char* name;
    const char* password;  // in clear; the login sends its MD5
    int id;
    const char* phone;  // "" when none is bound
    // Real-name reply after the login: RES and, by RES, MSG members.
    int realNameRes;
    bool closable;
    const char* realNameErr;
};

// Every account's password is "kivo123".
const std::vector<SampleAccount>& accounts() {
    static const std::vector<SampleAccount> list = {
        {"kivo01", "kivo123", 10001, "13800000001", 0, false, ""},
        {"kivo828", "kivo123", 10828, "", 828, false, ""},
        {"kivo829", "kivo123", 10829, "", 829, false, ""},
        {"kivo829c", "kivo123", 11829, "", 829, true, ""},
        {"kivo830", "kivo123", 10830, "", 830, false, ""},
        {"kivo831", "kivo123", 10831, "", 831, true, ""},
        {"kivo832", "kivo123", 10832, "13912345678", 832, false, ""},
        {"kivo838", "kivo123", 10838, "", 838, false, ""},
        {"kivo403", "kivo123", 10403, "", 403004, false, "eResultRealNameLimit"},
        {"kivo777", "kivo123", 10777, "", 777, false, "实名服务维护中"},
        {"kivo-noerr", "kivo123", 10999, "", 779, false, nullptr},
        // The users the QQ and WeChat login pages log in (accounts2.cpp).
        {"qq-player", "kivo123", 12001, "", 0, false, ""},
        {"wx-player", "kivo123", 12002, "", 0, false, ""},
    };
    return list;
}

const SampleAccount* accountByName(const std::string& name) {
    for (const SampleAccount& a : accounts())
        if (name == a.name)
            return &a;
    return nullptr;
}

const SampleAccount* accountByPhone(const std::string& phone) {
    for (const SampleAccount& a : accounts())
        if (*a.phone && phone == a.phone)
            return &a;
    return nullptr;
}

// Login names that answer a fixed broken or partial reply.
struct BrokenLogin {
    const char* name;
    const char* reply;
};
const BrokenLogin kBrokenLogins[] = {
    {"reply-garbled", "<html>502 Bad Gateway</html>"},
    {"reply-empty", ""},
    {"reply-two-objects", R"({"RES":0}{"RES":0})"},
    {"reply-no-res", R"({"ERR":"","MSG":{}})"},
    {"reply-no-msg", R"({"RES":0,"ERR":""})"},
    {"reply-no-token", R"({"RES":0,"ERR":"","MSG":{"Data":{"AccountID":1}}})"},
    {"reply-no-data", R"({"RES":0,"ERR":"","MSG":{"Token":"tk-no-data"}})"},
    {"reply-only-id", R"({"RES":0,"ERR":"","MSG":{"Token":"tk-only-id","Data":{"AccountID":20001}}})"},
    {"reply-busy", R"({"RES":802,"ERR":"eResultFrequent"})"},
};

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

template <typename Fill>
std::string json(Fill fill) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    fill(w);
    return buffer.GetString();
}

std::string envelope(int res, const std::string& err) {
    return json([&](Writer& w) {
        w.StartObject();
        w.Key("RES");
        w.Int(res);
        w.Key("ERR");
        w.String(err.c_str());
        w.EndObject();
    });
}

// {"RES":0,"ERR":"","MSG":{...}} with the members fillMsg writes.
template <typename FillMsg>
std::string success(FillMsg fillMsg) {
    return json([&](Writer& w) {
        w.StartObject();
        w.Key("RES");
        w.Int(0);
        w.Key("ERR");
        w.String("");
        w.Key("MSG");
        w.StartObject();
        fillMsg(w);
        w.EndObject();
        w.EndObject();
    });
}

void replyJson(const ServiceCall& call, const std::string& body) { call.reply(200, body, "application/json"); }

// A JSON body's text member ("" when absent or not a text).
std::string member(const rapidjson::Document& doc, const char* name) {
    if (!doc.IsObject())
        return std::string();
    auto it = doc.FindMember(name);
    return it != doc.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString()) : std::string();
}

// ---- account login

std::string loginReply(const SampleAccount& a, const std::string& timestamp) {
    const std::string token = "tk-" + sampleMd5Hex(std::string(a.name) + timestamp).substr(0, 16);
    return success([&](Writer& w) {
        w.Key("Token");
        w.String(token.c_str());
        w.Key("Data");
        w.StartObject();
        w.Key("AccountID");
        w.Int(a.id);
        w.Key("Avatar");
        w.String("http://img.kivogame.com/avatar/03.png");
        w.Key("LoginIP");
        w.String("127.0.0.1");
        w.Key("LoginTime");
        w.String("2024-05-01 12:00:00");
        w.Key("RegistTime");
        w.String("2019-03-15 09:30:00");
        w.EndObject();
    });
}

void login(const ServiceCall& call) {
    const std::string device = call.param("DeviceCode");
    const std::string name = call.param("AccountName");
    const std::string password = call.param("Password");
    const std::string timestamp = call.param("Timestamp");
    for (const BrokenLogin& b : kBrokenLogins)
        if (name == b.name)
            return call.reply(200, b.reply, "application/json");
    if (call.param("Sign") != sampleMd5Hex(device + name + timestamp + kAppKey) || call.param("Key").size() != 4)
        return replyJson(call, envelope(2, "eResultDataFormat"));
    const SampleAccount* a = accountByName(name);
    if (!a)
        return replyJson(call, envelope(6, "eResultAccountNotExists"));
    if (password != sampleMd5Hex(a->password))
        return replyJson(call, envelope(7, "eResultPasswordWrong"));
    replyJson(call, loginReply(*a, timestamp));
}

const SampleService loginPost("POST", "/sdk/Rv7Hn4W\\.lg", login);
const SampleService loginGet("GET", "/sdk/Rv7Hn4W\\.lg", login);

// ---- real-name status after a login

void realNameStatus(const ServiceCall& call) {
    rapidjson::Document doc;
    doc.Parse(call.request.body.c_str(), call.request.body.size());
    const std::string name = member(doc, "AccountName");
    if (member(doc, "MerId") != kSampleMerId || member(doc, "Sign") != sampleMd5Hex(name + kSampleRealNameKey))
        return replyJson(call, envelope(1, "签名错误"));
    // A phone login goes on under the phone number.
    const SampleAccount* a = accountByName(name);
    if (!a)
        a = accountByPhone(name);
    if (!a)
        return replyJson(call, envelope(6, "eResultAccountNotExists"));
    replyJson(call, json([&](Writer& w) {
                  w.StartObject();
                  w.Key("RES");
                  w.Int(a->realNameRes);
                  if (a->realNameErr) {
                      w.Key("ERR");
                      w.String(a->realNameErr);
                  }
                  w.Key("MSG");
                  w.StartObject();
                  if (a->realNameRes == 829) {
                      w.Key("ResultId");
                      w.Int(a->id + 50000);
                  }
                  if (a->realNameRes == 832) {
                      w.Key("Phone");
                      w.String(a->phone);
                  }
                  if (a->realNameRes >= 829 && a->realNameRes <= 832) {
                      w.Key("Closable");
                      w.Bool(a->closable);
                  }
                  w.EndObject();
                  w.EndObject();
              }));
}

const SampleService realNamePost("POST", "/sdk/checkoutpaylimit", realNameStatus);

// ---- phone login

void smsCode(const ServiceCall& call) {
    rapidjson::Document doc;
    doc.Parse(call.request.body.c_str(), call.request.body.size());
    const std::string phone = member(doc, "MobileStr");
    const std::string type = member(doc, "SType");
    if (member(doc, "Sign") != sampleMd5Hex(kSampleMerId + phone + type + kSampleRealNameKey))
        return replyJson(call, envelope(1, "签名错误"));
    if (!accountByPhone(phone))
        return replyJson(call, envelope(1003, "手机号未注册"));
    replyJson(call, envelope(0, ""));
}

void phoneLogin(const ServiceCall& call) {
    rapidjson::Document doc;
    doc.Parse(call.request.body.c_str(), call.request.body.size());
    const std::string phone = member(doc, "Phone");
    const std::string device = member(doc, "DeviceCode");
    if (member(doc, "Sign") != sampleMd5Hex(kSampleMerId + phone + device + "82" + kSampleRealNameKey))
        return replyJson(call, envelope(1, "签名错误"));
    const SampleAccount* a = accountByPhone(phone);
    if (!a)
        return replyJson(call, envelope(1003, "手机号未注册"));
    if (member(doc, "Captcha") != kSampleSmsCode)
        return replyJson(call, envelope(1002, "验证码错误"));
    const std::string token = "ptk-" + sampleMd5Hex(phone + device).substr(0, 16);
    replyJson(call, success([&](Writer& w) {
                  w.Key("AccessToken");
                  w.String(token.c_str());
              }));
}

const SampleService smsPost("POST", "/sdk/Kt3Wz8d", smsCode);
const SampleService phonePost("POST", "/sdk/v2/captcha\\.login", phoneLogin);

// ---- the publisher's real-name service for SDK users

// SDK users: "1001" has not registered a real name, "1002" has, "1003" is
// under review. A successful submission registers the user for the life
// of the platform.
struct SdkUsers {
    std::mutex lock;
    std::set<std::string> certified{"1002"};
};

SdkUsers& sdkUsers() {
    static SdkUsers users;
    return users;
}

bool knownSdkUser(const std::string& id) { return id == "1001" || id == "1002" || id == "1003"; }

std::string sdkReply(int code, const char* message, bool withData, int cert, int reconfirm, int status,
                     const char* desc) {
    return json([&](Writer& w) {
        w.StartObject();
        w.Key("code");
        w.Int(code);
        w.Key("message");
        w.String(message);
        if (withData) {
            w.Key("data");
            w.StartObject();
            if (cert >= 0) {
                w.Key("cert");
                w.Int(cert);
            }
            w.Key("reconfirm");
            w.Int(reconfirm);
            w.Key("status");
            w.Int(status);
            w.Key("desc");
            w.String(desc);
            w.EndObject();
        }
        w.EndObject();
    });
}

void sdkRealNameStatus(const ServiceCall& call) {
    const std::string id = call.param("userId");
    if (!knownSdkUser(id))
        return replyJson(call, sdkReply(40004, "用户不存在", false, 0, 0, 0, ""));
    bool certified;
    {
        std::lock_guard<std::mutex> hold(sdkUsers().lock);
        certified = sdkUsers().certified.count(id) != 0;
    }
    if (certified)
        return replyJson(call, sdkReply(0, "success", true, 1, 0, 1, "已实名"));
    if (id == "1003")
        return replyJson(call, sdkReply(0, "success", true, 0, 0, 2, "审核中"));
    replyJson(call, sdkReply(0, "success", true, 0, 0, 0, "未实名"));
}

void sdkRealNameSubmit(const ServiceCall& call) {
    const std::string id = call.param("userId");
    if (!knownSdkUser(id) || call.param("token").empty() || call.param("gameId").empty())
        return replyJson(call, sdkReply(30002, "用户不存在", false, 0, 0, 0, ""));
    if (call.param("realname").empty())
        return replyJson(call, sdkReply(30012, "姓名不能为空", false, 0, 0, 0, ""));
    if (!sampleValidIdCard(call.param("idcard")))
        return replyJson(call, sdkReply(30011, "身份证号码格式错误", false, 0, 0, 0, ""));
    std::lock_guard<std::mutex> hold(sdkUsers().lock);
    if (!sdkUsers().certified.insert(id).second)
        return replyJson(call, sdkReply(30001, "已实名", true, -1, 1, 1, "已认证"));
    replyJson(call, sdkReply(30000, "认证成功", true, -1, 0, 1, "认证成功"));
}

const SampleService sdkStatusGet("GET", "/user/realname/status", sdkRealNameStatus);
const SampleService sdkSubmitPost("POST", "/user/realname/submit", sdkRealNameSubmit);

}  // namespace
