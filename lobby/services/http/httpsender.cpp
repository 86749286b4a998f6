/*
 * Runs a background thread that takes (tag, URL) pairs from a queue in order, fetches each URL and
 * gives some of the replies to a parser looked up by tag. Owner and thread share one State through
 * a shared_ptr, so a thread that had to be detached still finds it alive. Push and Wait change
 * State under its lock, then signal wake; the thread answers through done and ended. The thread
 * handle and started are used without that lock, so Start, Wait and destruction must not overlap.
 */
#include "httpsender.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "httpclient.h"
#include "libcommon/applog.h"
#include "oslayer/clock.h"
#include "oslayer/event.h"
#include "oslayer/http.h"
#include "oslayer/thread.h"

namespace {

// A sender reply larger than this is not an account answer.
constexpr int64_t kMaxReplyBytes = 4 << 20;

// ---- process-wide reply parsers

struct Parsers {
    std::mutex lock;
    std::map<std::string, CHttpSender::ReplyParser> byTag;
};

// Built on the first call, so a parser can be registered even during another file's static
// initialisation.
Parsers& parsers() {
    static Parsers p;
    return p;
}

// Returns a copy, so the parser runs after the lock is released and may itself call SetReplyParser
// without deadlock. An unknown tag gives an empty function.
CHttpSender::ReplyParser parserFor(const std::string& tag) {
    std::lock_guard<std::mutex> hold(parsers().lock);
    auto it = parsers().byTag.find(tag);
    return it == parsers().byTag.end() ? CHttpSender::ReplyParser() : it->second;
}

}  // namespace

struct CHttpSender::State {
    // Guards queue, quitFlag, abandon and done.
    mutable std::mutex lock;
    std::condition_variable wake;   // a pair, the quit request or abandon
    std::condition_variable ended;  // the thread has left its loop
    std::list<LogPair> queue;
    bool quitFlag = false;
    bool abandon = false;  // drop what is left and end now
    bool done = false;
    kos::Event cancel;  // stops the running fetch
    std::thread thread;
    bool started = false;

    // Under lock: the next pair, the quit pair or nothing.
    LogPair popLocked() {
        // The queue comes before quitFlag, so pairs pushed before the quit request are still
        // handed out.
        if (!queue.empty()) {
            LogPair first = std::move(queue.front());
            queue.pop_front();
            return first;
        }
        if (quitFlag) {
            WriteAppLog(L"[PopFirstLog]MakeQuitPair.");
            return {"quit", std::string()};
        }
        return {};
    }

    void finish() {
        {
            // Set under the lock so that a waiter which has just tested done cannot miss the
            // notification.
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        ended.notify_all();
    }

    // Waits for the thread to end, then joins it; after bound ms it is let
    // go (it keeps this state alive). True when it was joined. Real time:
    // a cancelled fetch ends at once whatever the scale.
    bool joinWithin(int boundMs) {
        std::unique_lock<std::mutex> hold(lock);
        const bool finished = ended.wait_for(hold, std::chrono::milliseconds(boundMs), [this] { return done; });
        hold.unlock();
        if (!thread.joinable())
            return true;
        if (finished) {
            thread.join();
            return true;
        }
        // Destroying a joinable std::thread would terminate the process.
        thread.detach();
        WriteAppLog(L"[CHttpHelper]The sender thread did not end in time; it is let go.");
        return false;
    }

    // Everything left is dropped and a running fetch stops.
    size_t abandonAll() {
        size_t dropped = 0;
        {
            // The flags must be set before cancel: a thread returning from the cancelled fetch
            // then finds abandon and leaves instead of taking another pair.
            std::lock_guard<std::mutex> hold(lock);
            abandon = true;
            quitFlag = true;
            dropped = queue.size();
            queue.clear();
        }
        cancel.set();
        wake.notify_all();
        return dropped;
    }
};

CHttpSender::CHttpSender() : m_state(std::make_shared<State>()) {}

CHttpSender::~CHttpSender() {
    if (m_state->thread.joinable()) {
        m_state->abandonAll();
        m_state->joinWithin(kJoinBoundMs);
    }
}

void CHttpSender::SetReplyParser(const std::string& tag, ReplyParser parser) {
    std::lock_guard<std::mutex> hold(parsers().lock);
    if (parser)
        parsers().byTag[tag] = std::move(parser);
    else
        parsers().byTag.erase(tag);
}

// A failed start leaves started false, so the call can be repeated; after Wait it returns false.
bool CHttpSender::Start() {
    State& s = *m_state;
    if (s.started)
        return s.thread.joinable();
    try {
        s.thread = std::thread(&CHttpSender::ThreadProc, m_state);
    } catch (const std::system_error&) {
        WriteAppLog(L"[StartSendLogThread]cannot start the sender thread.");
        return false;
    }
    s.started = true;
    return true;
}

bool CHttpSender::Push(std::string tag, std::string url) {
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->queue.emplace_back(std::move(tag), std::move(url));
    }
    m_state->wake.notify_one();
    return true;
}

