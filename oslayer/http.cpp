#include "oslayer/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "oslayer/event.h"
#include "oslayer/paths.h"

namespace kos {

namespace {

using Clock = std::chrono::steady_clock;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const HttpRequest* req = nullptr;
    CURL* curl = nullptr;
    int fd = -1;
    std::string* body = nullptr;
    int64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    bool cancelled = false;
    bool stalled = false;
    Clock::time_point lastData = Clock::now();
    curl_off_t lastNow = -1, lastTotal = -1;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->req->maxBytes >= 0 && t->received + static_cast<int64_t>(n) > t->req->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    if (t->fd >= 0) {
        size_t done = 0;
        while (done < n) {
            ssize_t w = ::write(t->fd, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                t->writeFailed = true;
                return 0;
            }
            done += static_cast<size_t>(w);
        }
    } else if (t->body) {
        t->body->append(data, n);
    }
    t->received += static_cast<int64_t>(n);
    t->lastData = Clock::now();
    return n;
}

bool connecting(Transfer* t) {
    curl_off_t connect = 0, app = 0;
    curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(t->curl, CURLINFO_APPCONNECT_TIME_T, &app);
    char* scheme = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_SCHEME, &scheme);
    bool tls = scheme && (scheme[0] == 'h' || scheme[0] == 'H') && (scheme[4] == 's' || scheme[4] == 'S');
    return connect == 0 || (tls && app == 0);
}

// Whether no byte has come for the stall time-out; the clock runs once
// connected (connecting has its own time-out).
bool stalled(Transfer* t) {
    auto now = Clock::now();
    if (connecting(t))
        t->lastData = now;
    if (t->req->stallTimeoutMs > 0 && now - t->lastData > std::chrono::milliseconds(t->req->stallTimeoutMs)) {
        t->stalled = true;
        return true;
    }
    return false;
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->req->cancel && t->req->cancel->isSet()) {
        t->cancelled = true;
        return 1;
    }
    if (stalled(t))
        return 1;
    if (t->req->progress && (dlnow != t->lastNow || dltotal != t->lastTotal)) {
        t->lastNow = dlnow;
        t->lastTotal = dltotal;
        if (!t->req->progress(static_cast<int64_t>(dlnow), static_cast<int64_t>(dltotal))) {
            t->cancelled = true;
            return 1;
        }
    }
    return 0;
}

std::string noProxyList() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            list = std::string(v) + "," + list;
            break;
        }
    }
    return list;
}

HttpError errorOf(CURLcode code, const Transfer& t) {
    switch (code) {
    case CURLE_OK: return HttpError::None;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return HttpError::BadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::Resolve;
    case CURLE_COULDNT_CONNECT: return HttpError::Connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return HttpError::Tls;
    case CURLE_ABORTED_BY_CALLBACK:
        if (t.stalled)
            return HttpError::Timeout;
        return HttpError::Cancelled;
    case CURLE_WRITE_ERROR:
        if (t.tooLarge)
            return HttpError::TooLarge;
        return HttpError::File;
    default: return HttpError::Transfer;
    }
}

// The transfer, waiting on its sockets and on the cancel event together;
// between them it sleeps until the stall time-out would strike, so a quiet
// transfer costs nothing and a cancel ends it at once.
CURLcode run(CURL* curl, const HttpRequest& req, Transfer& t) {
    CURLM* multi = curl_multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    const int cancelFd = req.cancel ? req.cancel->fd() : -1;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
        if (!running) {
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left))
                if (m->msg == CURLMSG_DONE)
                    code = m->data.result;
            break;
        }
        if (req.cancel && req.cancel->isSet()) {
            t.cancelled = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (stalled(&t)) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // curl's own timers (connecting) shorten the wait further.
        int waitMs = 1000;
        if (req.stallTimeoutMs > 0) {
            const auto due = t.lastData + std::chrono::milliseconds(req.stallTimeoutMs) - Clock::now();
            waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due).count()) + 1;
            waitMs = std::max(1, std::min(waitMs, req.stallTimeoutMs + 1));
        }
        // Without a descriptor the event is looked at between short waits.
        if (req.cancel && cancelFd < 0)
            waitMs = std::min(waitMs, 50);
        curl_waitfd extra{cancelFd, CURL_WAIT_POLLIN, 0};
        if (curl_multi_poll(multi, &extra, cancelFd >= 0 ? 1 : 0, waitMs, nullptr) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return code;
}

