/*
 * Runs an HTTP or HTTPS server whose answers follow a script kept per path. put stores a file with
 * its faults; each request then goes through handle on a library thread, which logs it, picks the
 * fault for that turn and leaves the body to a provider that writes it piece by piece. Files, turn
 * counts, log and stop flag are shared with the test's thread under one mutex. Stopping raises the
 * flag first, because stalled and paced bodies sleep on it and the server thread can be joined
 * only once they wake.
 */
#include "httpfixture.h"

#include <httplib.h>

#include <dirent.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kivotest {
namespace {

constexpr size_t kPiece = 256 * 1024;

// "bytes=N-" or "bytes=N-M"; false for anything else (served whole).
bool parseRange(const std::string& header, int64_t& first, int64_t& last) {
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string span = header.substr(prefix.size());
    size_t dash = span.find('-');
    // A suffix such as "bytes=-500" and a list such as "bytes=0-9,20-29" end here.
    if (dash == std::string::npos || dash == 0 || span.find(',') != std::string::npos)
        return false;
    try {
        first = std::stoll(span.substr(0, dash));
        // An open end becomes -1: "bytes=100-" gives 100 and -1. stoll throws on text that is no
        // number or does not fit, and the catch turns that into false.
        last = dash + 1 < span.size() ? std::stoll(span.substr(dash + 1)) : -1;
    } catch (...) {
        return false;
    }
    return first >= 0 && (last < 0 || last >= first);
}

// Ends every connection this process accepted on the port. The server's
// workers otherwise wait out their keep-alive time on an idle connection
// (seconds) before a stop can finish.
void shutDownConnectionsTo(int port) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    while (dirent* e = ::readdir(fds)) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        int listening = 0;
        socklen_t flagSize = sizeof listening;
        // "." and ".." turn into 0 and are skipped with the standard streams; getsockname fails on
        // what is no socket. The rest is shut down but not closed, because the library still owns
        // the descriptors and a closed number could be reused under it.
        if (fd <= 2 || fd == ::dirfd(fds) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagSize) != 0 || listening)
            continue;
        ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(fds);
}

}  // namespace

std::string HttpFile::bytes() const {
    std::string out;
    int64_t n = length();
    out.reserve(static_cast<size_t>(n));
    // Whole blocks, then the part that still fits: "abc" with size 7 gives "abcabca".
    while (static_cast<int64_t>(out.size()) < n)
        out.append(block, 0, std::min(block.size(), static_cast<size_t>(n) - out.size()));
    return out;
}

struct ScriptedHttpServer::Impl {
    std::unique_ptr<httplib::Server> server;
    bool tls = false;
    std::string host;
    std::thread thread;
    int port = 0;
    int placeholder = -1;  // holds the port while it is closed

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, std::shared_ptr<const HttpFile>> files;
    std::map<std::string, size_t> counts;
    // Only grows, so a request's index stays valid while its body is being sent; a reference might
    // not survive a push_back.
    std::vector<HttpRequestRecord> log;

    void handle(const httplib::Request& req, httplib::Response& res);
    // Ends stalls and slow bodies, then the listening and its connections.
    void stopListening();
    // Sleeps ms, or until the server stops; false when it stops.
    bool idle(int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        if (ms < 0)
            wake.wait(lock, [this] { return stopping; });
        else
            wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
        return !stopping;
    }
};

