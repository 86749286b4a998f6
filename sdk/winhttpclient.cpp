/*
 * Sends one GET or POST over libcurl and turns the final response into status, header, charset,
 * cookie and text fields. SendHttpRequest checks the verb and the URL, then runs attempt up to
 * three times; each attempt builds a fresh handle, collects headers and body in an Attempt through
 * libcurl's callbacks, and hands the headers to takeHeaders before it decodes the body. The
 * setters only store values, so they must be called before the request. A transfer that fails
 * leaves the response fields as they were, so they describe this request only after a true return.
 */
#include "winhttpclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "oslayer/clock.h"
#include "oslayer/curlpolicy.h"
#include "oslayer/http.h"
#include "oslayer/text.h"

namespace portalkit {

namespace {

// A body larger than this is refused rather than held in memory.
constexpr size_t kMaxBody = size_t{64} << 20;
// Attempts of one request before it counts as failed.
constexpr int kAttempts = 3;

// Blanks go from both ends, CR and LF only from the back: callers that cut lines at LF leave the
// CR of a CR LF pair there. All-blank input gives an empty string.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

// Position of needle in hay, without regard to ASCII case.
size_t findNoCase(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size())
        return std::string::npos;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (kos::equalsNoCase(hay.substr(i, needle.size()), needle))
            return i;
    return std::string::npos;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && kos::equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// Request headers: one per name, a repeated name joined to the first with
// "; ". The body's length is always the transport's own.
void addHeaders(std::vector<std::pair<std::string, std::string>>& out, const std::string& text) {
    size_t pos = 0;
    // The last line needs no line end: end becomes text.size(), pos then goes one past it and the
    // loop stops. Empty text makes one pass and adds nothing.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        // Only the first colon splits, so "Host: a:80" gives the value "a:80". Lines without a
        // colon or without a name are dropped.
        size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos || colon == 0)
            continue;
        std::string name = trim(std::string_view(line).substr(0, colon));
        std::string value = trim(std::string_view(line).substr(colon + 1));
        if (kos::equalsNoCase(name, std::string_view("Content-Length")))
            continue;
        // The first spelling of a name is kept: "Cookie: a=1" followed by "cookie: b=2" becomes
        // the single header "Cookie: a=1; b=2".
        auto same =
            std::find_if(out.begin(), out.end(), [&](const auto& h) { return kos::equalsNoCase(h.first, name); });
        if (same == out.end())
            out.emplace_back(name, value);
        else
            same->second += "; " + value;
    }
}

uint32_t errorNumber(CURLcode code) {
    switch (kos::curlFailureOf(code)) {
    case kos::CurlFailure::None: return 0;
    case kos::CurlFailure::Scheme: return kErrUnrecognizedScheme;
    case kos::CurlFailure::BadUrl: return kErrInvalidUrl;
    case kos::CurlFailure::Resolve: return kErrNameNotResolved;
    case kos::CurlFailure::Connect: return kErrCannotConnect;
    case kos::CurlFailure::Timeout: return kErrTimeout;
    case kos::CurlFailure::Tls: return kErrSecureFailure;
    case kos::CurlFailure::OutOfMemory: return kErrOutOfMemory;
    case kos::CurlFailure::Broken: return kErrConnectionError;
    // A body refused by onBody also ends as a write failure, but attempt looks at tooLarge first
    // and does not ask for a number here.
    case kos::CurlFailure::Aborted:
    case kos::CurlFailure::Write:
    case kos::CurlFailure::Other: return kErrInternal;
    }
    return kErrInternal;
}

// Parameters go out unescaped, but a request line cannot carry blanks,
// control bytes or raw non-ASCII: those bytes are percent-encoded, as the
// system's HTTP stack does; every other byte ("&", "=", "%", ...) stays.
std::string escapeUnsafeBytes(const std::string& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte of 0x80 or more would be negative as a signed char and c
    // >> 4 would index outside hex. A blank (0x20) becomes "%20"; a "%20" already in the URL stays
    // as it is, since "%" is not encoded again.
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || c == '"') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

