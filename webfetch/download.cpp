#include "webfetch/download.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "oslayer/clock.h"
#include "oslayer/curlpolicy.h"
#include "oslayer/httplimits.h"
#include "oslayer/text.h"
#include "webfetch/partfile.h"
#include "webfetch/webfetch.h"

namespace webfetch {
namespace {

constexpr int64_t kProgressEveryMs = 250;

enum class Step {
    Done,    // the file is complete under its name
    Fresh,   // the part cannot be continued: start again from byte 0
    Broken,  // the connection broke off; the part is good so far
    Failed,  // give up with code
    Stopped,
};

struct StepResult {
    Step step = Step::Failed;
    int code = WEBFETCH_ERROR_REQUEST;
    bool progressed = false;
    int cause = 0;  // as DownloadOutcome::cause
};

// The code of a failed write to the part or its state: a disk without room
// is named as such, since starting again cannot help.
int writeFailure(int error) {
    return error == ENOSPC || error == EDQUOT ? WEBFETCH_ERROR_NO_SPACE : WEBFETCH_ERROR_TEMP_FILE;
}

// The connection broke off (or timed out) after the part was begun: what
// came is good and the rest may be asked for again.
bool isBreak(CURLcode code) {
    const kos::CurlFailure failure = kos::curlFailureOf(code);
    return failure == kos::CurlFailure::Broken || failure == kos::CurlFailure::Timeout;
}

// What a failed exchange says of its cause.
int causeOf(CURLcode code) {
    switch (kos::curlFailureOf(code)) {
    case kos::CurlFailure::Resolve:
    case kos::CurlFailure::Connect: return WEBFETCH_CAUSE_NO_CONNECTION;
    case kos::CurlFailure::Tls: return WEBFETCH_CAUSE_TLS;
    case kos::CurlFailure::Timeout: return WEBFETCH_CAUSE_STALLED;
    case kos::CurlFailure::Broken: return WEBFETCH_CAUSE_CUT;
    case kos::CurlFailure::BadUrl:
    case kos::CurlFailure::Scheme: return WEBFETCH_CAUSE_OTHER_PROTOCOL;
    default: return 0;
    }
}

// The address without an http or https scheme: a part fetched over one
// scheme is the same file over the other.
std::string_view withoutScheme(std::string_view url) {
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")})
        if (url.size() >= scheme.size() && kos::equalsNoCase(url.substr(0, scheme.size()), scheme))
            return url.substr(scheme.size());
    return url;
}

// If-Range takes a strong ETag or a date.
std::string validatorOf(const PartState& st) {
    if (!st.etag.empty() && st.etag.compare(0, 2, "W/") != 0)
        return st.etag;
    return st.lastModified;
}

// The reply to a range request describes the file the part was begun from.
bool continuesPart(const ResponseHead& h, const PartState& st, int64_t from) {
    if (!h.hasContentRange || h.rangeStart != from)
        return false;
    if (st.total >= 0 && h.rangeTotal != st.total)
        return false;
    if (h.contentLength >= 0 && h.contentLength != h.rangeEnd - h.rangeStart + 1)
        return false;
    if (!st.etag.empty() && !h.etag.empty())
        return h.etag == st.etag;
    if (!st.lastModified.empty() && !h.lastModified.empty())
        return h.lastModified == st.lastModified;
    return true;
}

// A whole answer of total bytes is the file the part was begun from: the
// part's size and its validator (a strong ETag, else the date) are the
// answer's.
bool sameFile(const ResponseHead& h, int64_t total, const PartState& st) {
    if (st.total < 0 || total != st.total)
        return false;
    if (!st.etag.empty() && st.etag.compare(0, 2, "W/") != 0)
        return h.etag == st.etag;
    return !st.lastModified.empty() && h.lastModified == st.lastModified;
}

class Attempt {
public:
    Attempt(const std::string& url, const std::string& path, StopSignal& stop, const ProgressSink& progress)
        : m_url(url), m_path(path), m_stop(stop), m_progress(progress), m_part(path) {}

    StepResult run(bool fresh);

private:
    bool onHead(const ResponseHead& h);
    bool onBody(const char* data, size_t length);
    bool refuse(Step step, int code = WEBFETCH_ERROR_REQUEST, int cause = 0) {
        m_refusal = {step, code, false, cause};
        return false;
    }
    void report(bool force);
    StepResult finish();

