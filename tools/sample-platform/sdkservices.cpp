// The publisher's services that the SDK (portalkit) talks to: the SDK web
// service (start-up, orders, real-name status, game status), the
// anti-addiction heartbeat and the statistics service.
//
// Every call is appended to DIR/sdk.jsonl: one JSON object with "service",
// "method", "path", "query" and "body" (raw, as sent), "deployment" (the
// header) and, for the game status, "signOk". Answers depend on a few
// sample values:
//   game ids:  "integration-game" is in integration (status 1),
//              "withdrawn-game" withdrawn (3), "missing-game" unknown (0),
//              "" refused at start-up; any other game is online (2).
//   user ids:  "10001" a certified adult, "10002" a certified minor, any
//              other uncertified.
// Tests script other answers with the platform's fault rules (body=...).
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "services.h"

namespace {

const char kSignKey[] = "7f3e9a1c5b2d8e4f6a0c9b7d3e1f5a28";

std::string urlEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void record(const ServiceCall& call, const std::string& service, const std::string& extra = {}) {
    static std::mutex lock;
    const std::string& target = call.request.target;
    const size_t q = target.find('?');
    std::string line = "{\"service\":\"" + service + "\",\"method\":\"" + sampleJsonEscape(call.request.method) +
                       "\",\"path\":\"" + sampleJsonEscape(call.request.path) + "\",\"query\":\"" +
                       sampleJsonEscape(q == std::string::npos ? std::string() : target.substr(q + 1)) +
                       "\",\"body\":\"" + sampleJsonEscape(call.request.body) + "\",\"deployment\":\"" +
                       sampleJsonEscape(call.request.get_header_value("deployment")) + "\"" + extra + "}\n";
    std::lock_guard<std::mutex> hold(lock);
    std::ofstream out(call.state / "sdk.jsonl", std::ios::app | std::ios::binary);
    out << line;
}

std::string base(const ServiceCall& call) { return call.scheme + "://" + call.values.at("HOSTPORT"); }

void json(const ServiceCall& call, const std::string& text) { call.reply(200, text, "application/json; charset=utf-8"); }

const SampleService init("GET", "/v2/service/sdk/init", [](const ServiceCall& call) {
    record(call, "init");
    const std::string game = call.param("game_id");
    if (game.empty()) {
        json(call, R"({"code":10002,"msg":"game_id missing"})");
        return;
    }
    json(call, "{\"code\":10000,\"msg\":\"ok\",\"data\":{\"loginUrl\":\"" + base(call) +
                   "/portal/login.html\",\"payUnionId\":\"pu-" + sampleJsonEscape(game) + "\",\"payUrl\":\"" +
                   base(call) + "/portal/pay.html\"}}");
});

const SampleService order("GET", "/v2/service/recharge/orderpre", [](const ServiceCall& call) {
    record(call, "order");
    static std::atomic<int> next{1000};
    if (std::atoi(call.param("money").c_str()) <= 0) {
        json(call, "{\"code\":10001,\"msg\":\"" + urlEncode("金额错误") + "\"}");
        return;
    }
    json(call, "{\"code\":10000,\"msg\":\"ok\",\"data\":{\"orderId\":\"ORD" + std::to_string(++next) + "\"}}");
});

const SampleService realName("GET", "/v2/service/realname/status", [](const ServiceCall& call) {
    record(call, "realname");
    const std::string uid = call.param("userId");
    const int type = uid == "10001" ? 1 : 0;
    const int cert = uid == "10001" || uid == "10002" ? 1 : 0;
    json(call, "{\"code\":30000,\"data\":{\"type\":" + std::to_string(type) + ",\"cert\":" + std::to_string(cert) +
                   "}}");
});

const SampleService gameStatus("POST", "/v2/service/sdk/gameStatus", [](const ServiceCall& call) {
    const std::string game = call.param("game_id"), time = call.param("time");
    const bool signOk = call.param("sign") == sampleMd5Hex("game_id=" + game + "&time=" + time + "&" + kSignKey);
    record(call, "gamestatus", std::string(",\"signOk\":") + (signOk ? "true" : "false"));
    if (!signOk) {
        json(call, "{\"code\":10003,\"msg\":\"" + urlEncode("签名错误") + "\"}");
        return;
    }
    int status = 2;
    std::string content;
    if (game == "integration-game")
        status = 1;
    else if (game == "withdrawn-game")
        status = 3, content = "游戏已下架";
    else if (game == "missing-game")
        status = 0, content = "游戏不存在";
    json(call, "{\"code\":10000,\"msg\":\"ok\",\"data\":{\"status\":" + std::to_string(status) +
                   ",\"popContent\":\"" + urlEncode(content) + "\"}}");
});

const SampleService heartbeat("GET", "/online/heartbeat", [](const ServiceCall& call) {
    record(call, "heartbeat");
    const std::string uid = call.param("uid");
    std::string answer;
    if (uid == "10001") {
        answer = R"({"code":100,"msg":"ok"})";
    } else if (uid == "10002") {
        answer = "{\"code\":200,\"result\":{\"interval\":60,\"hideMain\":0,\"token\":\"hb-" + uid + "\"}}";
    } else {
        answer = "{\"code\":201,\"result\":{\"interval\":60,\"hideMain\":1,\"token\":\"hb-" + uid +
                 "\",\"pop_config\":[{\"type\":3,\"title\":\"实名认证\",\"content\":\"根据国家规定，游戏用户需要进行实名认证\","
                 "\"validating\":\"1\",\"buttons\":[{\"name\":\"立即认证\",\"func\":\"certify\"},"
                 "{\"name\":\"退出游戏\",\"func\":\"exit_game\"}]}]}}";
    }
    // The SDK asks for the answer URL-encoded.
    call.reply(200, call.param("result_encode") == "urlencode" ? urlEncode(answer) : answer, "text/plain; charset=utf-8");
});

const SampleService statistics("GET", "/quick_mesh/log.js", [](const ServiceCall& call) {
    record(call, "statistics");
    call.reply(200, "/* ok */", "application/javascript");
});

}  // namespace