// What one transfer gathers, reached by libcurl's C callbacks through their user pointer. Each
// attempt has its own, so part of a failed body never mixes with the next one. It lives on
// attempt's stack and must outlast the run.
struct WinHttpClient::Attempt {
    WinHttpClient* client = nullptr;
    std::string rawHeaders;
    std::string body;
    // Used for progress only; 0 means the length is not known and no progress is reported from
    // onBody.
    uint64_t contentLength = 0;
    // Set when onBody stops the transfer itself, so that attempt can tell this from other
    // failures.
    bool tooLarge = false;

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* a = static_cast<Attempt*>(user);
        const size_t n = size * count;
        std::string_view line(data, n);
        // Each response of a redirect or a 100-continue starts afresh: the
        // headers are those of the final response.
        if (startsWithNoCase(line, "HTTP/"))
            a->rawHeaders.clear();
        a->rawHeaders.append(line);
        // "Content-Length:" is 15 characters long. The copy is there because libcurl's data has no
        // terminating null, which strtoull needs; text that is not a number reads as 0.
        if (startsWithNoCase(line, "Content-Length:"))
            a->contentLength = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
        return n;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* a = static_cast<Attempt*>(user);
        const size_t n = size * count;
        // Checked before appending, so the body never exceeds kMaxBody; exactly that size is still
        // accepted. Returning fewer bytes than were given makes libcurl end the transfer with a
        // write error.
        if (a->body.size() + n > kMaxBody) {
            a->tooLarge = true;
            return 0;
        }
        // Running out of memory must not throw through libcurl's C code, so it is turned into a
        // refusal like that of a body over the limit.
        try {
            // Counts the bytes held before this chunk: 1000 bytes arriving as 400, 400 and 200
            // report 0, 40 and 80. The closing 100 comes from attempt.
            if (a->client->m_progress && a->contentLength > 0)
                a->client->m_progress(
                    static_cast<int>(std::min<uint64_t>(100, a->body.size() * 100 / a->contentLength)));
            a->body.append(data, n);
        } catch (const std::bad_alloc&) {
            a->tooLarge = true;
            return 0;
        }
        return n;
    }
};

WinHttpClient::WinHttpClient(std::wstring url) : m_requestUrl(std::move(url)) {}

// A null pointer leaves an earlier body in place, while a valid pointer with size 0 sets an empty
// one. Only a POST sends it.
bool WinHttpClient::SetAdditionalDataToSend(const void* data, size_t size) {
    if (!data)
        return false;
    m_dataToSend.assign(static_cast<const char*>(data), size);
    m_hasDataToSend = true;
    return true;
}

// The user and password count only with a proxy named, and the password only with a user; attempt
// ignores them otherwise.
void WinHttpClient::SetProxy(std::wstring proxy, std::wstring user, std::wstring password) {
    m_proxy = std::move(proxy);
    m_proxyUser = std::move(user);
    m_proxyPassword = std::move(password);
}

// From here on takeHeaders leaves m_responseCharset alone, for each later request of this object
// too.
void WinHttpClient::SetForceCharset(std::wstring charset) {
    m_forceCharset = true;
    m_responseCharset = std::move(charset);
}

void WinHttpClient::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    m_resolveTimeout = resolveMs;
    m_connectTimeout = connectMs;
    m_sendTimeout = sendMs;
    m_receiveTimeout = receiveMs;
}

