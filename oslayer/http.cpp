/*
 * Runs one libcurl easy transfer per call on the caller's thread and turns its outcome into an
 * HttpResult. The public fetch functions differ only in where the body goes: all of them end in
 * perform, which wires a Transfer record on its stack into the curl callbacks and reads it back
 * once curlRun returns. File downloads pass through fetchBeside, which gives perform the
 * descriptor of a temporary file and lets a callback supply the final name after success. Failures
 * are reported in the result.
 */
#include "oslayer/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "oslayer/curlpolicy.h"
#include "oslayer/event.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"

namespace kos {

namespace {

// State that perform shares with the two callbacks. It owns nothing: the request, descriptor and
// string belong to the callers and must outlive the transfer. A descriptor of 0 or more takes
// precedence over body.
struct Transfer {
    const HttpRequest* req = nullptr;
    int fd = -1;
    std::string* body = nullptr;
    int64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    int writeError = 0;  // errno of the failed write
    bool cancelled = false;
    // Start at -1, which no real count equals, so the first progress call is passed on even at 0
    // of 0 bytes.
    curl_off_t lastNow = -1, lastTotal = -1;
};

// Curl takes any return value other than n as a write error and ends the transfer, so the flags
// set here tell errorOf and perform what really happened.
size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Checked before storing, so a chunk that would cross the limit is dropped whole: with
    // maxBytes 1000, 900 received and 200 arriving, the transfer stops with 900 stored. A body of
    // exactly maxBytes passes.
    if (t->req->maxBytes >= 0 && t->received + static_cast<int64_t>(n) > t->req->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    if (t->fd >= 0) {
        size_t done = 0;
        // write may take only part of a chunk: if 10000 of 16384 bytes go out, the next round
        // offers the remaining 6384 from offset 10000.
        while (done < n) {
            ssize_t w = ::write(t->fd, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                t->writeFailed = true;
                // A write that returns 0 sets no errno, so EIO stands in for it.
                t->writeError = w < 0 ? errno : EIO;
                return 0;
            }
            done += static_cast<size_t>(w);
        }
    } else if (t->body) {
        t->body->append(data, n);
    }
    t->received += static_cast<int64_t>(n);
    return n;
}

// Curl calls this often, also while nothing moves; the request's callback hears only of changed
// counts. A nonzero return makes curl abort the transfer.
int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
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

// A used-up disk quota counts as a full disk.
bool isNoSpace(int error) { return error == ENOSPC || error == EDQUOT; }

// How the run ended is judged first; curl's code matters only for a run that finished by itself. A
// write failure is ambiguous, since onData refuses data both over the limit and on a file error,
// so tooLarge decides.
HttpError errorOf(const CurlRunResult& run, const Transfer& t) {
    switch (run.end) {
    case CurlRunResult::End::Stopped: return HttpError::Cancelled;
    case CurlRunResult::End::Stalled: return HttpError::Timeout;
    case CurlRunResult::End::Finished: break;
    }
    switch (curlFailureOf(run.code)) {
    case CurlFailure::None: return HttpError::None;
    case CurlFailure::BadUrl:
    case CurlFailure::Scheme: return HttpError::BadUrl;
    case CurlFailure::Resolve: return HttpError::Resolve;
    case CurlFailure::Connect: return HttpError::Connect;
    case CurlFailure::Timeout: return HttpError::Timeout;
    case CurlFailure::Tls: return HttpError::Tls;
    case CurlFailure::Aborted: return HttpError::Cancelled;
    case CurlFailure::Write: return t.tooLarge ? HttpError::TooLarge : HttpError::File;
    case CurlFailure::Broken:
    case CurlFailure::OutOfMemory:
    case CurlFailure::Other: return HttpError::Transfer;
    }
    return HttpError::Transfer;
}

HttpResult perform(const HttpRequest& req, int fd, std::string* body) {
    curlInit();
    HttpResult res;
    CURL* curl = curl_easy_init();
    if (!curl) {
        res.error = HttpError::Transfer;
        res.message = "cannot start a transfer";
        return res;
    }
    Transfer t;
    t.req = &req;
    t.fd = fd;
    t.body = body;
    // Curl keeps a pointer to this buffer, so it must stay in place until the handle is cleaned
    // up.
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    CurlPolicy policy;
    policy.verifyTls = req.verifyTls;
    policy.maxRedirects = req.maxRedirects;
    policy.connectTimeoutMs = req.connectTimeoutMs;
    policy.userAgent = "KivoLobby";
    applyCurlPolicy(curl, req.url, policy);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    std::string method = req.method;
    if (method.empty())
        method = req.body.empty() ? "GET" : "POST";
    // POSTFIELDS is not copied by curl: req.body must stay unchanged until the run ends. The
    // explicit size lets the body hold zero bytes and makes an empty POST send a length of 0.
    if (method == "POST" || method == "PUT" || !req.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    // Replaces only the method word of the request. A PUT is thus set up as a POST with its fields
    // and then renamed.
    if (method != "GET" && method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_slist* headers = nullptr;
    for (const auto& h : req.headers)
        headers = curl_slist_append(headers, h.c_str());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CurlRunControl control;
    control.stallMs = req.stallTimeoutMs;
    if (req.cancel) {
        control.wakeFd = req.cancel->fd();
        control.stopRequested = [&req] { return req.cancel->isSet(); };
    }
    const CurlRunResult run = curlRun(curl, control);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    res.status = static_cast<int>(status);
    // This string and the content type below belong to the handle, so both are copied before the
    // cleanup.
    char* eff = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
        res.effectiveUrl = eff;
    char* ct = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct)
        res.contentType = ct;
    res.bytes = t.received;
    res.error = errorOf(run, t);
    // writeError stays 0 unless a write to the descriptor failed, and 0 is not a no-space error.
    res.noSpace = res.error == HttpError::File && isNoSpace(t.writeError);
    if (run.end == CurlRunResult::End::Finished)
        res.refusedRedirect = refusedRedirect(curl, run.code);
    // Curl counts a 404 as a completed transfer, so the status is checked here, and only when
    // nothing else went wrong.
    if (res.error == HttpError::None && (status < 200 || status > 299)) {
        res.error = HttpError::HttpStatus;
        res.message = "HTTP status " + std::to_string(status);
    } else if (!res.refusedRedirect.empty()) {
        res.message = refusedRedirectText(req.url, res.refusedRedirect);
    } else if (res.error != HttpError::None) {
        res.message = run.end == CurlRunResult::End::Stalled   ? "no data received within the stall time-out"
                      : run.end == CurlRunResult::End::Stopped ? "cancelled"
                                                               : (errbuf[0] ? errbuf : curl_easy_strerror(run.code));
    }
    res.ok = res.error == HttpError::None;
    // Curl does not copy the header list, so it is freed only after the run.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return res;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The body into a new temporary file of the whole-file writer's kind beside
// target, so that a kill leaves what the start-up tidy removes; handed to
// keep (which gives it its final name) only when the transfer succeeded,
// else removed.
HttpResult fetchBeside(const HttpRequest& request, const std::string& target,
                       const std::function<bool(const std::string& tmp)>& keep) {
    HttpResult res;
    std::string tmp;
    const int fd = createTempFileFor(target, kFileMode, tmp);
    if (fd < 0) {
        res.error = HttpError::File;
        res.noSpace = isNoSpace(errno);
        res.message = "cannot create a file in " + folderOf(target);
        return res;
    }
    res = perform(request, fd, nullptr);
    // Flushed before keep renames it, so the final name is not given to contents still waiting to
    // reach the disk. A failed transfer skips the flush.
    bool ok = res.ok && ::fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is closed whatever came before.
    ok = ::close(fd) == 0 && ok;
    if (res.ok && !ok) {
        res.noSpace = isNoSpace(errno);  // of the flush or the close that failed
        res.ok = false;
        res.error = HttpError::File;
        res.message = "cannot write " + target;
    }
    if (res.ok && !keep(tmp)) {
        res.ok = false;
        res.error = HttpError::File;
        res.message = "cannot name the file " + target;
    }
    if (!res.ok)
        ::unlink(tmp.c_str());
    return res;
}

// Renames tmp to a new name "fetch-" + six letters or digits in dir, never
// over a file that is there.
bool renameToNewName(const std::string& tmp, const std::string& dir, std::string& path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir + "/fetch-";
        for (int i = 0; i < 6; ++i)
            name += kLetters[rd() % (sizeof kLetters - 1)];
        bool renamed = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0;
        // A file system without that rename: a second name, then the first goes.
        if (!renamed && errno == EINVAL && ::link(tmp.c_str(), name.c_str()) == 0) {
            ::unlink(tmp.c_str());
            renamed = true;
        }
        if (renamed) {
            path = name;
            return true;
        }
        // errno comes from the rename, or from link when that was tried. Only a taken name is
        // worth another draw; any other error would repeat.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

}  // namespace

HttpResult httpFetch(const HttpRequest& request) {
    std::string body;
    HttpResult res = perform(request, -1, &body);
    // Moved in on failure too, so the caller can read an error reply's text or the part that
    // arrived.
    res.body = std::move(body);
    return res;
}

HttpResult httpFetchToFile(const HttpRequest& request, std::string_view path) {
    const std::string target = nativePath(path);
    // rename replaces an existing target in one step, so readers see the old file or the complete
    // new one.
    return fetchBeside(request, target,
                       [&target](const std::string& tmp) { return ::rename(tmp.c_str(), target.c_str()) == 0; });
}

HttpResult httpFetchToNewFile(const HttpRequest& request, std::string_view folder, std::string& path) {
    std::string dir = nativePath(folder);
    // Strips trailing slashes but keeps a lone "/": "/tmp/x//" becomes "/tmp/x".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (!makeDirectories(dir)) {
        HttpResult res;
        res.error = HttpError::File;
        res.message = "cannot create " + dir;
        return res;
    }
    std::string named;
    // No file called "fetch" is made under this path; it only places the temporary file in dir,
    // where the rename stays within one folder.
    HttpResult res =
        fetchBeside(request, dir + "/fetch", [&](const std::string& tmp) { return renameToNewName(tmp, dir, named); });
    if (res.ok)
        path = named;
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
    // Reached only by a value outside the enumerators.
    return "?";
}

std::string refusedRedirectText(const std::string& from, const std::string& to) {
    const bool https = from.size() >= 8 && equalsNoCase(std::string_view(from).substr(0, 8), "https://");
    return from + " was redirected to " + to + ", which is refused: " +
           (https ? "what starts on https goes on over https only" : "only http and https addresses are fetched");
}

// A variable set to an empty text counts as unset, so an empty CURL_CA_BUNDLE still falls back to
// SSL_CERT_FILE. The environment is read anew on each call.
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
