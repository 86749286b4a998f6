/*
 * Runs one GET on the calling thread and turns libcurl's callbacks into a parsed response head and
 * a stream of body bytes. Header lines fill m_head until a blank line ends the head; interim heads
 * and redirects are passed over, and the next head is final and goes to onHead, whose answer
 * decides whether body bytes reach onBody. run() resets this state first, so one Exchange can
 * serve several runs in turn but not at once. StopSignal is the piece meant for other threads: its
 * mutex guards the handle they use to wake the wait.
 */
#include "webfetch/exchange.h"

#include <mutex>
#include <string_view>

#include "oslayer/clock.h"
#include "oslayer/curlpolicy.h"
#include "oslayer/httplimits.h"
#include "oslayer/text.h"

namespace webfetch {
namespace {

// Large reads: fewer calls per byte on fast links.
constexpr long kReceiveBuffer = 512 * 1024;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A non-negative decimal that fits 63 bits; -1 otherwise.
int64_t parseCount(std::string_view s) {
    s = trim(s);
    // Eighteen digits stay below 2^63, so the loop needs no overflow check. Empty text is -1, not
    // 0.
    if (s.empty() || s.size() > 18)
        return -1;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// "bytes a-b/T", "bytes a-b/*" or "bytes */T".
void parseContentRange(std::string_view value, ResponseHead& head) {
    value = trim(value);
    if (value.size() < 6 || !kos::equalsNoCase(value.substr(0, 6), "bytes "))
        return;
    value = trim(value.substr(6));
    size_t slash = value.find('/');
    if (slash == std::string_view::npos)
        return;
    std::string_view span = value.substr(0, slash);
    std::string_view total = trim(value.substr(slash + 1));
    // Here -1 can mean '*' or a bad number; the next test tells them apart.
    int64_t t = total == "*" ? -1 : parseCount(total);
    if (t < 0 && total != "*")
        return;
    if (trim(span) == "*") {
        head.hasContentRange = true;
        head.rangeTotal = t;
        return;
    }
    size_t dash = span.find('-');
    if (dash == std::string_view::npos)
        return;
    int64_t a = parseCount(span.substr(0, dash));
    int64_t b = parseCount(span.substr(dash + 1));
    // Both ends are inclusive: "bytes 100-199/200" passes with b = 199, while b = 200 would be
    // refused. With an unknown total only the order of a and b is checked. head is written only
    // after these tests.
    if (a < 0 || b < a || (t >= 0 && b >= t))
        return;
    head.hasContentRange = true;
    head.rangeStart = a;
    head.rangeEnd = b;
    head.rangeTotal = t;
}

// A 304, or a redirect status without a Location, is not followed and so counts as a final answer
// for onHead.
bool isFollowedRedirect(const ResponseHead& head) {
    switch (head.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308: return !head.location.empty();
    default: return false;
    }
}

}  // namespace

std::atomic<bool>& libraryClosing() {
    static std::atomic<bool> closing{false};
    return closing;
}

bool isHttpUrl(const std::string& url) {
    // Unsigned, because bytes above 0x7F could be negative as plain char and would then be refused
    // as control characters.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return kos::urlKindOf(url) == kos::UrlKind::Http;
}

void StopSignal::request() {
    // Set before the wakeups, so that whoever wakes finds the flag already true.
    m_stop.store(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lock is held across the call, so detach() cannot return while the handle is still in use
    // here.
    if (m_multi)
        curl_multi_wakeup(m_multi);
    m_wake.notify_all();
}

bool StopSignal::pause(int64_t ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !kos::waitFor(m_wake, lock, ms, [this] { return requested(); });
}

void StopSignal::attach(CURLM* multi) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_multi = multi;
}

void StopSignal::detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_multi = nullptr;
}

size_t Exchange::headerThunk(char* data, size_t size, size_t count, void* self) {
    size_t length = size * count;
    // Any count other than length makes libcurl abort the transfer; this is how a refusal ends it.
    return static_cast<Exchange*>(self)->headerLine(data, length) ? length : 0;
}

size_t Exchange::bodyThunk(char* data, size_t size, size_t count, void* self) {
    size_t length = size * count;
    return static_cast<Exchange*>(self)->body(data, length) ? length : 0;
}

int Exchange::tickThunk(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    static_cast<Exchange*>(self)->onTick();
    return 0;
}

bool Exchange::headerLine(const char* data, size_t length) {
    if (m_final)
        return true;  // trailers
    std::string_view line(data, length);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        // Each status line starts an empty head, so an ETag or length from a redirect cannot leak
        // into the answer that follows.
        m_head = ResponseHead();
        std::string_view rest = line.substr(5);
        // "HTTP/1.1 206 Partial Content" gives major 1 and status 206; "HTTP/2 200" gives 2 and
        // 200. An unreadable status becomes 0.
        m_head.httpMajor = rest.empty() ? 1 : rest.front() - '0';
        size_t sp = rest.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view code = trim(rest.substr(sp + 1)).substr(0, 3);
            int64_t status = parseCount(code);
            m_head.status = status < 0 ? 0 : static_cast<int>(status);
        }
        return true;
    }
    if (trim(line).empty()) {
        // An interim answer such as 100 is followed by another head in the same exchange.
        if (m_head.status >= 100 && m_head.status < 200) {
            m_head = ResponseHead();
            return true;
        }
        // m_final stays false, so body() swallows the redirect's own body.
        if (isFollowedRedirect(m_head))
            return true;
        m_final = true;
        m_accepted = !onHead || onHead(m_head);
        m_refused = !m_accepted;
        return m_accepted;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return true;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (kos::equalsNoCase(name, "Content-Length")) {
        // An unreadable length becomes -1, the same as none announced.
        m_head.contentLength = parseCount(value);
    } else if (kos::equalsNoCase(name, "Transfer-Encoding")) {
        // The value may list several codings, as in "gzip, chunked", hence a search and not a
        // comparison.
        if (kos::asciiLower(value).find("chunked") != std::string::npos)
            m_head.chunked = true;
    } else if (kos::equalsNoCase(name, "Content-Range")) {
        parseContentRange(value, m_head);
    } else if (kos::equalsNoCase(name, "ETag")) {
        m_head.etag.assign(value);
    } else if (kos::equalsNoCase(name, "Last-Modified")) {
        m_head.lastModified.assign(value);
    } else if (kos::equalsNoCase(name, "Location")) {
        m_head.location.assign(value);
    }
    return true;
}