bool WinHttpClient::SendHttpRequest(const std::wstring& verb) {
    if (m_requestUrl.empty()) {
        m_lastError = kErrPathNotFound;
        m_lastErrorText = "empty URL";
        return false;
    }
    // attempt compares the verb exactly, so any accepted spelling is first brought to upper case.
    std::string upper;
    if (kos::equalsNoCase(verb, std::wstring_view(L"GET")))
        upper = "GET";
    else if (kos::equalsNoCase(verb, std::wstring_view(L"POST")))
        upper = "POST";
    else {
        m_lastError = kErrInvalidParameter;
        m_lastErrorText = "unknown verb";
        return false;
    }

    std::string host;
    // Escaped just as attempt does it, so the URL judged here is the one sent. The host is
    // recorded even when the scheme is then refused.
    const kos::UrlKind kind = kos::urlKindOf(escapeUnsafeBytes(kos::wideToUtf8(m_requestUrl)), &host);
    if (kind != kos::UrlKind::Unusable)
        m_requestHost = kos::utf8ToWide(host);
    if (kind != kos::UrlKind::Http) {
        m_lastError = kind == kos::UrlKind::OtherScheme ? kErrUnrecognizedScheme : kErrInvalidUrl;
        m_lastErrorText = "unusable URL";
        return false;
    }

    // Tries follow each other without a pause, and each failure overwrites the last error. A later
    // success does not clear it, so the error is meaningful only after a false return.
    for (int i = 0; i < kAttempts; ++i) {
        if (attempt(upper))
            return true;
        if (m_redirectRefused)
            return false;
    }
    return false;
}

bool WinHttpClient::attempt(const std::string& verb) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        m_lastError = kErrOutOfMemory;
        m_lastErrorText = "no transfer handle";
        return false;
    }
    Attempt a;
    a.client = this;

    const std::string url = escapeUnsafeBytes(kos::wideToUtf8(m_requestUrl));
    kos::CurlPolicy policy;
    policy.connectTimeoutMs = kos::scaledMs(m_connectTimeout);
    policy.userAgent = "WinHttpClient";
    // Applied before the options below, because a later setting of the same libcurl option
    // replaces the earlier one.
    kos::applyCurlPolicy(curl, url, policy);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Attempt::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Attempt::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a);

    const std::string proxy = kos::wideToUtf8(m_proxy);
    const std::string proxyAuth = kos::wideToUtf8(m_proxyUser) + ":" + kos::wideToUtf8(m_proxyPassword);
    if (!proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        if (!m_proxyUser.empty())
            curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxyAuth.c_str());
    }

    std::vector<std::pair<std::string, std::string>> headers;
    addHeaders(headers, kos::wideToUtf8(m_requestHeaders));
    // Added after the caller's own headers, so a Cookie line among those and the separate cookies
    // merge into one header.
    if (!m_requestCookies.empty())
        addHeaders(headers, "Cookie: " + kos::wideToUtf8(m_requestCookies));
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    // No waiting for a "100 Continue" before the body.
    list = curl_slist_append(list, "Expect:");
    // libcurl keeps the pointer and does not copy the list, so it may be freed only once the run
    // is over.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    if (verb == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The explicit size lets the body hold null bytes and be empty. libcurl does not copy it,
        // so m_dataToSend must stay unchanged until the run ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_dataToSend.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_dataToSend.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Once connected, a send or a receive that moves nothing for its
    // time-out ends the attempt.
    kos::CurlRunControl control;
    // One limit serves both directions: the receive time-out if positive, else the send one.
    // Receive 0 with send 5000 gives 5000 ms before scaling.
    control.stallMs = kos::scaledMs(m_receiveTimeout > 0 ? m_receiveTimeout : m_sendTimeout);
    const kos::CurlRunResult run = kos::curlRun(curl, control);
    const CURLcode code = run.code;
    // The status and the refused redirect are read from the handle, so both must come before the
    // cleanup.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const std::string refused = run.end == kos::CurlRunResult::End::Finished ? kos::refusedRedirect(curl, code) : "";
    m_redirectRefused = !refused.empty();
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);

    if (run.end != kos::CurlRunResult::End::Finished || code != CURLE_OK) {
        // The order matters: a body refused by onBody reaches here as a plain write error, which
        // errorNumber would report as kErrInternal.
        if (run.end == kos::CurlRunResult::End::Stalled) {
            m_lastError = kErrTimeout;
            m_lastErrorText = "no data for too long";
        } else if (a.tooLarge) {
            m_lastError = kErrOutOfMemory;
            m_lastErrorText = "response too large";
        } else {
            m_lastError = errorNumber(code);
            m_lastErrorText = !refused.empty() ? kos::refusedRedirectText(url, refused)
                              : errorText[0]   ? errorText
                                               : curl_easy_strerror(code);
        }
        return false;
    }

    // Must come first: it sets the m_contentLength and m_responseCharset used below.
    takeHeaders(a.rawHeaders);
    m_statusCode = std::to_wstring(status);
    m_responseBytes = std::move(a.body);
    // Multiplied in 64 bits: a body of 50,000,000 bytes times 100 is 5,000,000,000, more than 32
    // bits hold.
    if (m_progress && m_contentLength > 0)
        m_progress(static_cast<int>(std::min<uint64_t>(100, uint64_t{m_responseBytes.size()} * 100 / m_contentLength)));

    const std::string charset = kos::wideToUtf8(m_responseCharset);
    // The charset's name alone is not enough: bytes that are not valid UTF-8 are read as ANSI, as
    // is a body with any other charset or none. m_responseBytes keeps them unconverted.
    if (startsWithNoCase(charset, "utf-8") && kos::isValidUtf8(m_responseBytes))
        m_responseContent = kos::utf8ToWide(m_responseBytes);
    else
        m_responseContent = kos::ansiToWide(m_responseBytes);

    // The match is exact, so a page whose tag has attributes or capitals is not checked. The
    // response fields are already filled when this fails.
    if (verb == "GET" && m_responseContent.find(L"<html>") != std::wstring::npos &&
        m_responseContent.find(L"</html>") == std::wstring::npos) {
        m_lastError = kErrInvalidData;
        m_lastErrorText = "truncated page";
        return false;
    }
    return true;
}

