// kivo-sample-platform: a local stand-in for the platform's and the
// publisher's web services, on 127.0.0.1 over HTTP and HTTPS.
//
//   kivo-sample-platform [--state DIR] [--data DIR] [--port N]
//                        [--cert FILE --key FILE --ca FILE] [--fake-child FILE]
//
// At start it copies the data folder into DIR/site, filling in the
// placeholders of text files (${HTTP_BASE}, ${HTTPS_BASE}, ${HOST},
// ${PORT}, ${HOSTPORT}, ${HTTP_PORT}, ${HTTPS_PORT}), puts copies of the
// fake child program where a folder's ".programs" file asks for them, and
// zips every folder named "X.zip.d" into "X.zip". Without --cert it makes a
// CA and a server certificate of its own.
//
// Ports: "port" speaks HTTP and HTTPS on the same number (the first byte of
// a connection tells which), so an address can change its scheme and stay
// valid; "http_port" and "https_port" speak one each. When ready it prints
//   KIVO_SAMPLE_PLATFORM port=P http_port=H https_port=S ca=FILE log=FILE control=FILE state=DIR
// on stdout and writes the same line to DIR/ready.
//
// Every request is logged as one JSON line in DIR/requests.log. Faults are
// scripted in DIR/faults.txt (re-read when it changes) or through
// POST /__control/faults; one rule per line:
//   METHOD|* PATH|PREFIX* [scheme=http|https] [times=N] [delay=MS]
//            [status=CODE [location=URL]] [body=TEXT] [drop]
//            [truncate=BYTES] [stall=MS [stall_after=BYTES]]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "certificates.h"
#include "packages.h"
#include "oslayer/files.h"
#include "services.h"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_stop{false};

// ---- Small helpers -------------------------------------------------------------

// Sleeps in slices so that a stopping server does not wait.
void pauseMs(long ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---- The site ------------------------------------------------------------------------

bool isTextFile(const fs::path& p) {
    static const char* exts[] = {".xml", ".ini", ".txt", ".json", ".cfg", ".html",
                                 ".htm", ".js",  ".od",  ".db",   ".fake"};
    std::string e = p.extension().string();
    for (auto& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* x : exts)
        if (e == x)
            return true;
    return false;
}

std::string fillPlaceholders(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        const std::string token = "${" + key + "}";
        size_t pos = 0;
        while ((pos = text.find(token, pos)) != std::string::npos) {
            text.replace(pos, token.size(), value);
            pos += value.size();
        }
    }
    return text;
}

// A "X.zip.d" folder, or one inside one: what becomes a package.
bool insidePackage(const fs::path& rel) {
    for (const fs::path& part : rel.parent_path()) {
        const std::string name = part.string();
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".zip.d") == 0)
            return true;
    }
    return false;
}

