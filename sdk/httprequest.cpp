/*
 * Sends the SDK's HTTP requests and hands back the answer as text. Get, Post and GetHeartBeat join
 * their parameter map into one string and pass it to Send, which places it in the address for a
 * GET or in the body for a POST, adds the headers, waits for the answer and logs the exchange.
 * GetHeartBeat then decodes the URL-encoded answer to wide text. No state is kept here between
 * calls, and the deployment header is looked up again for every request.
 */
#include "httprequest.h"

#include <cstdlib>

#include "debuglog.h"
#include "endpoints.h"
#include "envconfig.h"
#include "oslayer/text.h"
#include "winhttpclient.h"

namespace portalkit {

namespace {

std::string utf8(const std::wstring& s) { return kos::wideToUtf8(s); }

}  // namespace

std::string UrlDecodeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, the letter A, while a
        // cut "%4" or a malformed "%zz" falls through and is copied as it stands.
        if (c == '%' && i + 2 < text.size() && kos::hexDigitValue(text[i + 1]) >= 0 &&
            kos::hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(kos::hexDigitValue(text[i + 1]) * 16 + kos::hexDigitValue(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring HttpRequest::JoinParams(const ParamMap& params) {
    std::wstring joined;
    for (const auto& [key, value] : params) {
        // Once a pair is in, joined holds at least its '=', so the separator is missing before the
        // first pair alone: a=1 and b=2 give "a=1&b=2", an empty map gives "".
        if (!joined.empty())
            joined += L'&';
        joined += key + L'=' + value;
    }
    return joined;
}

std::wstring HttpRequest::Send(const std::wstring& verb, const std::wstring& url, const std::wstring& params,
                               const std::wstring& extraHeaders, const std::wstring& cookies, int* status) {
    std::wstring address = url;
    const bool get = verb == L"GET";
    // A url that already carries a query is extended: "/q?a=1" with "b=2" becomes "/q?a=1&b=2",
    // whereas "/q" becomes "/q?b=2".
    if (get && !params.empty())
        address += (url.find(L'?') == std::wstring::npos ? L"?" : L"&") + params;
    WinHttpClient client(address);

    std::wstring headers;
    const std::wstring deployment = EnvConfig::Get(L"deployment");
    if (!deployment.empty())
        headers += L"deployment: " + deployment + L"\r\n";
    if (!extraHeaders.empty())
        headers += extraHeaders + L"\r\n";
    if (!headers.empty())
        client.SetAdditionalRequestHeaders(headers);
    if (!cookies.empty())
        client.SetAdditionalRequestCookies(cookies);

    // Declared outside the block because the client is given a pointer into it: the bytes have to
    // stay alive until SendHttpRequest has returned.
    std::string body;
    if (verb == L"POST" && !params.empty()) {
        body = kos::wideToAnsi(params);
        client.SetAdditionalDataToSend(body.data(), body.size());
    }
    const bool answered = client.SendHttpRequest(verb);
    if (status)
        *status = answered ? std::atoi(kos::wideToUtf8(client.GetResponseStatusCode()).c_str()) : 0;

    const std::wstring content = client.GetResponseContent();
    debugLog("**************Http请求响应**************");
    debugLog(utf8(verb));
    debugLog(utf8(client.GetResponseCharset()));
    debugLog(utf8(url));
    debugLog(utf8(params));
    // Why nothing came: a certificate nothing trusts among the rest.
    if (!answered)
        debugLogf("请求失败, 错误码 %u: %s", client.GetLastError(), client.GetLastErrorText());
    debugLog(utf8(content));
    debugLog("**************Http请求响应结束**************\n");
    return content;
}

std::wstring HttpRequest::Get(const std::wstring& url, const ParamMap& params) {
    return Send(L"GET", url, JoinParams(params), L"", L"");
}

std::wstring HttpRequest::Post(const ParamMap& params, int* status) {
    const std::wstring joined = JoinParams(params);
    // The length counts bytes after the ANSI conversion, the same one Send applies to the body.
    // Counting wide characters would come out short, as a Chinese character is one wchar_t but two
    // bytes in GBK.
    const std::wstring headers = L"Content-Length: " + std::to_wstring(kos::wideToAnsi(joined).size()) +
                                 L"\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    return Send(L"POST", GameStatusAddress(), joined, headers, L"", status);
}

std::wstring HttpRequest::GetHeartBeat(const ParamMap& params) {
    const std::wstring answer = Send(L"GET", HeartbeatAddress(), JoinParams(params), L"", L"");
    // The service encodes UTF-8; an answer that does not decode to UTF-8
    // is read in the ANSI code page rather than lost.
    const std::string bytes = UrlDecodeBytes(kos::wideToUtf8(answer));
    std::wstring decoded = kos::isValidUtf8(bytes) ? kos::utf8ToWide(bytes) : kos::ansiToWide(bytes);
    debugLog(utf8(decoded));
    return decoded;
}

}  // namespace portalkit
