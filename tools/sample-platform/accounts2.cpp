// The platform's QQ/WeChat login page and its real-name services for the
// lobby's real-name dialogs:
//
//   GET  /sdk/snsLogin                 QQ (sns=qq) or WeChat (sns=wx) login page
//   POST /sdk/binduseridentity         full name and identity number (829)
//   POST /sdk/chkmobile.kivo           SMS code to a phone (830, 831)
//   POST /sdk/bindmobile.kivo          bind a phone with its code (830)
//   POST /sdk/bindidentityphone        name, identity, phone and code (831)
//   POST /sdk/sendbindidentitymsg      SMS code to the bound phone (832)
//   POST /sdk/binduseridentityv2       name, identity and code (832)
//
// The real-name services take JSON bodies and answer {"RES":..,"ERR":..};
// every SMS code is "246810". Signatures are checked as the real services
// check them. The login page hands "code|token|name" to the lobby through
// its page function sendToken once the (pretend) scan has been confirmed,
// or reports a bad address through showMsg.
#include <rapidjson/document.h>

#include <string>

#include "services.h"

namespace {

// The members of a JSON request body; absent or mistyped members read as
// empty (text) or missing (number).
class JsonRequest {
public:
    explicit JsonRequest(const std::string& body) { m_doc.Parse(body.c_str(), body.size()); }

