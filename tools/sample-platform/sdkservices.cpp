// The publisher's services that the SDK (portalkit) talks to: the SDK web
// service (start-up, orders, real-name status, game status), the
// anti-addiction heartbeat and the statistics service.
//
// Every call is appended to DIR/sdk.jsonl: one JSON object with "service",
// "method", "path", "query" and "body" (raw, as sent), "deployment" and
// "cookie" (the headers) and, for the game status, "signOk". Answers depend
// on a few sample values:
//   game ids:  "integration-game" is in integration (status 1),
//              "withdrawn-game" withdrawn (3), "missing-game" unknown (0),
//              "" refused at start-up; any other game is online (2).
//   user ids:  "10001" a certified adult, "10002" a certified minor, any
//              other uncertified.
// A certification on the real-name page makes a user certified (adult or
// not, as the page's check box says) for the rest of the platform's run.
// Tests script other answers with the platform's fault rules (body=...).
//
// The portal's pages call the SDK's page bridge (window.external):
//   /portal/login.html   #uid, #username, #login (fnEnterGame with
//                        "uid=..&username=..&time=..&token=.."), #logout,
//                        #close, #service (the customer-service page in a
//                        new window), #notice (another page in a new window);
//                        it sets the "Pauth" cookie.
//   /portal/pay.html     mainPay(order JSON) shows the order in #order;
//                        #paid, #failed report 90002, 90001 (onPayResult).
//   /v2/service/heartbeat/realname?uid=..&gameId=..&stage=..
//                        #adult, #certify (records the user, then
//                        realNameCertResult "10000"), #refuse ("10001"),
//                        #ButtonOK, #ButtonCancel.
// The uncertified user's heartbeat shows the certification first, with the
// pop-up's buttons "wssfxx" (certify now) and "exit_game".
//
// A test plays the player on these pages by queueing what each page does
// when it has loaded: POST /__control/portal with lines "PAGE STEP...",
// PAGE one of login, pay, realname. Each load of a page takes its next line.
//   login:    enter (fnEnterGame; "uid=N" before it picks the user), close,
//             logout; "enter close" hands a login over and closes at once
//   pay:      paid, failed (once the SDK has passed the order)
//   realname: certify, refuse, ok, cancel
// GET /__control/portal answers the lines not yet taken.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "services.h"
#include "urlencode.h"

namespace {

const char kSignKey[] = "7f3e9a1c5b2d8e4f6a0c9b7d3e1f5a28";

void record(const ServiceCall& call, const std::string& service, const std::string& extra = {}) {
    static std::mutex lock;
    const std::string& target = call.request.target;
    const size_t q = target.find('?');
    std::string line = "{\"service\":\"" + service + "\",\"method\":\"" + sampleJsonEscape(call.request.method) +
                       "\",\"path\":\"" + sampleJsonEscape(call.request.path) + "\",\"query\":\"" +
                       sampleJsonEscape(q == std::string::npos ? std::string() : target.substr(q + 1)) +
                       "\",\"body\":\"" + sampleJsonEscape(call.request.body) + "\",\"deployment\":\"" +
                       sampleJsonEscape(call.request.get_header_value("deployment")) + "\",\"cookie\":\"" +
                       sampleJsonEscape(call.request.get_header_value("Cookie")) + "\"" + extra + "}\n";
    std::lock_guard<std::mutex> hold(lock);
    std::ofstream out(call.state / "sdk.jsonl", std::ios::app | std::ios::binary);
    out << line;
}

std::string base(const ServiceCall& call) { return call.scheme + "://" + call.values.at("HOSTPORT"); }

void json(const ServiceCall& call, const std::string& text) {
    call.reply(200, text, "application/json; charset=utf-8");
}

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
        json(call, "{\"code\":10001,\"msg\":\"" + sampleUrlEncode("金额错误") + "\"}");
        return;
    }
    json(call, "{\"code\":10000,\"msg\":\"ok\",\"data\":{\"orderId\":\"ORD" + std::to_string(++next) + "\"}}");
});

// Users certified on the real-name page: uid -> adult.
std::mutex g_certifiedLock;
std::map<std::string, bool> g_certified;

// type (1 = adult) and cert (1 = certified) of a user.
void realNameOf(const std::string& uid, int& type, int& cert) {
    std::lock_guard<std::mutex> hold(g_certifiedLock);
    auto it = g_certified.find(uid);
    if (it != g_certified.end()) {
        type = it->second ? 1 : 0;
        cert = 1;
        return;
    }
    type = uid == "10001" ? 1 : 0;
    cert = uid == "10001" || uid == "10002" ? 1 : 0;
}

