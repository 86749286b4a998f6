/*
 * Sets the rules for an HTTP transfer on a libcurl easy handle, runs it to its end and sorts the
 * outcome. applyCurlPolicy sets addresses, redirects, proxy exceptions and trust before a run;
 * curlRun then drives the handle on a multi handle of its own, looking for stop requests, stalls
 * and the deadline between short waits. It leaves the easy handle alive, so refusedRedirect can
 * still question it afterwards, and curlFailureOf reduces the result code to a broader kind.
 * libcurl's global set-up is shared by the process and done once, on first need.
 */
#include "oslayer/curlpolicy.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "oslayer/clock.h"
#include "oslayer/http.h"
#include "oslayer/text.h"

namespace kos {

namespace {

// The wait between looks at a stop request that no descriptor announces.
constexpr int kStopLookMs = 50;
// ... and where another thread wakes the wait for a stop, the longest one.
constexpr int kWakeableLookMs = 200;
// Used when there is no stop request to look for, or when a descriptor announces it; the stall
// limit and the deadline can still shorten the wait.
constexpr int kLongestWaitMs = 1000;

std::string noProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            list = std::string(v) + "," + list;
            break;
        }
    }
    return list;
}

bool isTlsScheme(const char* scheme) {
    // libcurl may give the scheme in either case. The fifth character decides: it is the closing
    // zero in "HTTP" and 'S' in "HTTPS". Null, before a scheme is known, counts as no TLS.
    return scheme && (scheme[0] == 'h' || scheme[0] == 'H') && (scheme[4] == 's' || scheme[4] == 'S');
}

// Whether an address names the https scheme, as libcurl reads it.
bool startsOnHttps(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed)
        return false;
    char* scheme = nullptr;
    // With flags 0 an address without a scheme does not parse and so counts as not https. The
    // order matters: scheme is compared only after libcurl has filled it.
    const bool https = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                       curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                       equalsNoCase(std::string_view(scheme), "https");
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return https;
}

// Whether the connection (TLS included) is not up yet: connecting has its
// own time-out.
bool connecting(CURL* easy) {
    curl_off_t connect = 0, app = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &app);
    char* scheme = nullptr;
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    // Both times stay 0 until their step is done. Plain http has no TLS step, so there only the
    // first counts.
    return connect == 0 || (isTlsScheme(scheme) && app == 0);
}

// Every byte counted that moved either way.
curl_off_t movedBytes(CURL* easy) {
    curl_off_t down = 0, up = 0;
    // libcurl stores this figure as a long and the other two as curl_off_t; each variable must
    // have the type its option writes.
    long headers = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headers);
    return down + up + headers;
}

// The stall clock of one transfer.
class StallWatch {
public:
    StallWatch(CURL* easy, int64_t limitMs) : m_easy(easy), m_limitMs(limitMs) {}

    // Whether nothing has moved for the limit since the connection was up.
    bool stalled() {
        // Each call also takes a sample: any change in the count restarts the clock, and so does
        // every look while still connecting. With a limit of 5000 and the last change seen at tick
        // 10000, tick 14999 is not a stall and 15000 is. A limit of 0 or less switches the check
        // off.
        const int64_t now = static_cast<int64_t>(tickCount());
        const curl_off_t moved = movedBytes(m_easy);
        if (moved != m_moved || connecting(m_easy)) {
            m_moved = moved;
            m_last = now;
        }
        return m_limitMs > 0 && now - m_last >= m_limitMs;
    }
    // How long a wait may last before the limit would strike.
    int msLeft(int longest) const {
        if (m_limitMs <= 0)
            return longest;
        const int64_t left = m_last + m_limitMs - static_cast<int64_t>(tickCount());
        // Never below 1, so a limit already passed gives a brief wait and the next stalled()
        // decides. With 20 ms left and longest 50 the wait is 20.
        return static_cast<int>(std::clamp<int64_t>(left, 1, longest));
    }

private:
    CURL* m_easy;
    int64_t m_limitMs;
    int64_t m_last = static_cast<int64_t>(tickCount());
    // No real count is negative, so the first look restarts the clock.
    curl_off_t m_moved = -1;
};

