#pragma once
// The queue of the lobby's outgoing (tag, URL) pairs and the one sender
// thread that fetches them in order.
//
// The sender hands the replies of the account queries ("Role", "Vip",
// "War") to the parsers registered for their tags; analytics replies
// ("Log") and any other tag are fetched and dropped, as is every failed
// fetch. Each fetch is the lobby's blocking fetch (httpclient.h), under the
// rules of every request of the lobby.
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class CHttpSender {
public:
    using LogPair = std::pair<std::string, std::string>;  // (tag, URL as UTF-8)
    // Receives the reply text of a queued query, on the sender thread.
    using ReplyParser = std::function<bool(const QString& reply)>;

    CHttpSender();
    // Ends the thread: what is still queued is dropped and a running fetch
    // is cancelled; waits at most kJoinBoundMs (real time).
    ~CHttpSender();
    CHttpSender(const CHttpSender&) = delete;
    CHttpSender& operator=(const CHttpSender&) = delete;

    // The parser of the replies queued under tag ("Role", "Vip", "War").
    // Process-wide; may be called before any sender exists.
    static void SetReplyParser(const std::string& tag, ReplyParser parser);

    // Starts the thread once; true while it runs. It is never restarted
    // after Wait.
    bool Start();
    // Appends a pair; always true.
    bool Push(std::string tag, std::string url);
    // The first pair, removed; ("quit", "") when the queue is empty and
    // Wait has asked the thread to end; ("", "") otherwise.
    LogPair PopFirst();
    // Lets the thread fetch everything queued (pairs it queues itself
    // included), then ends and joins it. Waits at most boundMs (through the
    // time seam); what is left then is dropped and a running fetch is
    // cancelled, and the thread gets kJoinBoundMs more to end. Returns at
    // once when no thread was started. True when the queue was drained.
    bool Wait(int boundMs);
    // Pairs waiting in the queue.
    size_t QueuedCount() const;

    static constexpr int kJoinBoundMs = 3000;

private:
    // What the thread shares with its owner; a thread let go keeps it.
    struct State;
    static void ThreadProc(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