const SampleService realName("GET", "/v2/service/realname/status", [](const ServiceCall& call) {
    record(call, "realname");
    int type = 0, cert = 0;
    realNameOf(call.param("userId"), type, cert);
    json(call,
         "{\"code\":30000,\"data\":{\"type\":" + std::to_string(type) + ",\"cert\":" + std::to_string(cert) + "}}");
});

const SampleService gameStatus("POST", "/v2/service/sdk/gameStatus", [](const ServiceCall& call) {
    const std::string game = call.param("game_id"), time = call.param("time");
    const bool signOk = call.param("sign") == sampleMd5Hex("game_id=" + game + "&time=" + time + "&" + kSignKey);
    record(call, "gamestatus", std::string(",\"signOk\":") + (signOk ? "true" : "false"));
    if (!signOk) {
        json(call, "{\"code\":10003,\"msg\":\"" + sampleUrlEncode("签名错误") + "\"}");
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
    json(call, "{\"code\":10000,\"msg\":\"ok\",\"data\":{\"status\":" + std::to_string(status) + ",\"popContent\":\"" +
                   sampleUrlEncode(content) + "\"}}");
});

const SampleService heartbeat("GET", "/online/heartbeat", [](const ServiceCall& call) {
    record(call, "heartbeat");
    const std::string uid = call.param("uid");
    int type = 0, cert = 0;
    realNameOf(uid, type, cert);
    std::string answer;
    if (type == 1 && cert == 1) {
        answer = R"({"code":100,"msg":"ok"})";
    } else if (cert == 1) {
        answer = "{\"code\":200,\"result\":{\"interval\":60,\"hideMain\":0,\"token\":\"hb-" + uid + "\"}}";
    } else {
        answer = "{\"code\":201,\"result\":{\"interval\":60,\"hideMain\":1,\"token\":\"hb-" + uid +
                 "\",\"pop_config\":[{\"type\":3,\"title\":\"实名认证\",\"content\":"
                 "\"根据国家规定，游戏用户需要进行实名认证\","
                 "\"validating\":\"1\",\"buttons\":[{\"name\":\"立即认证\",\"func\":\"wssfxx\"},"
                 "{\"name\":\"退出游戏\",\"func\":\"exit_game\"}]}]}}";
    }
    // The SDK asks for the answer URL-encoded.
    call.reply(200, call.param("result_encode") == "urlencode" ? sampleUrlEncode(answer) : answer,
               "text/plain; charset=utf-8");
});

const SampleService statistics("GET", "/quick_mesh/log.js", [](const ServiceCall& call) {
    record(call, "statistics");
    call.reply(200, "/* ok */", "application/javascript");
});

// A value fit to stand inside a page's script and attributes.
std::string plainWord(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (std::isalnum(c) || c == '-' || c == '_')
            out += static_cast<char>(c);
    return out;
}

void page(const ServiceCall& call, const std::string& title, const std::string& body) {
    call.reply(200,
               "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>\n" +
                   body + "\n</body></html>\n",
               "text/html; charset=utf-8");
}

// ---- The player's steps on the portal's pages (tests) ----

std::mutex g_stepsLock;
std::map<std::string, std::deque<std::string>> g_steps;

const SampleService stepsControl("*", "/__control/portal", [](const ServiceCall& call) {
    std::lock_guard<std::mutex> hold(g_stepsLock);
    if (call.request.method == "POST") {
        std::istringstream lines(call.request.body);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t blank = line.find(' ');
            if (blank != std::string::npos)
                g_steps[line.substr(0, blank)].push_back(line.substr(blank + 1));
        }
    }
    std::string left;
    for (const auto& [pageName, steps] : g_steps)
        for (const std::string& step : steps)
            left += pageName + " " + step + "\n";
    call.reply(200, left);
});

const SampleService nextStep("GET", "/portal/next-step", [](const ServiceCall& call) {
    std::string steps;
    {
        std::lock_guard<std::mutex> hold(g_stepsLock);
        auto& queue = g_steps[call.param("page")];
        if (!queue.empty()) {
            steps = queue.front();
            queue.pop_front();
        }
    }
    call.reply(200, steps);
});

