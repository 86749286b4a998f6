#pragma once
// A TCP server on loopback that plays an HTTP server gone wrong, the same
// way on every connection, and notes from its own side when each connection
// came and when the client gave it up: how many attempts a client made and
// how long it waited in each.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivotest {

class ScriptedPeer {
public:
    enum class Manner {
        Silent,        // takes the connection, reads, never answers (TLS included)
        StallMidBody,  // answers the head and the first bytes of the announced body, then nothing
        CutMidBody,    // answers the head and the first bytes of the announced body, then closes
        Trickle,       // answers the head, then one byte of the body every trickleMs, never all of it
        Reset,         // resets the connection as soon as the request has come
        // Its queue of connections waiting to be taken is full and it takes
        // none: a connect never completes, and the peer never sees it.
        Unaccepting,
    };

    explicit ScriptedPeer(Manner manner, int trickleMs = 100);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return m_port; }
    // scheme "http" or "https" (the peer never speaks TLS; it is only what
    // the client expects).
    std::string url(const std::string& scheme = "http", const std::string& path = "/x") const;

    // One connection as the peer saw it, in milliseconds of the monotonic
    // clock; endedMs is 0 while the client holds it open.
    struct Connection {
        int64_t acceptedMs = 0;
        int64_t endedMs = 0;
        int64_t lifetimeMs() const { return endedMs - acceptedMs; }
    };
    std::vector<Connection> connections() const;
    // Connections taken that the client has given up.
    size_t endedCount() const;

private:
    void serve();

    Manner m_manner;
    int m_trickleMs;
    int m_listenFd = -1;
    int m_stopFd = -1;
    int m_fillFd = -1;  // Unaccepting: the connection that fills the queue
    int m_port = 0;
    mutable std::mutex m_lock;
    std::vector<Connection> m_connections;  // guarded by m_lock
    std::thread m_thread;
};

}  // namespace kivotest