    std::string text(const char* name) const {
        const rapidjson::Value* v = find(name);
        return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
    }
    bool number(const char* name, long long& out) const {
        const rapidjson::Value* v = find(name);
        if (!v || !v->IsInt64())
            return false;
        out = v->GetInt64();
        return true;
    }
    bool signedWith(const std::string& parts) const { return text("Sign") == sampleMd5Hex(parts + kSampleRealNameKey); }

private:
    const rapidjson::Value* find(const char* name) const {
        if (!m_doc.IsObject())
            return nullptr;
        auto it = m_doc.FindMember(name);
        return it == m_doc.MemberEnd() ? nullptr : &it->value;
    }
    rapidjson::Document m_doc;
};

void answer(const ServiceCall& call, int res, const std::string& err) {
    call.reply(200, "{\"RES\":" + std::to_string(res) + ",\"ERR\":\"" + sampleJsonEscape(err) + "\"}",
               "application/json");
}

// The checks every real-name request shares; true when one refused it.
bool refused(const ServiceCall& call, const JsonRequest& body, const std::string& signedParts) {
    if (body.text("MerId") != kSampleMerId || !body.signedWith(signedParts)) {
        answer(call, 1, "签名错误");
        return true;
    }
    return false;
}

bool refusedIdentity(const ServiceCall& call, const JsonRequest& body) {
    if (body.text("FullName").empty()) {
        answer(call, 1004, "姓名不能为空");
        return true;
    }
    if (!sampleValidIdCard(body.text("Identity"))) {
        answer(call, 1005, "身份证号码格式错误");
        return true;
    }
    return false;
}

bool refusedCode(const ServiceCall& call, const JsonRequest& body) {
    if (body.text("MobileMsg") != kSampleSmsCode) {
        answer(call, 1002, "验证码错误");
        return true;
    }
    return false;
}

void bindIdentity(const ServiceCall& call) {
    const JsonRequest body(call.request.body);
    long long resultId = 0;
    if (!body.number("ResultId", resultId)) {
        answer(call, 2, "eResultDataFormat");
        return;
    }
    if (refused(call, body, kSampleMerId + std::to_string(resultId)) || refusedIdentity(call, body))
        return;
    if (body.text("AccessToken").empty())
        return answer(call, 403004, "eResultTokenInvalid");
    answer(call, 0, "");
}

void sendPhoneCode(const ServiceCall& call) {
    const JsonRequest body(call.request.body);
    long long key = 0, source = -1;
    if (!body.number("key", key) || !body.number("RegistSource", source)) {
        answer(call, 2, "eResultDataFormat");
        return;
    }
    const std::string phone = body.text("MobileNumber");
    if (refused(call, body,
                kSampleMerId + body.text("AccountName") + phone + std::to_string(key) + std::to_string(source)))
        return;
    if (phone.size() != 11 || phone[0] != '1')
        return answer(call, 1003, "手机号格式错误");
    answer(call, 0, "");
}

void bindPhone(const ServiceCall& call) {
    const JsonRequest body(call.request.body);
    const std::string phone = body.text("MobileNumber");
    if (refused(call, body, kSampleMerId + body.text("AccountName") + phone + body.text("MobileMsg")) ||
        refusedCode(call, body))
        return;
    answer(call, 0, "");
}

void bindIdentityPhone(const ServiceCall& call) {
    const JsonRequest body(call.request.body);
    if (refused(call, body, kSampleMerId + body.text("AccountName")) || refusedIdentity(call, body) ||
        refusedCode(call, body))
        return;
    answer(call, 0, "");
}

void sendBoundPhoneCode(const ServiceCall& call) {
    const JsonRequest body(call.request.body);
    if (body.text("MerId") != kSampleMerId || !body.signedWith(body.text("AccountName")))
        return answer(call, 1, "签名错误");
    answer(call, 0, "");
}

void bindIdentityV2(const ServiceCall& call) {
    const JsonRequest body(call.request.body);
    if (refused(call, body, kSampleMerId + body.text("AccountName")) || refusedIdentity(call, body) ||
        refusedCode(call, body))
        return;
    answer(call, 0, "");
}

const SampleService bindIdentityPost("POST", "/sdk/binduseridentity", bindIdentity);
const SampleService sendCodePost("POST", "/sdk/chkmobile\\.kivo", sendPhoneCode);
const SampleService bindPhonePost("POST", "/sdk/bindmobile\\.kivo", bindPhone);
const SampleService bindIdentityPhonePost("POST", "/sdk/bindidentityphone", bindIdentityPhone);
const SampleService sendBoundCodePost("POST", "/sdk/sendbindidentitymsg", sendBoundPhoneCode);
const SampleService bindIdentityV2Post("POST", "/sdk/binduseridentityv2", bindIdentityV2);

// ---- the QQ and WeChat login page

std::string loginPage(const std::string& title, const std::string& script) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title>\n<style>body{font:14px sans-serif;text-align:center;color:#333;margin-top:60px}"
           "button{font-size:16px;padding:8px 28px}</style></head>\n<body>\n<h3>" +
           title + "</h3>\n<p>扫码后在手机上确认登录</p>\n<button id=\"confirm\">确认登录</button>\n<script>\n" +
           script + "</script>\n</body></html>\n";
}

void snsLogin(const ServiceCall& call) {
    const std::string sns = call.param("sns");
    const std::string device = call.param("rcode");
    const std::string ts = call.param("ts");
    const std::string title = sns == "wx" ? "微信登录" : "QQ登录";
    const bool known = sns == "qq" || sns == "wx";
    if (!known || call.param("merid") != kSampleMerId || call.param("innersource").empty() ||
        call.param("sign") != sampleMd5Hex(kSampleMerId + device + sns + ts + kSampleRealNameKey)) {
        const std::string script = "showMsg(\"登录参数错误\");\n";
        return call.reply(200, loginPage(title, script), "text/html; charset=utf-8");
    }
    // code|token|name: the user's id at QQ or WeChat, the platform's token
    // and the platform account it belongs to.
    const std::string code = sns + "-" + sampleMd5Hex(sns + device).substr(0, 12);
    const std::string token = "stk-" + sampleMd5Hex(code + ts).substr(0, 16);
    const std::string data = code + "|" + token + "|" + sns + "-player";
    const std::string script = "function confirmLogin() { sendToken(\"" + sampleJsonEscape(data) +
                               "\"); }\n"
                               "document.getElementById(\"confirm\").onclick = confirmLogin;\n"
                               "setTimeout(confirmLogin, 1500);\n";
    call.reply(200, loginPage(title, script), "text/html; charset=utf-8");
}

const SampleService snsLoginGet("GET", "/sdk/snsLogin", snsLogin);

}  // namespace