    const std::string& m_url;
    const std::string& m_path;
    StopSignal& m_stop;
    const ProgressSink& m_progress;
    PartFile m_part;
    PartState m_state;
    bool m_fresh = false;  // the part may not be kept, whatever the answer
    int64_t m_from = 0;
    int64_t m_total = -1;
    int64_t m_skip = 0;  // bytes of a whole answer that the part holds already
    bool m_completeBy416 = false;
    bool m_receiving = false;  // the body goes into the part
    StepResult m_refusal;
    uint64_t m_lastReport = 0;
};

StepResult Attempt::run(bool fresh) {
    m_fresh = fresh;
    if (!readPartState(m_path, m_state) || fresh)
        m_state = PartState();
    int64_t partSize = fileSizeOf(partPathFor(m_path));
    if (withoutScheme(m_state.url) == withoutScheme(m_url) && partSize > 0 && !validatorOf(m_state).empty() &&
        (m_state.total < 0 || partSize <= m_state.total)) {
        if (!m_part.open())
            return {Step::Failed, writeFailure(m_part.error())};
        m_from = m_part.size();
        if (m_state.total >= 0 && m_from > m_state.total)
            m_from = 0;
        // Until the server answers, what is on disk is the progress.
        if (m_from > 0)
            m_total = m_state.total;
    }

    Exchange exchange;
    exchange.onHead = [this](const ResponseHead& h) { return onHead(h); };
    exchange.onBody = [this](const char* d, size_t n) { return onBody(d, n); };
    // The last bytes before a pause of the server are told during the
    // pause, and the reports go on while nothing comes, so that a speed
    // measured from them falls to zero.
    exchange.onTick = [this] {
        if (m_receiving || m_from > 0)
            report(false);
    };
    std::string range = m_from > 0 ? std::to_string(m_from) + "-" : std::string();
    std::string ifRange = m_from > 0 ? validatorOf(m_state) : std::string();
    Exchange::Result r = exchange.run(m_url, range, ifRange, m_stop);
    bool progressed = exchange.bodyBytes() > 0;

    switch (r.end) {
    case Exchange::End::Stopped: return {Step::Stopped, WEBFETCH_ERROR_STOPPED};
    case Exchange::End::Stalled:
        // Given up, not retried: the part stays for the next start.
        return {Step::Failed, WEBFETCH_ERROR_REQUEST, false, WEBFETCH_CAUSE_STALLED};
    case Exchange::End::Refused:
        if (m_completeBy416)
            return finish();
        return m_refusal;
    case Exchange::End::Finished: break;
    }
    if (r.code != CURLE_OK) {
        if (isBreak(r.code) && m_part.isOpen())
            return {Step::Broken, 0, progressed, WEBFETCH_CAUSE_CUT};
        return {Step::Failed, WEBFETCH_ERROR_REQUEST, false, causeOf(r.code)};
    }
    if (!m_part.isOpen())
        return {Step::Failed, WEBFETCH_ERROR_REQUEST};
    int64_t size = m_part.size();
    if (m_total < 0)  // framed body without a length: its end was seen
        return size > 0 ? finish() : StepResult{Step::Failed, WEBFETCH_ERROR_SIZE_ZERO};
    if (size == m_total)
        return finish();
    if (size < m_total)  // the server sent less than the rest; ask again
        return {Step::Broken, 0, progressed, WEBFETCH_CAUSE_CUT};
    return {Step::Fresh};
}

bool Attempt::onHead(const ResponseHead& h) {
    if (m_from > 0 && h.status == 206) {
        if (!continuesPart(h, m_state, m_from))
            return refuse(Step::Fresh);
        m_total = h.rangeTotal >= 0 ? h.rangeTotal : m_state.total;
        m_receiving = true;
        report(true);
        return true;
    }
    if (m_from > 0 && h.status == 416) {
        // Nothing left to send: the part is whole when it has the size the
        // file was announced with.
        if (m_state.total >= 0 && m_from == m_state.total && (h.rangeTotal < 0 || h.rangeTotal == m_from)) {
            m_completeBy416 = true;
            m_total = m_from;
            return false;
        }
        return refuse(Step::Fresh);
    }
    bool whole = h.status == 200 || (h.status == 206 && h.hasContentRange && h.rangeStart == 0 &&
                                     (h.rangeTotal < 0 || h.rangeEnd + 1 == h.rangeTotal));
    if (!whole)
        return refuse(Step::Failed, WEBFETCH_ERROR_REQUEST, h.status);
    // A body that ends only when the connection closes cannot be told from
    // a cut one.
    if (!h.framed())
        return refuse(Step::Failed);
    int64_t total = h.status == 200 ? h.contentLength : h.rangeTotal;
    if (total == 0)
        return refuse(Step::Failed, WEBFETCH_ERROR_SIZE_ZERO);
    if (!m_part.open())
        return refuse(Step::Failed, writeFailure(m_part.error()));
    // The whole file again, of which the part holds the beginning: those
    // bytes are passed over, not thrown away. Any other file begins anew.
    m_skip = 0;
    if (!m_fresh && m_part.size() > 0 && m_part.size() <= total && sameFile(h, total, m_state))
        m_skip = m_part.size();
    else if (!m_part.restart())
        return refuse(Step::Failed, writeFailure(m_part.error()));
    m_state = PartState{m_url, total, h.etag, h.lastModified};
    errno = 0;
    if (!writePartState(m_path, m_state))
        return refuse(Step::Failed, writeFailure(errno));
    m_from = 0;
    m_total = total;
    m_receiving = true;
    report(true);
    return true;
}

bool Attempt::onBody(const char* data, size_t length) {
    if (m_skip > 0) {
        const size_t held = static_cast<size_t>(std::min<int64_t>(m_skip, static_cast<int64_t>(length)));
        m_skip -= static_cast<int64_t>(held);
        data += held;
        length -= held;
    }
    if (length > 0 && !m_part.append(data, length))
        return refuse(Step::Failed, writeFailure(m_part.error()));
    report(false);
    return true;
}

void Attempt::report(bool force) {
    if (!m_progress)
        return;
    uint64_t now = kos::tickCount();
    if (!force && now - m_lastReport < static_cast<uint64_t>(kProgressEveryMs))
        return;
    m_lastReport = now;
    m_progress(m_total > 0 ? m_total : 0, m_part.size());
}

StepResult Attempt::finish() {
    if (!m_part.commit())
        return {Step::Failed, writeFailure(m_part.error())};
    if (m_progress) {
        int64_t size = fileSizeOf(m_path);
        m_progress(size, size);
    }
    return {Step::Done, 0};
}

// Starts until the download is done, fails, or stops making progress.
DownloadOutcome download(const std::string& url, const std::string& path, StopSignal& stop,
                         const ProgressSink& progress) {
    int retries = 0;
    bool restarted = false;
    bool fresh = false;
    for (;;) {
        if (stop.requested())
            return {false, WEBFETCH_ERROR_STOPPED};
        StepResult r = Attempt(url, path, stop, progress).run(fresh);
        fresh = false;
        switch (r.step) {
        case Step::Done: return {true, 0};
        case Step::Stopped: return {false, WEBFETCH_ERROR_STOPPED};
        case Step::Failed: return {false, r.code, r.cause};
        case Step::Fresh:
            // Once per start: a server that keeps contradicting itself fails.
            if (restarted)
                return {false, WEBFETCH_ERROR_REQUEST};
            restarted = true;
            fresh = true;
            continue;
        case Step::Broken:
            if (!r.progressed)
                return {false, retries > 0 ? WEBFETCH_ERROR_RETRY_MAX : WEBFETCH_ERROR_REQUEST, r.cause};
            if (retries >= kos::httplimits::kDownloadRetries)
                return {false, WEBFETCH_ERROR_RETRY_MAX, r.cause};
            ++retries;
            if (!stop.pause(kos::httplimits::kDownloadRetryPauseMs))
                return {false, WEBFETCH_ERROR_STOPPED};
            continue;
        }
    }
}

// A part without a byte is no use to a later start; any other part stays,
// with its state, for the next start to resume.
DownloadOutcome failed(const std::string& path, DownloadOutcome out) {
    if (fileSizeOf(partPathFor(path)) == 0) {
        PartFile part(path);
        if (part.open()) {
            part.discard();
            removePartState(path);
        }
    }
    return out;
}

}  // namespace

DownloadOutcome runDownload(const std::string& url, const std::string& path, StopSignal& stop,
                            const ProgressSink& progress) {
    DownloadOutcome out = download(url, path, stop, progress);
    return out.ok ? out : failed(path, out);
}

bool savePage(const std::string& url, const std::string& path) {
    PartFile page(path);
    if (!page.open() || !page.restart())
        return false;
    Exchange exchange;
    exchange.onHead = [&](const ResponseHead& h) { return h.status >= 200 && h.status < 300; };
    exchange.onBody = [&](const char* d, size_t n) { return page.append(d, n); };
    StopSignal never;
    Exchange::Result r = exchange.run(url, std::string(), std::string(), never);
    if (r.end == Exchange::End::Finished && r.code == CURLE_OK && page.commit())
        return true;
    page.discard();
    return false;
}

}  // namespace webfetch