// Copies the data folder, filling placeholders; ".programs" files list
// "name=fake-child" lines that become copies of the fake child program (in
// a package's folder, links to it, which the package takes as the file).
bool buildSite(const fs::path& data, const fs::path& site, const std::map<std::string, std::string>& values,
               const std::string& fakeChild) {
    std::error_code ec;
    fs::remove_all(site, ec);
    fs::create_directories(site, ec);
    for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), data);
        const fs::path to = site / rel;
        if (it->is_directory()) {
            fs::create_directories(to, ec);
        } else if (it->path().filename() == ".programs") {
            std::istringstream lines(sampleReadFile(it->path()));
            std::string line;
            while (std::getline(lines, line)) {
                auto eq = line.find('=');
                if (line.empty() || line[0] == '#' || eq == std::string::npos)
                    continue;
                if (line.substr(eq + 1) != "fake-child" || fakeChild.empty())
                    continue;
                fs::path target = to.parent_path() / line.substr(0, eq);
                if (insidePackage(rel)) {
                    fs::remove(target, ec);
                    fs::create_symlink(fs::absolute(fakeChild), target, ec);
                    if (ec) {
                        std::cerr << "kivo-sample-platform: cannot link the fake child: " << ec.message() << "\n";
                        return false;
                    }
                    continue;
                }
                fs::copy_file(fakeChild, target, fs::copy_options::overwrite_existing, ec);
                if (ec) {
                    std::cerr << "kivo-sample-platform: cannot copy the fake child: " << ec.message() << "\n";
                    return false;
                }
                fs::permissions(target,
                                fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec,
                                ec);
            }
        } else if (isTextFile(it->path())) {
            // Written plainly: the site is scratch, made before anything
            // serves it, and a flush to the disk for each of its files cost
            // a quarter of a second at every start.
            const std::string text = fillPlaceholders(sampleReadFile(it->path()), values);
            std::ofstream out(to, std::ios::binary | std::ios::trunc);
            if (!out.write(text.data(), static_cast<std::streamsize>(text.size())))
                return false;
        } else {
            fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
            if (ec)
                return false;
        }
    }
    // Packages: "X.zip.d" folders become "X.zip", deepest first.
    std::vector<fs::path> packages;
    for (auto it = fs::recursive_directory_iterator(site); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().filename().string();
        if (it->is_directory() && name.size() > 6 && name.compare(name.size() - 6, 6, ".zip.d") == 0)
            packages.push_back(it->path());
    }
    std::sort(packages.begin(), packages.end(),
              [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
    // Stored, not compressed, and packed here: a package holds program
    // files of some megabytes and the platform packs them at every start,
    // hundreds of times in a test run; compressing cost half a second of
    // CPU each time for a download that never leaves the machine, and a
    // packing program a third of a second more.
    for (const auto& dir : packages) {
        std::string zip = dir.string().substr(0, dir.string().size() - 2);
        if (!packFolder(dir, zip)) {
            std::cerr << "kivo-sample-platform: cannot pack " << zip << "\n";
            return false;
        }
        fs::remove_all(dir, ec);
    }
    return true;
}

// ---- Faults -----------------------------------------------------------------------------

struct Fault {
    std::string method = "*";
    std::string path;
    std::string scheme;  // empty: both
    long times = -1;     // -1: always
    long delayMs = 0;
    int status = 0;
    std::string location;
    std::string body;
    bool hasBody = false;
    bool drop = false;
    long truncate = -1;
    long stallMs = 0;
    long stallAfter = 0;
    std::string text;  // the rule as written, for the log

    bool matches(const std::string& m, const std::string& p, const std::string& s) const {
        if (times == 0)
            return false;
        if (method != "*" && method != m)
            return false;
        if (!scheme.empty() && scheme != s)
            return false;
        if (!path.empty() && path.back() == '*')
            return p.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
        return p == path;
    }
};

std::vector<Fault> parseFaults(const std::string& text) {
    std::vector<Fault> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        Fault f;
        if (!(words >> f.method) || f.method[0] == '#' || !(words >> f.path))
            continue;
        f.text = line;
        std::string w;
        while (words >> w) {
            auto eq = w.find('=');
            std::string key = w.substr(0, eq), value = eq == std::string::npos ? "" : w.substr(eq + 1);
            long n = std::strtol(value.c_str(), nullptr, 10);
            if (key == "scheme")
                f.scheme = value;
            else if (key == "times")
                f.times = n;
            else if (key == "delay")
                f.delayMs = std::min(n, 120000L);
            else if (key == "status")
                f.status = static_cast<int>(n);
            else if (key == "location")
                f.location = value;
            else if (key == "body") {
                f.body = value;
                f.hasBody = true;
            } else if (key == "drop")
                f.drop = true;
            else if (key == "truncate")
                f.truncate = n;
            else if (key == "stall")
                f.stallMs = std::min(n, 120000L);
            else if (key == "stall_after")
                f.stallAfter = n;
        }
        out.push_back(f);
    }
    return out;
}

class Faults {
public:
    explicit Faults(std::string file) : m_file(std::move(file)) {}

    void set(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rules = parseFaults(text);
    }

    // The rule to apply to this request (a copy), counted down.
    bool take(const std::string& method, const std::string& path, const std::string& scheme, Fault& out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        reloadIfChanged();
        for (auto& f : m_rules) {
            if (f.matches(method, path, scheme)) {
                if (f.times > 0)
                    --f.times;
                out = f;
                return true;
            }
        }
        return false;
    }

