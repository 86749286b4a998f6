#pragma once
// What every HTTP client of the system asks of libcurl, in one place: the
// OS layer's fetch, the SDK's transport and the download library set up
// their transfers here, run them here and read their failures here.
//
// - Protocols: http and https only, also for every redirect.
// - Redirects: followed up to a limit (10 unless a client says otherwise);
//   what starts on https is redirected to https only, so that nobody on the
//   line can answer what a verified server began. A refused redirect fails
//   the transfer (CurlFailure::Scheme), and refusedRedirect tells where it
//   pointed.
// - TLS: certificates verified against the system's store plus what
//   tlsTrustFromEnvironment names (also for a proxy spoken to over TLS), or
//   not verified at all where a client is told to accept any.
// - Proxy: the standard variables (http_proxy, https_proxy, all_proxy,
//   no_proxy); loopback addresses are always reached directly.
// - Time: a connect time-out (TLS included), a stall limit (nothing sent or
//   received for that long once connected) and, where a client asks for
//   one, a deadline for the whole transfer. Every limit here is in
//   milliseconds as really waited: a client hands over its own limits
//   through the time seam (kos::scaledMs, clock.h).
#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kos {

// Makes libcurl ready; safe from any thread, any number of times.
void curlInit();

struct CurlPolicy {
    bool verifyTls = true;
    int maxRedirects = 10;     // 0: a redirect is the final answer
    int connectTimeoutMs = 0;  // 0: libcurl's own
    const char* userAgent = nullptr;
};

// What an address is to the clients, before anything is sent.
enum class UrlKind {
    Http,         // http or https with a host: fetched
    OtherScheme,  // parsable, but another protocol: refused
    Unusable,     // not parsable, or without a host
};
// host (when given) receives the address's host for Http and OtherScheme;
// written (when given) the address as libcurl writes it back (the scheme
// in lower case, the path at least "/") for Http. Blanks and control
// bytes make an address Unusable.
UrlKind urlKindOf(const std::string& url, std::string* host = nullptr, std::string* written = nullptr);

// Sets the address and the policy on an easy handle (libcurl copies the
// texts); the address decides which protocols a redirect may take.
void applyCurlPolicy(CURL* easy, const std::string& url, const CurlPolicy& policy);

// Where a redirect pointed that the policy refused to follow, after a
// transfer that ended with code; empty when it ended otherwise. Clients
// tell it with refusedRedirectText (http.h).
std::string refusedRedirect(CURL* easy, CURLcode code);

// What kind of failure a libcurl result is; each client turns the kind
// into its own error numbers.
enum class CurlFailure {
    None,
    BadUrl,   // unparsable address
    Scheme,   // a protocol other than http/https
    Resolve,  // host (or proxy) name not found
    Connect,  // refused or unreachable
    Timeout,  // libcurl's own time-out
    Tls,      // handshake or certificate verification failed
    Broken,   // the connection broke off: cut, reset, nothing or less than announced
    Aborted,  // a callback ended the transfer
    Write,    // a write callback refused the bytes
    OutOfMemory,
    Other,
};
CurlFailure curlFailureOf(CURLcode code);

// How a transfer run by curlRun ended.
struct CurlRunResult {
    enum class End {
        Finished,  // libcurl's own result in code
        Stopped,   // stopRequested said so
        Stalled,   // nothing moved for stallMs
    };
    End end = End::Finished;
    CURLcode code = CURLE_OK;
};

struct CurlRunControl {
    int64_t stallMs = 0;  // 0: no stall limit
    // The whole transfer, connecting included, ends this long after it
    // started as libcurl's own time-out ends it (Finished with
    // CURLE_OPERATION_TIMEDOUT); 0: no deadline.
    int64_t deadlineMs = 0;
    int wakeFd = -1;                      // readable when a stop may be due
    std::function<bool()> stopRequested;  // looked at between waits
    // Given the multi handle the transfer waits in (for curl_multi_wakeup
    // from another thread) and nullptr when it leaves.
    std::function<void(CURLM*)> waitingIn;
};

// Runs the transfer, waiting on its sockets (and wakeFd) and sleeping
// between them until the stall limit or the deadline would strike, so a
// quiet transfer costs nothing and a stop ends it at once. Anything sent or received (headers,
// body, upload) counts as movement; the stall clock runs once connected.
CurlRunResult curlRun(CURL* easy, const CurlRunControl& control);

}  // namespace kos
