// The platform's analytics service (events, full reports, records, action
// reports), the usage-report service, and the account queries of the role,
// VIP and activity services.
//
// Each of them checks the request's signature as the real service does and
// appends what it received, decoded, to DIR/analytics.jsonl: one JSON
// object per request with "service", "method", "path", "params" (every
// query and form value, decoded), "token" (the X-AUTH-TOKEN header) and
// "signOk".

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "oslayer/text.h"
#include "services.h"

namespace {

// The services' signing keys (the lobby holds the same ones).
const char kEventKey[] = "5d0e9a3c71f24b86a0c3e5d7f9b1a2c4";
const char kRoleKey[] = "E0E28A-4E18B7D2A1-F6963CD68C95E3E6";
const char kActivityKey[] = "4b8e2f71c09a3d56e7f1a2b8c4d09e63";
const char kRecordSalt[] = "qarnx.net_zxlog";

std::string decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && kos::hexDigitValue(text[i + 1]) >= 0 &&
                   kos::hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(kos::hexDigitValue(text[i + 1]) * 16 + kos::hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

using Params = std::vector<std::pair<std::string, std::string>>;

void parseInto(const std::string& text, Params& out) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            out.emplace_back(decode(part.substr(0, eq)), eq == std::string::npos ? "" : decode(part.substr(eq + 1)));
        }
        start = end + 1;
    }
}

// The query's values, then a form body's.
Params paramsOf(const httplib::Request& req) {
    Params p;
    const size_t q = req.target.find('?');
    if (q != std::string::npos)
        parseInto(req.target.substr(q + 1), p);
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        parseInto(req.body, p);
    return p;
}

bool hasParam(const Params& p, const std::string& name) {
    for (const auto& entry : p)
        if (entry.first == name)
            return true;
    return false;
}

std::string valueOf(const Params& p, const std::string& name) {
    for (const auto& [key, value] : p)
        if (key == name)
            return value;
    return std::string();
}

void record(const ServiceCall& call, const std::string& service, const Params& params, bool signOk) {
    static std::mutex lock;
    std::string line = "{\"service\":\"" + sampleJsonEscape(service) + "\",\"method\":\"" +
                       sampleJsonEscape(call.request.method) + "\",\"path\":\"" + sampleJsonEscape(call.request.path) +
                       "\",\"params\":{";
    bool first = true;
    for (const auto& [key, value] : params) {
        line += (first ? "\"" : ",\"") + sampleJsonEscape(key) + "\":\"" + sampleJsonEscape(value) + "\"";
        first = false;
    }
    line += "},\"token\":\"" + sampleJsonEscape(call.request.get_header_value("X-AUTH-TOKEN")) +
            "\",\"signOk\":" + (signOk ? "true" : "false") + "}\n";
    std::lock_guard<std::mutex> hold(lock);
    std::ofstream out(call.state / "analytics.jsonl", std::ios::app | std::ios::binary);
    out << line;
}

// ---- analytics and usage reports

// Events (GET, with serverName), usage reports (GET, without it) and full
// reports (form POST) share one endpoint and one signature.
void analyticsIndex(const ServiceCall& call) {
    const Params p = paramsOf(call.request);
    const bool signOk = valueOf(p, "sign") ==
                        sampleMd5Hex(kEventKey + valueOf(p, "deviceId") + valueOf(p, "chanId") + valueOf(p, "ts"));
    std::string service = "usage";
    if (call.request.method == "POST")
        service = "report";
    else if (hasParam(p, "serverName"))
        service = "event";
    record(call, service, p, signOk);
    if (signOk)
        call.reply(200, R"({"code":0,"msg":"success"})", "application/json");
    else
        call.reply(200, R"({"code":1001,"msg":"sign error"})", "application/json");
}

const SampleService analyticsGet("GET", "/api/index", analyticsIndex);
const SampleService analyticsPost("POST", "/api/index", analyticsIndex);