    std::string describe() {
        std::lock_guard<std::mutex> lock(m_mutex);
        reloadIfChanged();
        std::string s;
        for (const auto& f : m_rules)
            s += f.text + " (times left " + std::to_string(f.times) + ")\n";
        return s;
    }

private:
    void reloadIfChanged() {
        struct stat st {};
        if (::stat(m_file.c_str(), &st) != 0) {
            if (m_seenFile) {
                m_rules.clear();
                m_seenFile = false;
            }
            return;
        }
        std::string stamp = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (stamp == m_stamp)
            return;
        m_stamp = stamp;
        m_seenFile = true;
        m_rules = parseFaults(sampleReadFile(m_file));
    }

    std::string m_file;
    std::string m_stamp;
    bool m_seenFile = false;
    std::mutex m_mutex;
    std::vector<Fault> m_rules;
};

// ---- Request log ----------------------------------------------------------------------------

class RequestLog {
public:
    explicit RequestLog(const std::string& path) : m_out(path, std::ios::app | std::ios::binary), m_path(path) {}

    void write(const httplib::Request& req, const std::string& scheme, int status, const std::string& fault) {
        using namespace std::chrono;
        long long ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        std::string query;
        auto q = req.target.find('?');
        if (q != std::string::npos)
            query = req.target.substr(q + 1);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_out << "{\"seq\":" << ++m_seq << ",\"time_ms\":" << ms << ",\"scheme\":\"" << scheme << "\",\"method\":\""
              << sampleJsonEscape(req.method) << "\",\"path\":\"" << sampleJsonEscape(req.path) << "\",\"query\":\""
              << sampleJsonEscape(query) << "\",\"status\":" << status << ",\"fault\":\"" << sampleJsonEscape(fault)
              << "\",\"body\":\"" << sampleJsonEscape(req.body.substr(0, 4096)) << "\"}\n";
        m_out.flush();
    }

    const std::string& path() const { return m_path; }

private:
    std::mutex m_mutex;
    std::ofstream m_out;
    std::string m_path;
    long m_seq = 0;
};

// ---- Serving ----------------------------------------------------------------------------------

struct Site {
    fs::path root;
    fs::path state;
    const std::map<std::string, std::string>* values = nullptr;
    Faults* faults = nullptr;
    RequestLog* log = nullptr;
};

// Sends the body through a provider so that faults can cut or stall it.
void sendBody(httplib::Response& res, std::shared_ptr<std::string> body, const std::string& type, const Fault* f) {
    const bool drop = f && f->drop;
    const long stallMs = f ? f->stallMs : 0;
    const size_t stallAfter = f ? static_cast<size_t>(std::max(0L, f->stallAfter)) : 0;
    size_t end = body->size();
    if (f && f->truncate >= 0 && static_cast<size_t>(f->truncate) < end)
        end = static_cast<size_t>(f->truncate);
    auto stalled = std::make_shared<bool>(false);
    res.set_content_provider(
        body->size(), type,
        [body, drop, stallMs, stallAfter, end, stalled](size_t offset, size_t, httplib::DataSink& sink) {
            if (drop || offset >= end)
                return false;  // cut short: the connection closes
            size_t upTo = std::min(end, offset + 65536);
            if (stallMs > 0 && !*stalled) {
                if (offset >= stallAfter) {
                    *stalled = true;
                    pauseMs(stallMs);
                } else {
                    upTo = std::min(upTo, stallAfter);
                }
            }
            return sink.write(body->data() + offset, upTo - offset);
        });
}