// Given the final response's headers only, as onHeader drops the earlier ones. Fields whose header
// is absent are emptied, so nothing stays from a previous response.
void WinHttpClient::takeHeaders(const std::string& raw) {
    m_responseHeader = kos::ansiToWide(raw);
    if (!m_forceCharset) {
        m_responseCharset.clear();
        size_t at = findNoCase(raw, "charset=");
        if (at != std::string::npos) {
            // Skips the 8 characters of "charset=" and takes letters, digits, "-" and "_":
            // "charset=gbk" before a CR gives "gbk".
            size_t b = at + 8, e = b;
            while (e < raw.size() &&
                   (std::isalnum(static_cast<unsigned char>(raw[e])) || raw[e] == '-' || raw[e] == '_'))
                ++e;
            m_responseCharset = kos::utf8ToWide(raw.substr(b, e - b));
        }
    }
    m_contentLength = 0;
    m_location.clear();
    std::vector<std::string> cookies;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        if (end == std::string::npos)
            end = raw.size();
        const std::string line = trim(std::string_view(raw).substr(pos, end - pos));
        pos = end + 1;
        if (startsWithNoCase(line, "Content-Length:")) {
            m_contentLength = static_cast<uint32_t>(std::strtoul(line.c_str() + 15, nullptr, 10));
        } else if (startsWithNoCase(line, "Location:")) {
            m_location = kos::utf8ToWide(trim(std::string_view(line).substr(9)));
        } else if (startsWithNoCase(line, "Set-Cookie:")) {
            // The whole value is kept, attributes included, and a repeated one is taken once.
            std::string cookie = trim(std::string_view(line).substr(11));
            bool seen = std::any_of(cookies.begin(), cookies.end(),
                                    [&](const std::string& c) { return kos::equalsNoCase(c, cookie); });
            if (!cookie.empty() && !seen)
                cookies.push_back(cookie);
        }
    }
    std::string joined;
    for (const std::string& c : cookies)
        joined += (joined.empty() ? "" : "; ") + c;
    joined = trim(joined);
    // A non-empty result ends in exactly one added semicolon at most: "a=1; Path=/" and "b=2" give
    // "a=1; Path=/; b=2;". Without cookies it stays empty.
    if (!joined.empty() && joined.back() != ';')
        joined += ';';
    m_responseCookies = kos::ansiToWide(joined);
}

}  // namespace portalkit