// Decides in this order: unknown path, redirect, scripted status, range, body. A redirecting file
// never acts on its faults, though each request still uses up a turn.
void ScriptedHttpServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered here, as the script says, not by the library.
    const_cast<httplib::Request&>(req).ranges.clear();

    std::shared_ptr<const HttpFile> file;
    HttpFault fault;
    size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        index = log.size();
        HttpRequestRecord rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.range = req.get_header_value("Range");
        rec.ifRange = req.get_header_value("If-Range");
        log.push_back(rec);
        auto it = files.find(req.path);
        if (it != files.end()) {
            file = it->second;
            // With two entries in faults, requests 0 and 1 get those and request 2 onwards gets
            // thereafter. The shared pointer keeps this version of the file alive if put replaces
            // it meanwhile.
            size_t n = counts[req.path]++;
            fault = n < file->faults.size() ? file->faults[n] : file->thereafter;
        }
    }
    // Takes the mutex itself, so it must not be called with the mutex held.
    auto setStatus = [&](int status, int64_t start) {
        res.status = status;
        std::lock_guard<std::mutex> lock(mutex);
        log[index].status = status;
        log[index].start = start;
    };

    if (!file) {
        setStatus(404, 0);
        res.set_content("not found", "text/plain");
        return;
    }
    if (!file->redirectTo.empty()) {
        setStatus(302, 0);
        res.set_header("Location", file->redirectTo);
        return;
    }
    if (fault.kind == HttpFault::Kind::Status) {
        setStatus(fault.status, 0);
        res.set_content("scripted failure", "text/plain");
        return;
    }

    const int64_t size = file->length();
    int64_t start = 0, end = size - 1;
    int status = 200;
    int64_t first = 0, last = -1;
    if (file->ranges && parseRange(req.get_header_value("Range"), first, last)) {
        bool sameFile = true;
        std::string validator = req.get_header_value("If-Range");
        // The validator must equal the ETag or Last-Modified exactly; otherwise the file counts as
        // changed and goes out whole with 200.
        if (file->ifRange && !validator.empty())
            sameFile = (!file->etag.empty() && validator == file->etag) ||
                       (!file->lastModified.empty() && validator == file->lastModified);
        if (sameFile) {
            if (first >= size) {
                setStatus(416, 0);
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                res.set_content("", "text/plain");
                return;
            }
            start = first;
            // Both ends are inclusive: with size 1000, "bytes=900-2000" gives 900 to 999 and a
            // length of 100.
            end = last < 0 ? size - 1 : std::min(last, size - 1);
            status = 206;
            res.set_header("Content-Range",
                           "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size));
        }
    }
    if (!file->etag.empty())
        res.set_header("ETag", file->etag);
    if (!file->lastModified.empty())
        res.set_header("Last-Modified", file->lastModified);
    if (file->ranges)
        res.set_header("Accept-Ranges", "bytes");
    setStatus(status, start);

    const int64_t length = end - start + 1;
    // Writes the body from file offset start + offset onwards, one piece per call.
    auto provide = [this, file, fault, start, end, index](size_t offset, httplib::DataSink& sink) -> bool {
        // Runs after handle has returned, hence the captures by value. at and fault.at count from
        // the start of the file, not of the body: a cut at 950 lets a body that starts at 900 send
        // 50 bytes, and one that starts at 950 none.
        int64_t at = start + static_cast<int64_t>(offset);
        if (at > end)
            return true;
        int64_t piece = std::min<int64_t>(kPiece, end - at + 1);
        switch (fault.kind) {
        case HttpFault::Kind::CutAt:
            if (at >= fault.at)
                return false;
            piece = std::min(piece, fault.at - at);
            break;
        case HttpFault::Kind::StallAt:
            if (at >= fault.at) {
                // Sleeps until the server stops; the false then abandons the body instead of
                // completing it.
                idle(-1);
                return false;
            }
            piece = std::min(piece, fault.at - at);
            break;
        case HttpFault::Kind::Pace: piece = std::min<int64_t>(piece, static_cast<int64_t>(fault.chunk)); break;
        default: break;
        }
        const std::string& b = file->block;
        // put refuses a sized file without a block, so the divisor is never 0 here. With a 10-byte
        // block, offset 23 is position 3 and this write carries at most 7 bytes.
        size_t pos = static_cast<size_t>(at % static_cast<int64_t>(b.size()));
        // Straight from the block while it lasts, so large files go fast.
        piece = std::min<int64_t>(piece, static_cast<int64_t>(b.size() - pos));
        if (!sink.write(b.data() + pos, static_cast<size_t>(piece)))
            return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            log[index].sent += piece;
        }
        // The pause follows each write, the last one too: 10 bytes with chunk 1 and delayMs 100
        // keep the provider busy for about a second.
        if (fault.kind == HttpFault::Kind::Pace && !idle(fault.delayMs))
            return false;
        return true;
    };

    if (length == 0 && !file->chunked) {
        res.set_content("", file->contentType.c_str());  // a provider of 0 bytes would send no length
    } else if (file->chunked) {
        res.set_chunked_content_provider(file->contentType,
                                         [provide, start, end](size_t offset, httplib::DataSink& sink) {
                                             // Without a length the library cannot tell where the
                                             // body ends, so it is told here. An empty file has
                                             // end -1 and is done on the first call.
                                             if (start + static_cast<int64_t>(offset) > end) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return provide(offset, sink);
                                         });
    } else {
        res.set_content_provider(
            static_cast<size_t>(length), file->contentType,
            [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
}

bool makeLoopbackCertificate(const std::string& folder, std::string& certFile, std::string& keyFile) {
    certFile = folder + "/cert.pem";
    keyFile = folder + "/key.pem";
    // -nodes leaves the key without a passphrase, so the server can load it unattended; clients
    // compare the address with the subjectAltName.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        keyFile + "' -out '" + certFile + "' 2>/dev/null";
    return std::system(make.c_str()) == 0;
}

ScriptedHttpServer::ScriptedHttpServer() : ScriptedHttpServer(std::string(), std::string()) {}

ScriptedHttpServer::ScriptedHttpServer(const std::string& certFile, const std::string& keyFile)
    : ScriptedHttpServer(certFile, keyFile, "127.0.0.1") {}

ScriptedHttpServer::ScriptedHttpServer(const std::string& certFile, const std::string& keyFile, const std::string& host)
    : d(std::make_unique<Impl>()) {
    d->host = host;
    if (certFile.empty()) {
        d->server = std::make_unique<httplib::Server>();
    } else {
        d->server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
        d->tls = true;
    }
    if (!d->server->is_valid())
        throw std::runtime_error("test HTTP server: bad certificate or key");
    d->server->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { d->handle(req, res); });
    // A form sent to a file gets the file, as a page's server answers it.
    d->server->Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { d->handle(req, res); });
    // Bound here rather than in the thread, so that the port is known on return and a failure can
    // throw before there is a thread to join.
    d->port = d->server->bind_to_any_port(host.c_str());
    if (d->port <= 0)
        throw std::runtime_error("test HTTP server: no port");
    d->thread = std::thread([this] { d->server->listen_after_bind(); });
    // stop() before the loop runs would be lost, and the join would hang.
    while (!d->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ScriptedHttpServer::Impl::stopListening() {
    {
        // Set under the mutex so that idle cannot miss it between its check and its sleep. The
        // lock must be gone before the join, because the workers waited for need it.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    server->stop();
    shutDownConnectionsTo(port);
    // Already joined when the destructor runs after closePort.
    if (thread.joinable())
        thread.join();
}

ScriptedHttpServer::~ScriptedHttpServer() {
    d->stopListening();
    if (d->placeholder >= 0)
        ::close(d->placeholder);
}

void ScriptedHttpServer::closePort() {
    if (d->placeholder >= 0)
        return;
    d->stopListening();
    {
        // Reset only after the join, when no old body can still be asleep on it. Left true, it
        // would end every stall and pause at once after openPort.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = false;
    }
    // Bound but not listening: a connection to it is refused, and nobody
    // else takes the port meanwhile.
    d->placeholder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(d->placeholder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(d->placeholder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(d->port));
    ::inet_pton(AF_INET, d->host.c_str(), &address.sin_addr);
    if (::bind(d->placeholder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("test HTTP server: the closed port could not be held");
}

void ScriptedHttpServer::openPort() {
    if (d->placeholder < 0)
        return;
    ::close(d->placeholder);
    d->placeholder = -1;
    // The same server object is bound again, so the handlers set in the constructor still apply.
    if (!d->server->bind_to_port(d->host.c_str(), d->port))
        throw std::runtime_error("test HTTP server: the port could not be opened again");
    d->thread = std::thread([this] { d->server->listen_after_bind(); });
    while (!d->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int ScriptedHttpServer::port() const { return d->port; }

std::string ScriptedHttpServer::url(const std::string& path) const {
    return std::string(d->tls ? "https" : "http") + "://" + d->host + ":" + std::to_string(d->port) + path;
}

void ScriptedHttpServer::put(const std::string& path, HttpFile file) {
    if (file.block.empty() && file.length() > 0)
        throw std::invalid_argument("test HTTP server: a sized file needs a block");
    // File and turn count change under one lock, so no request pairs the new file with the old
    // count.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->files[path] = std::make_shared<const HttpFile>(std::move(file));
    d->counts[path] = 0;
}

std::vector<std::string> ScriptedHttpServer::pathsUnder(const std::string& prefix) const {
    std::vector<std::string> rests;
    // requests() locks for itself and returns a copy, so the loop runs unlocked. "/report/B-frame"
    // under "/report/" gives "B-frame", once per request.
    for (const HttpRequestRecord& r : requests())
        if (r.path.compare(0, prefix.size(), prefix) == 0)
            rests.push_back(r.path.substr(prefix.size()));
    return rests;
}

std::vector<HttpRequestRecord> ScriptedHttpServer::requests(const std::string& path) const {
    // The copies are a snapshot: a body still being sent shows its count so far.
    std::lock_guard<std::mutex> lock(d->mutex);
    if (path.empty())
        return d->log;
    std::vector<HttpRequestRecord> out;
    for (const auto& r : d->log)
        if (r.path == path)
            out.push_back(r);
    return out;
}

}  // namespace kivotest