// The trusted CAs for the server (or the proxy) when the variables name any;
// else the system's store.
void setTrust(CURL* easy, const TlsTrust& trust, CURLoption file, CURLoption folder) {
    // An empty name leaves libcurl's own setting in place. The options come as parameters so that
    // server and proxy share this code.
    if (!trust.caFile.empty())
        curl_easy_setopt(easy, file, trust.caFile.c_str());
    if (!trust.caDir.empty())
        curl_easy_setopt(easy, folder, trust.caDir.c_str());
}

}  // namespace

void curlInit() {
    static std::once_flag once;
    // Threads that arrive together wait here until the one set-up is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

UrlKind urlKindOf(const std::string& url, std::string* host, std::string* written) {
    curlInit();
    CURLU* parsed = curl_url();
    if (!parsed)
        return UrlKind::Unusable;
    char* scheme = nullptr;
    char* hostPart = nullptr;
    UrlKind kind = UrlKind::Unusable;
    // A scheme and a non-empty host are both needed; anything less stays Unusable, as does an
    // address without a scheme.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &hostPart, 0) == CURLUE_OK && hostPart && *hostPart) {
        kind = equalsNoCase(std::string_view(scheme), "http") || equalsNoCase(std::string_view(scheme), "https")
                   ? UrlKind::Http
                   : UrlKind::OtherScheme;
        // Filled for other schemes too, and before the whole address is fetched below, which can
        // still turn the result to Unusable: go by the returned kind, not by whether host was set.
        if (host)
            *host = hostPart;
        if (written && kind == UrlKind::Http) {
            char* whole = nullptr;
            if (curl_url_get(parsed, CURLUPART_URL, &whole, 0) == CURLUE_OK && whole)
                *written = whole;
            else
                kind = UrlKind::Unusable;
            curl_free(whole);
        }
    }
    curl_free(scheme);
    curl_free(hostPart);
    curl_url_cleanup(parsed);
    return kind;
}

void applyCurlPolicy(CURL* easy, const std::string& url, const CurlPolicy& policy) {
    curlInit();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A transfer that starts on https may not be redirected to plain http; libcurl then ends with
    // CURLE_UNSUPPORTED_PROTOCOL, which refusedRedirect recognises.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, startsOnHttps(url) ? "https" : "http,https");
    // With no redirects allowed, following is off altogether and the redirect response itself is
    // the result.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, policy.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(policy.maxRedirects));
    if (policy.connectTimeoutMs > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy.connectTimeoutMs));
    if (policy.userAgent)
        curl_easy_setopt(easy, CURLOPT_USERAGENT, policy.userAgent);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxyList().c_str());

    const long verify = policy.verifyTls ? 1L : 0L;
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify);
    // The host name check is switched on by 2, not 1, so verify gives 2 or 0.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify * 2);
    const TlsTrust trust = tlsTrustFromEnvironment();
    if (policy.verifyTls)
        setTrust(easy, trust, CURLOPT_CAINFO, CURLOPT_CAPATH);
    // A proxy spoken to over TLS is trusted as the system trusts it.
    setTrust(easy, trust, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH);
}

std::string refusedRedirect(CURL* easy, CURLcode code) {
    long redirects = 0;
    char* to = nullptr;
    // libcurl has moved to the address it refused to ask.
    if (code != CURLE_UNSUPPORTED_PROTOCOL ||
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK || redirects <= 0 ||
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &to) != CURLE_OK || !to)
        return {};
    // A redirect count above 0 tells a refused target from a first address of a wrong scheme,
    // which gives the same code. The text belongs to the handle, so a copy is returned.
    return to;
}