void handle(const Site& site, const httplib::Request& req, httplib::Response& res) {
    const std::string scheme = req.ssl ? "https" : "http";
    if (req.path == "/__control/faults") {
        if (req.method == "POST" || req.method == "PUT")
            site.faults->set(req.body);
        else if (req.method == "DELETE")
            site.faults->set("");
        res.set_content(site.faults->describe(), "text/plain");
        return;
    }
    if (req.path == "/__control/log") {
        res.set_content(sampleReadFile(site.log->path()), "text/plain");
        return;
    }

    Fault fault;
    bool faulty = site.faults->take(req.method, req.path, scheme, fault);
    if (faulty && fault.delayMs > 0)
        pauseMs(fault.delayMs);

    int status = 200;
    auto body = std::make_shared<std::string>();
    std::string type = "text/plain";
    bool ranged = false;  // an answer whose Range the server applies
    if (faulty && fault.status) {
        status = fault.status;
        *body = fault.hasBody ? fault.body : ("status " + std::to_string(status) + "\n");
        if (!fault.location.empty())
            res.set_header("Location", fault.location);
    } else if (req.path == "/__gen/bytes") {
        // Deterministic bytes of a requested size, for progress tests.
        size_t size = std::min<size_t>(std::strtoull(req.get_param_value("size").c_str(), nullptr, 10), 256u << 20);
        body->resize(size);
        for (size_t i = 0; i < size; ++i)
            (*body)[i] = static_cast<char>('a' + i % 26);
        type = "application/octet-stream";
        ranged = true;
    } else if (ServiceCall call{req, scheme, site.root, site.state, *site.values}; dispatchService(call)) {
        status = call.status;
        *body = std::move(call.body);
        type = call.contentType;
        for (const auto& [name, value] : call.headers)
            res.set_header(name, value);
        if (faulty && fault.hasBody)
            *body = fault.body;
        // A service that answered a part has applied the range itself.
        ranged = status == 206;
    } else {
        std::string rel = req.path.empty() ? "" : req.path.substr(1);
        fs::path file = site.root / rel;
        std::error_code ec;
        if (!sampleSafePath(rel) || !fs::is_regular_file(file, ec)) {
            status = 404;
            *body = "not found\n";
        } else {
            *body = sampleReadFile(file);
            type = sampleContentType(file.string());
            ranged = true;
        }
        if (faulty && fault.hasBody)
            *body = fault.body;
    }
    if (ranged && status == 200) {
        status = sampleTakeRange(req, static_cast<long long>(body->size()));
        res.set_header("Accept-Ranges", "bytes");
        if (status == 416) {
            res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
            body->clear();
        }
    } else if (!ranged) {
        // Anything else goes out whole, with its own status.
        sampleTakeRange(req, 0, false);
    }
    site.log->write(req, scheme, status, faulty ? fault.text : "");
    res.status = status;
    sendBody(res, body, type, faulty ? &fault : nullptr);
}

void route(httplib::Server& server, const Site& site) {
    auto h = [&site](const httplib::Request& req, httplib::Response& res) { handle(site, req, res); };
    server.Get("/.*", h);
    server.Post("/.*", h);
    server.Put("/.*", h);
    server.Delete("/.*", h);
    server.set_keep_alive_max_count(20);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
}

// ---- The port that speaks both schemes -----------------------------------------------------

int listenLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Copies bytes both ways until both sides have closed.
void relay(int client, int backend) {
    bool clientOpen = true, backendOpen = true;
    char buf[65536];
    while ((clientOpen || backendOpen) && !g_stop) {
        pollfd p[2] = {{clientOpen ? client : -1, POLLIN, 0}, {backendOpen ? backend : -1, POLLIN, 0}};
        int r = ::poll(p, 2, 200);
        if (r < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int from = i == 0 ? client : backend, to = i == 0 ? backend : client;
            ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0) {
                // One side is done: pass the end on, and when the server side
                // ends, the whole exchange is over.
                ::shutdown(to, SHUT_WR);
                (i == 0 ? clientOpen : backendOpen) = false;
                if (i == 1)
                    clientOpen = false;
                continue;
            }
            ssize_t off = 0;
            while (off < n) {
                ssize_t w = ::send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                if (w <= 0) {
                    clientOpen = backendOpen = false;
                    break;
                }
                off += w;
            }
        }
    }
    ::close(client);
    ::close(backend);
}

void serveBothSchemes(int listenFd, int httpPort, int httpsPort) {
    while (!g_stop) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::thread([client, httpPort, httpsPort] {
            pollfd q{client, POLLIN, 0};
            unsigned char first = 0;
            if (::poll(&q, 1, 10000) <= 0 || ::recv(client, &first, 1, MSG_PEEK) != 1) {
                ::close(client);
                return;
            }
            // A TLS connection opens with a handshake record (0x16).
            int backend = connectLoopback(first == 0x16 ? httpsPort : httpPort);
            if (backend < 0) {
                ::close(client);
                return;
            }
            relay(client, backend);
        }).detach();
    }
}