bool Exchange::body(const char* data, size_t length) {
    if (!m_final)
        return true;
    if (!m_accepted)
        return false;
    if (onBody && !onBody(data, length)) {
        m_refused = true;
        return false;
    }
    // Counted only once onBody has taken the bytes; a refused block is left out.
    m_bodyBytes += static_cast<int64_t>(length);
    return true;
}

Exchange::Result Exchange::run(const std::string& url, const std::string& range, const std::string& ifRange,
                               StopSignal& stop) {
    kos::curlInit();
    m_head = ResponseHead();
    m_final = m_accepted = m_refused = false;
    m_bodyBytes = 0;

    Result result;
    CURL* easy = curl_easy_init();
    if (!easy) {
        // end stays Finished here, so a caller has to look at code as well.
        result.code = CURLE_OUT_OF_MEMORY;
        return result;
    }

    const int64_t stallLimit = kos::scaled(kos::httplimits::kDownload.stallMs).count();
    kos::CurlPolicy policy;
    policy.connectTimeoutMs = static_cast<int>(kos::scaled(kos::httplimits::kDownload.connectMs).count());
    policy.userAgent = "webfetch/1.0";
    // Applied first, so that the options set below win over it.
    kos::applyCurlPolicy(easy, url, policy);
    // Otherwise a proxy's "200" to CONNECT would reach headerLine() and be taken for the final
    // head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::headerThunk);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::bodyThunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (onTick) {
        // libcurl calls its progress function on every turn of the
        // transfer, also when nothing came.
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::tickThunk);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }
    if (!range.empty())
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    curl_slist* headers = nullptr;
    if (!ifRange.empty()) {
        // With If-Range a server whose file has changed sends it whole with 200, not a range of
        // different content.
        headers = curl_slist_append(headers, ("If-Range: " + ifRange).c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    }

    kos::CurlRunControl control;
    control.stallMs = stallLimit;
    control.stopRequested = [&stop] { return stop.requested(); };
    // A null handle marks the end of the wait; after that request() must no longer touch it.
    control.waitingIn = [&stop](CURLM* multi) {
        if (multi)
            stop.attach(multi);
        else
            stop.detach();
    };
    const kos::CurlRunResult run = kos::curlRun(easy, control);
    result.code = run.code;
    switch (run.end) {
    case kos::CurlRunResult::End::Stopped: result.end = End::Stopped; break;
    case kos::CurlRunResult::End::Stalled: result.end = End::Stalled; break;
    // A refusal reaches libcurl as a write error, so m_refused, not code, tells it from a real
    // failure.
    case kos::CurlRunResult::End::Finished: result.end = m_refused ? End::Refused : End::Finished; break;
    }
    curl_easy_cleanup(easy);
    // libcurl does not copy the header list, so it is freed only after the handle that refers to
    // it.
    curl_slist_free_all(headers);
    return result;
}

}  // namespace webfetch
