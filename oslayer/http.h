#pragma once
// Blocking HTTP(S) transfers (libcurl).
//
// - Success is a final 2xx status after following redirects; what starts
//   on https is redirected to https only (curlpolicy.h).
// - A transfer to a file never leaves a partial file: it is written to a
//   temporary file beside the target and renamed over it only when complete.
// - TLS certificates are verified unless a request says otherwise; the
//   variables CURL_CA_BUNDLE, else SSL_CERT_FILE, name the trusted CAs.
// - Time-outs: one for connecting (TLS included) and one for a stall (no
//   byte received for that long); none for the whole transfer. They are
//   waited as given: a caller with limits of its own hands them over
//   through the time seam (kos::scaledMs, clock.h).
// - Progress reports 64-bit byte counts and may cancel the transfer; a
//   cancel event ends it at once, wherever it waits.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/httplimits.h"

namespace kos {

class Event;  // oslayer/event.h

// done and total bytes of the body (total 0 while unknown); return false to
// cancel the transfer.
using HttpProgress = std::function<bool(int64_t done, int64_t total)>;

struct HttpRequest {
    std::string url;
    std::string method;                // empty: GET, or POST when body is set
    std::string body;                  // sent when method is POST/PUT or body is not empty
    std::vector<std::string> headers;  // "Name: value"
    int connectTimeoutMs = httplimits::kRequest.connectMs;
    int stallTimeoutMs = httplimits::kRequest.stallMs;
    bool verifyTls = true;
    int maxRedirects = 10;
    int64_t maxBytes = -1;  // body limit, -1 = none
    HttpProgress progress;
    const Event* cancel = nullptr;  // set it to stop the transfer
};

enum class HttpError {
    None,
    BadUrl,      // unparsable, a scheme other than http/https, or a redirect refused
    Resolve,     // host name not found
    Connect,     // refused or unreachable
    Tls,         // handshake or certificate verification failed
    Timeout,     // connect or stall time-out
    HttpStatus,  // the final status was not 2xx
    Transfer,    // connection dropped, body shorter than announced, ...
    TooLarge,    // more than maxBytes
    Cancelled,
    File,  // the target could not be written
};

struct HttpResult {
    bool ok = false;
    HttpError error = HttpError::None;
    int status = 0;            // final HTTP status, 0 when none arrived
    std::string message;       // why it failed, for logs
    bool noSpace = false;      // File: the target's disk had no room left
    std::string effectiveUrl;  // after redirects
    // BadUrl: where a redirect pointed that was refused (one that would have
    // left https); message then names it and the address asked.
    std::string refusedRedirect;
    std::string contentType;
    int64_t bytes = 0;  // body bytes received
    std::string body;   // httpFetch only (also for a non-2xx reply)
};

// The body in memory.
HttpResult httpFetch(const HttpRequest& request);

// The body into a file (created or replaced only on success).
HttpResult httpFetchToFile(const HttpRequest& request, std::string_view path);

// The body into a new file of a unique name in a folder (created when
// missing); path receives its name on success. For cache-style downloads.
HttpResult httpFetchToNewFile(const HttpRequest& request, std::string_view folder, std::string& path);

const char* httpErrorName(HttpError e);

// How every client of the system tells a redirect it refused (here, in the
// SDK's transport, in the lobby's own client): both addresses, and why.
std::string refusedRedirectText(const std::string& from, const std::string& to);

// The trusted CAs that the usual variables name: a bundle file
// (CURL_CA_BUNDLE, else SSL_CERT_FILE) and a folder (SSL_CERT_DIR); empty
// where none is set.
struct TlsTrust {
    std::string caFile;
    std::string caDir;
};
TlsTrust tlsTrustFromEnvironment();

// Whether a server's certificate chain (DER, the server's own certificate
// first) is trusted for host (a name or an IP address) as the HTTP clients
// trust it: by the system's store plus what tlsTrustFromEnvironment names.
bool tlsChainTrusted(const std::vector<std::string>& derChain, const std::string& host);

}  // namespace kos
