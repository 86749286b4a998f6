#pragma once
// One HTTP(S) exchange with the publisher's services (libcurl inside).
//
// - Protocols, redirects, certificate trust and the proxy follow the
//   system's one transfer policy (oslayer/curlpolicy.h): the proxy comes
//   from the standard variables (http_proxy, https_proxy, all_proxy,
//   no_proxy), the system's proxy settings on this platform, unless one is
//   named here; loopback is always reached directly.
// - https takes only a server whose certificate the system trusts: its
//   store, and the bundle CURL_CA_BUNDLE (else SSL_CERT_FILE) names, as for
//   the SDK's pages and every other client; there is no way around it.
// - Up to three attempts; an attempt succeeds when a response arrived,
//   whatever its status, except that a GET page holding "<html>" without
//   "</html>" counts as truncated and is fetched again.
// - Time-outs: connect 60 s, send and receive 30 s (a stall), no resolve
//   limit; each waited through the time seam (oslayer/clock.h).
#include <cstdint>
#include <functional>
#include <string>

namespace portalkit {

// Error numbers of the last failing step, in the numbering the SDK's logs
// have always shown.
enum : uint32_t {
    kErrPathNotFound = 3,       // empty URL
    kErrInvalidData = 13,       // truncated page
    kErrInvalidParameter = 87,  // unknown verb
    kErrOutOfMemory = 8,
    kErrTimeout = 12002,
    kErrInternal = 12004,
    kErrInvalidUrl = 12005,
    kErrUnrecognizedScheme = 12006,
    kErrNameNotResolved = 12007,
    kErrCannotConnect = 12029,
    kErrConnectionError = 12030,
    kErrSecureFailure = 12175,
};

class WinHttpClient {
public:
    explicit WinHttpClient(std::wstring url);

    // Copies the POST body; false for a null pointer.
    bool SetAdditionalDataToSend(const void* data, size_t size);
    // "Name: value" lines separated by CR LF.
    void SetAdditionalRequestHeaders(std::wstring headers) { m_requestHeaders = std::move(headers); }
    void SetAdditionalRequestCookies(std::wstring cookies) { m_requestCookies = std::move(cookies); }
    // A named proxy ("host:port" or a URL), used instead of the variables.
    void SetProxy(std::wstring proxy, std::wstring user = {}, std::wstring password = {});
    // Percent of the body received, when its length is known.
    void SetProgressCallback(std::function<void(int)> progress) { m_progress = std::move(progress); }
    // Takes the charset as given instead of the one in the headers.
    void SetForceCharset(std::wstring charset);
    // Milliseconds, waited through the time seam; 0 means no limit.
    // Connect, then send and receive stalls.
    void SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);

    // "GET" or "POST", any case. True when an attempt succeeded. A redirect
    // the transfer policy refuses (https to plain http) fails the request
    // at once: another attempt would meet the same answer, or, should the
    // next one go through, leave the refusal untold.
    bool SendHttpRequest(const std::wstring& verb = L"GET");

    std::wstring GetResponseContent() const { return m_responseContent; }
    std::wstring GetResponseHeader() const { return m_responseHeader; }
    std::wstring GetResponseCharset() const { return m_responseCharset; }
    std::wstring GetResponseStatusCode() const { return m_statusCode; }
    std::wstring GetResponseCookies() const { return m_responseCookies; }
    std::wstring GetResponseLocation() const { return m_location; }
    const std::string& GetRawResponseContent() const { return m_responseBytes; }
    uint32_t GetResponseByteCountReceived() const { return static_cast<uint32_t>(m_responseBytes.size()); }
    uint32_t GetContentLength() const { return m_contentLength; }
    uint32_t GetLastError() const { return m_lastError; }
    // Why the last attempt failed, for logs.
    const std::string& GetLastErrorText() const { return m_lastErrorText; }
    const std::wstring& GetRequestHost() const { return m_requestHost; }

private:
    struct Attempt;
    bool attempt(const std::string& verb);
    void takeHeaders(const std::string& raw);

    std::wstring m_requestUrl;
    std::wstring m_requestHost;
    std::wstring m_responseHeader;
    std::wstring m_responseContent;
    std::wstring m_responseCharset;
    std::string m_responseBytes;
    uint32_t m_contentLength = 0;
    std::function<void(int)> m_progress;
    std::string m_dataToSend;
    bool m_hasDataToSend = false;
    std::wstring m_requestHeaders;
    std::wstring m_requestCookies;
    std::wstring m_responseCookies;
    std::wstring m_proxy, m_proxyUser, m_proxyPassword;
    std::wstring m_statusCode;
    uint32_t m_lastError = 0;
    std::string m_lastErrorText;
    bool m_redirectRefused = false;  // by the last attempt
    bool m_forceCharset = false;
    std::wstring m_location;
    int m_resolveTimeout = 0, m_connectTimeout = 60000, m_sendTimeout = 30000, m_receiveTimeout = 30000;
};

}  // namespace portalkit