// Asks for the page's next steps once it has loaded and runs them with
// act(words); waitForBridge: only once the SDK watches the page's clicks.
std::string stepsScript(const std::string& pageName, bool waitForBridge) {
    return "<script>window.addEventListener('load', function() {"
           " var x = new XMLHttpRequest(); x.open('GET', '/portal/next-step?page=" +
           pageName +
           "');"
           " x.onload = function() { if (!x.responseText) return; var words = x.responseText.split(' ');" +
           (waitForBridge ? " var tries = 0; (function go() { if (window.__kivoClickWatch || ++tries > 100) act(words);"
                            " else setTimeout(go, 50); })();"
                          : " act(words);") +
           " }; x.send(); });</script>";
}

const SampleService loginPage("GET", "/portal/login.html", [](const ServiceCall& call) {
    record(call, "portal");
    call.headers.emplace("Set-Cookie", "Pauth=sample-" + std::to_string(std::rand() % 100000) + "; path=/");
    page(call, "登录游戏", R"HTML(<input id="uid" value="10002"> <input id="username" value="sample">
<button id="login" onclick="var u=document.getElementById('uid').value;
  window.external.fnEnterGame('uid='+u+'&username='+document.getElementById('username').value+
  '&time='+Math.floor(Date.now()/1000)+'&token=tok'+u)">进入游戏</button>
<button id="logout" onclick="window.external.fnLogout()">注销</button>
<button id="close" onclick="window.external.fnCloseWnd()">关闭</button>
<a id="service" href="/kf/im" target="_blank">客服</a>
<a id="notice" href="/portal/notice.html" target="_blank">公告</a>
<script>function act(words) {
  words.forEach(function(w) {
    if (w.indexOf('uid=') === 0) document.getElementById('uid').value = w.substring(4);
    else if (w === 'enter') document.getElementById('login').click();
    else if (w === 'close') window.external.fnCloseWnd();
    else if (w === 'logout') window.external.fnLogout();
  });
}</script>)HTML" + stepsScript("login", false));
});

const SampleService noticePage("GET", "/portal/notice.html", [](const ServiceCall& call) {
    record(call, "portal");
    page(call, "公告", R"HTML(<p id="notice">示例公告：服务器将于周四维护。</p>)HTML");
});

const SampleService servicePage("GET", "/kf/im", [](const ServiceCall& call) {
    record(call, "portal");
    page(call, "在线客服", R"HTML(<p id="service">在线客服：您好，请问有什么可以帮您？</p>)HTML");
});

const SampleService payPage("GET", "/portal/pay.html", [](const ServiceCall& call) {
    record(call, "portal");
    page(call, "支付",
         R"HTML(<pre id="order"></pre>
<script>var ordered = false, pending = null;
function mainPay(order) { document.getElementById('order').textContent = order; ordered = true; if (pending) act(pending); }
function act(words) {
  if (!ordered) { pending = words; return; }
  pending = null;
  if (words[0] === 'paid') document.getElementById('paid').click();
  else if (words[0] === 'failed') document.getElementById('failed').click();
}</script>
<button id="paid" onclick="window.external.onPayResult('90002')">支付成功</button>
<button id="failed" onclick="window.external.onPayResult('90001')">支付失败</button>)HTML" +
             stepsScript("pay", false));
});

const SampleService realNamePage("GET", "/v2/service/heartbeat/realname", [](const ServiceCall& call) {
    record(call, "realnamepage");
    const std::string uid = plainWord(call.param("uid"));
    page(call, "实名认证",
         "<p id=\"stage\">" + plainWord(call.param("stage")) + R"HTML(</p>
<label><input id="adult" type="checkbox" checked> 已成年</label>
<button id="certify" onclick="var x=new XMLHttpRequest();
  x.open('GET','/v2/service/heartbeat/realname/submit?uid=)HTML" +
             uid + R"HTML(&adult='+(document.getElementById('adult').checked?1:0));
  x.onload=function(){window.external.realNameCertResult('10000')}; x.send()">立即认证</button>
<button id="refuse" onclick="window.external.realNameCertResult('10001')">暂不认证</button>
<button id="ButtonOK">确定</button> <button id="ButtonCancel">取消</button>
<script>function act(words) {
  var ids = {certify: 'certify', refuse: 'refuse', ok: 'ButtonOK', cancel: 'ButtonCancel'};
  if (ids[words[0]]) document.getElementById(ids[words[0]]).click();
}</script>)HTML" +
             stepsScript("realname", true));
});

const SampleService realNameSubmit("GET", "/v2/service/heartbeat/realname/submit", [](const ServiceCall& call) {
    record(call, "realnamesubmit");
    {
        std::lock_guard<std::mutex> hold(g_certifiedLock);
        g_certified[call.param("uid")] = call.param("adult") == "1";
    }
    json(call, R"({"code":10000})");
});

}  // namespace