CHttpSender::LogPair CHttpSender::PopFirst() {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->popLocked();
}

size_t CHttpSender::QueuedCount() const {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->queue.size();
}

void CHttpSender::ThreadProc(std::shared_ptr<State> state) {
    kos::useAltSignalStack();
    State& s = *state;
    for (;;) {
        LogPair pair;
        {
            std::unique_lock<std::mutex> hold(s.lock);
            // Sleeps until there is work: the queue, the quit request, or
            // the order to give up.
            s.wake.wait(hold, [&s] { return s.abandon || s.quitFlag || !s.queue.empty(); });
            if (s.abandon)
                break;
            pair = s.popLocked();
        }
        const auto& [tag, url] = pair;
        // Only an empty URL is checked for "quit", so a pair with that tag and a real URL is
        // fetched normally. Any other pair without a URL is skipped.
        if (url.empty()) {
            if (tag == "quit") {
                WriteAppLog(L"[SendLogThreadProc]Receive main thread quit signal.");
                break;
            }
            continue;
        }
        // Runs without the lock, so Push and Wait are not held up by a slow server.
        kos::HttpResult fetched = CHttpClient::FetchBlocking(url, kMaxReplyBytes, &s.cancel);
        if (!fetched.ok)
            continue;  // dropped, as every failed fetch
        {
            // The fetch may have succeeded just before the cancel; its reply is then dropped
            // unparsed.
            std::lock_guard<std::mutex> hold(s.lock);
            if (s.abandon)
                break;
        }
        std::string text = std::move(fetched.body);
        // Text ends at the first zero byte: "ab", zero, "cd" becomes "ab".
        const size_t zero = text.find('\0');
        if (zero != std::string::npos)
            text.resize(zero);
        const QString reply = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
        // "War" and "Vip" replies are parsed and logged, "Role" replies only parsed.
        const bool logged = tag == "War" || tag == "Vip";
        if (logged || tag == "Role") {
            if (ReplyParser parse = parserFor(tag))
                parse(reply);
        }
        if (logged)
            WriteAppLog(L"%s", reply.toStdWString());
    }
    s.finish();
}

bool CHttpSender::Wait(int boundMs) {
    State& s = *m_state;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.quitFlag = true;
    }
    s.wake.notify_all();
    WriteAppLog(L"[WaitSendLog]WaitSendLog.");
    // Without a thread nothing is fetched or dropped: the result only tells whether the queue is
    // empty.
    if (!s.thread.joinable())
        return QueuedCount() == 0;
    bool drained = false;
    {
        std::unique_lock<std::mutex> hold(s.lock);
        drained = kos::waitFor(s.ended, hold, boundMs, [&s] { return s.done; });
    }
    if (!drained) {
        // Called with the lock released, since abandonAll takes it. The count leaves out the
        // running fetch: with one pair being fetched and two waiting, it is 2.
        const size_t dropped = s.abandonAll();
        WriteAppLog(L"[WaitSendLog]The sender did not finish in time; %d requests dropped.",
                    static_cast<long long>(dropped));
    }
    s.joinWithin(kJoinBoundMs);
    return drained;
}