HttpResult perform(const HttpRequest& req, int fd, std::string* body) {
    globalInit();
    HttpResult res;
    CURL* curl = curl_easy_init();
    if (!curl) {
        res.error = HttpError::Transfer;
        res.message = "cannot start a transfer";
        return res;
    }
    Transfer t;
    t.req = &req;
    t.curl = curl;
    t.fd = fd;
    t.body = body;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(req.maxRedirects));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "KivoLobby");
    std::string noProxy = noProxyList();
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    if (req.verifyTls) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        const TlsTrust trust = tlsTrustFromEnvironment();
        if (!trust.caFile.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, trust.caFile.c_str());
        if (!trust.caDir.empty())
            curl_easy_setopt(curl, CURLOPT_CAPATH, trust.caDir.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    std::string method = req.method;
    if (method.empty())
        method = req.body.empty() ? "GET" : "POST";
    if (method == "POST" || method == "PUT" || !req.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    if (method != "GET" && method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_slist* headers = nullptr;
    for (const auto& h : req.headers)
        headers = curl_slist_append(headers, h.c_str());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode code = run(curl, req, t);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    res.status = static_cast<int>(status);
    char* eff = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
        res.effectiveUrl = eff;
    char* ct = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct)
        res.contentType = ct;
    res.bytes = t.received;
    res.error = errorOf(code, t);
    if (res.error == HttpError::None && (status < 200 || status > 299)) {
        res.error = HttpError::HttpStatus;
        res.message = "HTTP status " + std::to_string(status);
    } else if (res.error != HttpError::None) {
        res.message = t.stalled ? "no data received within the stall time-out"
                                : (errbuf[0] ? errbuf : curl_easy_strerror(code));
    }
    res.ok = res.error == HttpError::None;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return res;
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

bool makeFolders(const std::string& dir) {
    if (dir.empty())
        return true;
    std::string partial;
    size_t i = 0;
    while (i <= dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos)
            j = dir.size();
        partial = dir.substr(0, j);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        i = j + 1;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the body into the open temporary file; keeps it under `finalPath`
// only when the transfer succeeded, else removes it.
HttpResult fetchInto(const HttpRequest& request, int fd, const std::string& tmp, const std::string& finalPath,
                     bool replace) {
    HttpResult res = perform(request, fd, nullptr);
    bool ok = res.ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (res.ok && !ok) {
        res.ok = false;
        res.error = HttpError::File;
        res.message = "cannot write " + finalPath;
    }
    if (res.ok && replace && ::rename(tmp.c_str(), finalPath.c_str()) != 0) {
        res.ok = false;
        res.error = HttpError::File;
        res.message = "cannot rename to " + finalPath;
    }
    if (!res.ok)
        ::unlink(tmp.c_str());
    return res;
}

}  // namespace

HttpResult httpFetch(const HttpRequest& request) {
    std::string body;
    HttpResult res = perform(request, -1, &body);
    res.body = std::move(body);
    return res;
}

HttpResult httpFetchToFile(const HttpRequest& request, std::string_view path) {
    std::string target = nativePath(path);
    std::string tmp = target + ".partXXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        HttpResult res;
        res.error = HttpError::File;
        res.message = "cannot create a file in " + folderOf(target);
        return res;
    }
    ::fchmod(fd, 0644);
    return fetchInto(request, fd, tmp, target, true);
}

HttpResult httpFetchToNewFile(const HttpRequest& request, std::string_view folder, std::string& path) {
    std::string dir = nativePath(folder);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    HttpResult res;
    if (!makeFolders(dir)) {
        res.error = HttpError::File;
        res.message = "cannot create " + dir;
        return res;
    }
    std::string name = dir + "/fetch-XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        res.error = HttpError::File;
        res.message = "cannot create a file in " + dir;
        return res;
    }
    ::fchmod(fd, 0644);
    res = fetchInto(request, fd, name, name, false);
    if (res.ok)
        path = name;
    return res;
}

const char* httpErrorName(HttpError e) {
    switch (e) {
    case HttpError::None: return "none";
    case HttpError::BadUrl: return "bad url";
    case HttpError::Resolve: return "host not found";
    case HttpError::Connect: return "cannot connect";
    case HttpError::Tls: return "tls";
    case HttpError::Timeout: return "time-out";
    case HttpError::HttpStatus: return "http status";
    case HttpError::Transfer: return "transfer";
    case HttpError::TooLarge: return "too large";
    case HttpError::Cancelled: return "cancelled";
    case HttpError::File: return "file";
    }
    return "?";
}

TlsTrust tlsTrustFromEnvironment() {
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    TlsTrust trust;
    trust.caFile = variable("CURL_CA_BUNDLE");
    if (trust.caFile.empty())
        trust.caFile = variable("SSL_CERT_FILE");
    trust.caDir = variable("SSL_CERT_DIR");
    return trust;
}

}  // namespace kos