CurlFailure curlFailureOf(CURLcode code) {
    switch (code) {
    case CURLE_OK: return CurlFailure::None;
    case CURLE_URL_MALFORMAT: return CurlFailure::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return CurlFailure::Scheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return CurlFailure::Resolve;
    case CURLE_COULDNT_CONNECT: return CurlFailure::Connect;
    // curlRun reports its own deadline with this code as well, so both kinds of time-out arrive
    // here.
    case CURLE_OPERATION_TIMEDOUT: return CurlFailure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return CurlFailure::Tls;
    // These are connections that broke off or answered badly after they were set up; curlRun also
    // uses CURLE_RECV_ERROR when its wait fails.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return CurlFailure::Broken;
    case CURLE_ABORTED_BY_CALLBACK: return CurlFailure::Aborted;
    case CURLE_WRITE_ERROR: return CurlFailure::Write;
    case CURLE_OUT_OF_MEMORY: return CurlFailure::OutOfMemory;
    default: return CurlFailure::Other;
    }
}

CurlRunResult curlRun(CURL* easy, const CurlRunControl& control) {
    CurlRunResult result;
    CURLM* multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        if (multi)
            curl_multi_cleanup(multi);
        result.code = CURLE_OUT_OF_MEMORY;
        return result;
    }
    // Hands out the multi handle so that another thread can wake the wait; it is called again with
    // null before the handle is destroyed.
    if (control.waitingIn)
        control.waitingIn(multi);
    const auto stopRequested = [&] { return control.stopRequested && control.stopRequested(); };
    int longestWait = kLongestWaitMs;
    // A stop that no descriptor announces has to be looked for: every 200 ms at the latest if a
    // thread can wake the wait, else every 50.
    if (control.stopRequested && control.wakeFd < 0)
        longestWait = control.waitingIn ? kWakeableLookMs : kStopLookMs;
    StallWatch watch(easy, control.stallMs);
    const int64_t started = static_cast<int64_t>(tickCount());
    const auto deadlineLeft = [&] { return started + control.deadlineMs - static_cast<int64_t>(tickCount()); };
    for (;;) {
        if (stopRequested()) {
            result.end = CurlRunResult::End::Stopped;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result.code = CURLE_OUT_OF_MEMORY;
            break;
        }
        // Tested before the second look for a stop, so a transfer that has just finished keeps its
        // own result.
        if (!running) {
            // A transfer that ended without saying how did not succeed.
            result.code = CURLE_RECV_ERROR;
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left))
                if (m->msg == CURLMSG_DONE)
                    result.code = m->data.result;
            break;
        }
        // Asked again because a stop may have come during the perform above, and the wait below
        // would delay it.
        if (stopRequested()) {
            result.end = CurlRunResult::End::Stopped;
            break;
        }
        if (watch.stalled()) {
            result.end = CurlRunResult::End::Stalled;
            break;
        }
        if (control.deadlineMs > 0 && deadlineLeft() <= 0) {
            result.code = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // curl's own timers (connecting) shorten the wait further.
        curl_waitfd extra{control.wakeFd, CURL_WAIT_POLLIN, 0};
        // The shortest bound wins: with 50 ms between looks, 4000 left before a stall and 20
        // before the deadline, the wait is 20.
        int waitMs = watch.msLeft(longestWait);
        if (control.deadlineMs > 0)
            waitMs = static_cast<int>(std::clamp<int64_t>(deadlineLeft(), 1, waitMs));
        // Without a descriptor the count is 0, so the -1 in extra is never looked at. Why the wait
        // ended does not matter: the next round tests everything again.
        if (curl_multi_poll(multi, &extra, control.wakeFd >= 0 ? 1 : 0, waitMs, nullptr) != CURLM_OK) {
            result.code = CURLE_RECV_ERROR;
            break;
        }
    }
    if (control.waitingIn)
        control.waitingIn(nullptr);
    // The easy handle must leave before the multi handle is destroyed. It stays the caller's, with
    // its figures still readable.
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return result;
}

}  // namespace kos
