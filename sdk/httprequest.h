#pragma once
// The request layer over WinHttpClient: parameter maps joined into a query
// or a form body, the environment's deployment header, and one debug-log
// block per exchange. Requests block the calling thread.
#include <map>
#include <string>
#include <string_view>

namespace portalkit {

// Parameters in key order; joined as key=value with '&', nothing escaped
// (the services expect the values as they are).
using ParamMap = std::map<std::wstring, std::wstring>;

// '%' with two hexadecimal digits gives that byte, '+' a blank; every other
// byte is copied.
std::string UrlDecodeBytes(std::string_view text);

class HttpRequest {
public:
    static std::wstring JoinParams(const ParamMap& params);

    // The response content, "" when no attempt got an answer; status (when
    // given) receives the HTTP status of the answer, 0 without one.
    static std::wstring Send(const std::wstring& verb, const std::wstring& url, const std::wstring& params,
                             const std::wstring& extraHeaders, const std::wstring& cookies, int* status = nullptr);
    static std::wstring Get(const std::wstring& url, const ParamMap& params);
    // A form POST to the game-status address.
    static std::wstring Post(const ParamMap& params, int* status = nullptr);
    // A GET to the heartbeat address; the answer comes URL-encoded and is
    // returned decoded.
    static std::wstring GetHeartBeat(const ParamMap& params);
};

}  // namespace portalkit
