// The URL-cache fetches of small files.
#include "urlcache.h"

#include "applog.h"
#include "oslayer/files.h"
#include "oslayer/http.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "textutil.h"

namespace {

// A client file list is a few lines; anything larger is not one.
constexpr int64_t kMaxCacheFile = 64 * 1024;
// The first line is read into 260 bytes.
constexpr size_t kMaxLine = 259;
constexpr size_t kMaxBase = 100;

// Fetches url into a new cache file; its bytes in body. Cache entries are
// never reused, so the file is removed once read.
bool fetchThroughCache(const std::string& url, std::string* body, const kos::Event* cancel = nullptr) {
    kos::HttpRequest request;
    request.url = url;
    request.cancel = cancel;
    request.maxBytes = kMaxCacheFile;
    std::string file;
    kos::HttpResult result = kos::httpFetchToNewFile(request, kos::wideToUtf8(GetSpecialPath(2)), file);
    if (!result.refusedRedirect.empty())
        KIVO_LOGEX(L"[URLCache]Not fetched: %s", result.message);
    if (!result.ok)
        return false;
    bool read = !body || kos::readWholeFile(file, *body, kMaxCacheFile);
    kos::removeFile(file);
    return read;
}

bool endsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool DownloadToCacheA(const std::string& url) { return fetchThroughCache(url, nullptr); }

std::string FetchClientFileEntry(std::wstring base, std::wstring index, const kos::Event* cancel) {
    const std::wstring address = base + L"kivonet/" + index + L"_clientfile.ini";
    std::string body;
    if (!fetchThroughCache(kos::wideToUtf8(address), &body, cancel))
        return {};

    // The first line, without the CR of a CR LF line end.
    std::string line = body.substr(0, body.find('\n'));
    if (line.size() > kMaxLine)
        line.resize(kMaxLine);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();

    // A line that is not UTF-8 text names no file the server has.
    if (!kos::isValidUtf8(line))
        return {};
    const std::wstring entry = Utf8ToWString(line.data(), static_cast<int>(line.size()));
    if (entry.empty() || entry.compare(0, 8, L"Zivoruv_") != 0 || !endsWith(entry, L"zip") || base.size() > kMaxBase)
        return {};
    return kos::wideToUtf8(base + entry);
}
