#pragma once
// A local HTTP server with scriptable misbehaviour, for testing clients that
// download files: Range and If-Range handled (or ignored), connections cut
// or held silent at a given byte, slow bodies, error statuses, redirects;
// every request is logged.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivotest {

// What the server does with one request for a file.
struct HttpFault {
    enum class Kind {
        None,
        Status,   // answers with `status` and a short text body
        CutAt,    // closes the connection when the body reaches file offset `at`
        StallAt,  // keeps the connection open but silent from file offset `at`
        Pace,     // sends `chunk` bytes every `delayMs`
    };
    Kind kind = Kind::None;
    int status = 0;
    int64_t at = 0;
    size_t chunk = 0;
    int delayMs = 0;

    static HttpFault none() { return {}; }
    static HttpFault answer(int status) { return {Kind::Status, status, 0, 0, 0}; }
    static HttpFault cutAt(int64_t at) { return {Kind::CutAt, 0, at, 0, 0}; }
    static HttpFault stallAt(int64_t at) { return {Kind::StallAt, 0, at, 0, 0}; }
    static HttpFault pace(size_t chunk, int delayMs) { return {Kind::Pace, 0, 0, chunk, delayMs}; }
};

struct HttpFile {
    // The body: `block` repeated up to `size` bytes (size -1: block once).
    std::string block;
    int64_t size = -1;
    std::string etag;                                      // sent when not empty
    std::string lastModified;                              // sent when not empty
    bool ranges = true;                                    // false: Range is ignored, every answer is 200
    bool ifRange = true;                                   // false: If-Range is ignored
    bool chunked = false;                                  // no Content-Length, chunked body
    std::string redirectTo;                                // not empty: answers 302 with this path
    std::vector<HttpFault> faults;                         // the first requests' faults, in order
    HttpFault thereafter;                                  // for every later request
    std::string contentType = "application/octet-stream";  // e.g. "text/html; charset=utf-8" for pages

    int64_t length() const { return size < 0 ? static_cast<int64_t>(block.size()) : size; }
    // The whole body (for small files).
    std::string bytes() const;
};

struct HttpRequestRecord {
    std::string method;
    std::string path;
    std::string range;    // the Range header, as received
    std::string ifRange;  // the If-Range header, as received
    int status = 0;       // answered with
    int64_t start = 0;    // file offset the body began at
    int64_t sent = 0;     // body bytes handed to the connection
};

// Makes a self-signed certificate for 127.0.0.1 and its key, "cert.pem" and
// "key.pem" in folder (with openssl); false when it cannot.
bool makeLoopbackCertificate(const std::string& folder, std::string& certFile, std::string& keyFile);

class ScriptedHttpServer {
public:
    // Listens on 127.0.0.1 on a free port.
    ScriptedHttpServer();
    // The same over TLS with this certificate and key (PEM files).
    ScriptedHttpServer(const std::string& certFile, const std::string& keyFile);
    // On another loopback address (a site of another origin: "127.0.0.2");
    // over TLS when certFile is not empty.
    ScriptedHttpServer(const std::string& certFile, const std::string& keyFile, const std::string& host);
    // Ends stalls and slow bodies, then stops.
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const;

    // Stops listening and keeps the port for itself, so that connections to
    // it are refused (as to a server that is down) until openPort listens
    // on it again; what was put stays served.
    void closePort();
    void openPort();
    // "http://127.0.0.1:<port>" + path ("https" over TLS; its own host)
    std::string url(const std::string& path) const;

    // Serves (or replaces) the file at path; its fault list starts afresh.
    void put(const std::string& path, HttpFile file);

    // Requests so far, all or for one path, in arrival order.
    std::vector<HttpRequestRecord> requests(const std::string& path = std::string()) const;
    // The rest of each path asked for so far that begins with prefix (what
    // a page reports by asking for "/report/..."), in arrival order.
    std::vector<std::string> pathsUnder(const std::string& prefix) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace kivotest