void onSignal(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
    std::string stateDir, dataDir = KIVO_SAMPLE_DATA_DIR, cert, key, ca, fakeChild = KIVO_FAKE_CHILD_PATH;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 < argc)
                out = argv[++i];
        };
        if (a == "--state")
            value(stateDir);
        else if (a == "--data")
            value(dataDir);
        else if (a == "--cert")
            value(cert);
        else if (a == "--key")
            value(key);
        else if (a == "--ca")
            value(ca);
        else if (a == "--fake-child")
            value(fakeChild);
        else if (a == "--port") {
            std::string p;
            value(p);
            port = std::atoi(p.c_str());
        } else {
            std::cerr << "usage: kivo-sample-platform [--state DIR] [--data DIR] [--port N] "
                         "[--cert FILE --key FILE --ca FILE] [--fake-child FILE]\n";
            return 2;
        }
    }
    std::error_code ec;
    if (stateDir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-sample-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::cerr << "kivo-sample-platform: cannot make a state folder\n";
            return 1;
        }
        stateDir = tmpl;
    }
    fs::create_directories(stateDir, ec);
    stateDir = fs::absolute(stateDir).string();
    fs::remove(fs::path(stateDir) / "ready", ec);

    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);

    if (cert.empty() && !makeCertificates(stateDir, ca, cert, key))
        return 1;

    // Ports first: the site's files name them.
    int front = listenLoopback(port);
    if (front < 0) {
        std::cerr << "kivo-sample-platform: cannot listen on port " << port << "\n";
        return 1;
    }
    port = boundPort(front);
    httplib::Server http;
    httplib::SSLServer https(cert.c_str(), key.c_str());
    if (!https.is_valid()) {
        std::cerr << "kivo-sample-platform: bad certificate or key\n";
        return 1;
    }
    int httpPort = http.bind_to_any_port("127.0.0.1");
    int httpsPort = https.bind_to_any_port("127.0.0.1");
    if (httpPort <= 0 || httpsPort <= 0) {
        std::cerr << "kivo-sample-platform: cannot listen\n";
        return 1;
    }

    const std::string host = "127.0.0.1", hostPort = host + ":" + std::to_string(port);
    // clang-format off
    std::map<std::string, std::string> values = {
        {"HTTP_BASE", "http://" + hostPort}, {"HTTPS_BASE", "https://" + hostPort},
        {"HOST", host}, {"PORT", std::to_string(port)}, {"HOSTPORT", hostPort},
        {"HTTP_PORT", std::to_string(httpPort)}, {"HTTPS_PORT", std::to_string(httpsPort)},
    };
    // clang-format on
    const fs::path site = fs::path(stateDir) / "site";
    if (!buildSite(dataDir, site, values, fakeChild)) {
        std::cerr << "kivo-sample-platform: cannot prepare the site from " << dataDir << "\n";
        return 1;
    }

    const std::string control = (fs::path(stateDir) / "faults.txt").string();
    Faults faults(control);
    RequestLog log((fs::path(stateDir) / "requests.log").string());
    Site s{site, stateDir, &values, &faults, &log};
    route(http, s);
    route(https, s);

    std::thread t1([&] { http.listen_after_bind(); });
    std::thread t2([&] { https.listen_after_bind(); });
    std::thread t3([&] { serveBothSchemes(front, httpPort, httpsPort); });
    while (!g_stop && !(http.is_running() && https.is_running()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::string ready = "KIVO_SAMPLE_PLATFORM port=" + std::to_string(port) + " http_port=" + std::to_string(httpPort) +
                        " https_port=" + std::to_string(httpsPort) + " ca=" + ca + " log=" + log.path() +
                        " control=" + control + " state=" + stateDir;
    std::cout << ready << std::endl;
    kos::writeFileAtomic((fs::path(stateDir) / "ready").string(), ready + "\n");

    while (!g_stop)
        pauseMs(200);
    http.stop();
    https.stop();
    t1.join();
    t2.join();
    t3.join();
    ::close(front);
    return 0;
}