const SampleService records("POST", ".*/index\\.html", [](const ServiceCall& call) {
    const Params p = paramsOf(call.request);
    const bool signOk = valueOf(p, "sign") == sampleMd5Hex(kRecordSalt + valueOf(p, "msg") + valueOf(p, "timestamp"));
    record(call, "record", p, signOk);
    call.reply(200, signOk ? R"({"code":0})" : R"({"code":1001,"msg":"sign error"})", "application/json");
});

const SampleService actionReports("GET", "/clentCancelLog", [](const ServiceCall& call) {
    record(call, "cancelLog", paramsOf(call.request), true);
    call.reply(200, R"({"code":0})", "application/json");
});

// ---- account queries

struct SampleRole {
    int account;
    int guid;
    const char* roleId;
    const char* roleName;  // UTF-8
    int level;
};

const SampleRole kRoles[] = {
    {10001, 1, "r-10001-a", "青龙", 35},
    {10001, 2, "r-10001-b", "White Tiger", 12},
    {10002, 1, "r-10002-a", "玄武", 60},
};

const std::map<int, int> kVipLevels = {{10001, 3}, {10002, 7}};
// Accounts for which the activity is on.
const int kActiveAccount = 10001;

// Records a role or VIP query; answers a bad signature and returns the
// account id of a good one (-1 after a bad one).
int acceptRoleQuery(const ServiceCall& call, const std::string& service) {
    const Params p = paramsOf(call.request);
    const bool signOk = !valueOf(p, "msg").empty() &&
                        valueOf(p, "sig") == sampleMd5Hex("msg=" + valueOf(p, "msg") + "&sec=" + kRoleKey);
    record(call, service, p, signOk);
    if (!signOk) {
        call.reply(200, R"({"RES":403,"ERR":"sign error"})", "application/json");
        return -1;
    }
    return std::atoi(valueOf(p, "userid").c_str());
}

const SampleService roleQuery("*", "/api/query/role", [](const ServiceCall& call) {
    const int account = acceptRoleQuery(call, "role");
    if (account < 0)
        return;
    std::string roles;
    for (const SampleRole& r : kRoles) {
        if (r.account != account)
            continue;
        if (!roles.empty())
            roles += ",";
        roles += "{\"GUID\":" + std::to_string(r.guid) + ",\"RoleID\":\"" + r.roleId + "\",\"RoleName\":\"" +
                 sampleJsonEscape(r.roleName) + "\",\"RoleLevel\":" + std::to_string(r.level) + "}";
    }
    call.reply(200, R"({"RES":0,"ERR":"","MSG":[)" + roles + "]}", "application/json");
});

const SampleService vipLevel("GET", "/api/vip/level", [](const ServiceCall& call) {
    const int account = acceptRoleQuery(call, "vip");
    if (account < 0)
        return;
    auto it = kVipLevels.find(account);
    const int level = it == kVipLevels.end() ? 0 : it->second;
    call.reply(200, R"({"RES":0,"ERR":"","MSG":)" + std::to_string(level) + "}", "application/json");
});

// Any prefix: the live and the test activity hosts may share one platform.
const SampleService activity("GET", ".*/cases2020/battle/userid", [](const ServiceCall& call) {
    const Params p = paramsOf(call.request);
    const std::string account = valueOf(p, "accountId");
    const bool signOk = valueOf(p, "sign") == sampleMd5Hex(account + valueOf(p, "timestamp") + kActivityKey);
    record(call, "activity", p, signOk);
    if (!signOk)
        call.reply(200, R"({"code":-1,"msg":"sign error"})", "application/json");
    else if (std::atoi(account.c_str()) == kActiveAccount)
        call.reply(200, R"({"code":1,"msg":"active"})", "application/json");
    else
        call.reply(200, R"({"code":0,"msg":"not active"})", "application/json");
});

// The token-authenticated download: a small text file by name.
const SampleService ccLog("GET", "/cclog/", [](const ServiceCall& call) {
    const std::string token = call.request.get_header_value("X-AUTH-TOKEN");
    record(call, "cclog", paramsOf(call.request), !token.empty());
    if (token.empty()) {
        call.reply(401, "token required\n");
        return;
    }
    call.headers.emplace("Content-Disposition", "attachment; filename=\"cc log.txt\"");
    call.reply(200, "cc log for " + token + "\n");
});

}  // namespace
