// The platform's own web pages that the lobby opens: the daily pushed page
// (whose link calls the lobby's page function "KivoClick"),
// the customer-service and coin pages of the game library's left panel, the
// video pages (the centre, and one role's videos), the survey, the account
// pages of the login dialog and the activity page. Each is a small page in
// the platform's look; the signed pages show whether a token came along.
#include <string>

#include "services.h"

namespace {

std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void sitePage(const ServiceCall& call, const std::string& title, const std::string& body) {
    call.reply(200,
               "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
                   "</title>\n<style>\n"
                   "body { margin: 0; font: 14px \"WenQuanYi Micro Hei\", sans-serif; color: #dfe6ee; "
                   "background: #16283c; }\n"
                   "h1 { margin: 0; padding: 28px 40px 18px; font-size: 24px; color: #ffd36a; "
                   "background: linear-gradient(135deg, #27476b, #16283c); }\n"
                   "main { padding: 18px 40px; line-height: 1.8; }\n"
                   "a { color: #8cc4ff; }\n"
                   "</style></head><body>\n<h1>" +
                   title + "</h1>\n<main>\n" + body + "\n</main>\n</body></html>\n",
               "text/html; charset=utf-8");
}

// What a signed page received: the player's token, or a note that none came.
std::string signedLine(const ServiceCall& call) {
    const std::string token = call.param("token");
    return token.empty() ? "<p id=\"signed\">未登录：请先登录大厅。</p>"
                         : "<p id=\"signed\">已登录，凭据 " + htmlEscape(token.substr(0, 8)) + "…</p>";
}

// Its link takes the player to the game through the lobby's page function,
// which also closes the pushed window.
const SampleService pushedPage("GET", "/gamePage/gg\\.html", [](const ServiceCall& call) {
    sitePage(call, "今日推荐",
             "<p>《Vek英雄》新赛季“英雄之路”今日开启，登录即领限定头像框。</p>"
             "<p>周末双倍经验活动进行中，快来和好友一起组队吧！</p>"
             "<p><a id=\"play\" href=\"#\" onclick=\"KivoClick('game', '82'); return false;\">进入游戏</a></p>");
});

const SampleService customerPage("GET", "/p/home\\.jsp", [](const ServiceCall& call) {
    sitePage(
        call, "客服中心",
        signedLine(call) + "<p>常见问题：账号找回、充值查询、实名认证。</p><p>在线客服时间：每日 9:00—22:00。</p>");
});

const SampleService coinPage("GET", "/views/pay/client/qrcode\\.jsp", [](const ServiceCall& call) {
    sitePage(call, "平台币充值", signedLine(call) + "<p>请选择充值金额：10元、50元、100元、500元。</p>");
});

const SampleService videoCentre("GET", "/videocenter", [](const ServiceCall& call) {
    sitePage(call, "视频中心", "<p>精彩对局回放与攻略视频。</p>");
});

const SampleService roleVideos("GET", "/list\\.html", [](const ServiceCall& call) {
    const std::string name = call.param("name");
    sitePage(call, "战绩与视频",
             name.empty() ? std::string("<p>暂无角色。</p>")
                          : "<p>角色 <b id=\"role\">" + htmlEscape(name) + "</b> 的最近对局与精彩视频。</p>");
});

const SampleService survey("GET", "/s/lobby-feedback", [](const ServiceCall& call) {
    sitePage(call, "问卷调查", "<p>您对大厅的使用体验满意吗？</p><p>非常满意 · 满意 · 一般 · 不满意</p>");
});

const SampleService activity("GET", "/activity/pmtkd/?", [](const ServiceCall& call) {
    sitePage(call, "活动中心", "<p>登录有礼：连续登录七天领取豪华礼包。</p>");
});

const SampleService resetPassword("GET", "/views/rspassword\\.jsp", [](const ServiceCall& call) {
    sitePage(call, "找回密码", "<p>请输入账号绑定的手机号，我们将发送验证码。</p>");
});

const SampleService registerPage("GET", "/passport/views/register\\.jsp", [](const ServiceCall& call) {
    sitePage(call, "注册账号", "<p>填写账号、密码与手机号即可完成注册。</p>");
});

}  // namespace

namespace {

// Browsers ask every site for its icon; the platform has none to show.
const SampleService favicon("GET", "/favicon\\.ico",
                            [](const ServiceCall& call) { call.reply(204, "", "image/x-icon"); });

}  // namespace
