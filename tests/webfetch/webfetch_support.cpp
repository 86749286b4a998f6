/*
 * Loads libwebfetch.so once a process and turns its callbacks into a record that a test can wait
 * on and read back. The start helper hands the library two callbacks, which may run on another
 * thread; they store what they are given in one Events object under its mutex and wake the
 * waiters. The finish helper blocks until a completion for its path is there, and download joins
 * the two. Since that record outlives a test case, SetUp empties it, and a case that fetches to
 * the same path twice must clear it in between.
 */
#include "webfetch_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace wftest {

namespace {

std::string currentCase() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

}  // namespace

const Library& lib(const char* timeScale) {
    // The scale asked for when the library loaded (empty: the default), and
    // by which case.
    static const std::string loadedScale = timeScale ? timeScale : "";
    static const std::string loadedBy = currentCase();
    static const Library l = [] {
        // Read by the library on its first timed wait, once a process.
        const std::string scale = loadedScale.empty() ? kivotest::stretchedTimeScale(0.01) : loadedScale;
        ::setenv("KIVO_TIME_SCALE", scale.c_str(), 1);
        const char* dist = std::getenv("KIVO_DIST_DIR");
        std::string file = std::string(dist && *dist ? dist : ".") + "/libwebfetch.so";
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a transfer.
        // The handle is never closed, so the entry points stay valid until the process ends.
        void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h)
            throw std::runtime_error("cannot load " + file + ": " + ::dlerror());
        Library out;
        out.downloadFile = reinterpret_cast<WebfetchDownloadFileFn>(::dlsym(h, "DownloadFile"));
        out.downloadFileEx = reinterpret_cast<WebfetchDownloadFileExFn>(::dlsym(h, "DownloadFileEx"));
        out.downloadHtml = reinterpret_cast<WebfetchDownloadHtmlFn>(::dlsym(h, "DownloadHtml"));
        out.stopDownload = reinterpret_cast<WebfetchStopDownloadFn>(::dlsym(h, "StopDownload"));
        if (!out.downloadFile || !out.downloadFileEx || !out.downloadHtml || !out.stopDownload)
            throw std::runtime_error("an entry point is missing from " + file);
        return out;
    }();
    // A case at a scale of its own would leave it to every later case of the
    // process, and a case after one would run at the wrong scale: such a
    // case runs in a process of its own (kivotest::ranInOwnProcess).
    const std::string asked = timeScale ? timeScale : "";
    // After lib("1") loads the library, a plain lib() in the same case asks for "" and passes
    // through loadedBy; that lets start() work there. The same plain call from another case
    // throws.
    const bool sameScale = asked == loadedScale || (asked.empty() && currentCase() == loadedBy);
    if (!sameScale)
        throw std::logic_error("libwebfetch was loaded at time scale \"" + loadedScale + "\" by " + loadedBy +
                               ", and " + currentCase() + " asks for \"" + asked +
                               "\" (empty: the default); run the case in a process of its own");
    return l;
}

Events& Events::get() {
    static Events* e = new Events;  // callbacks may come late, during exit
    return *e;
}

void Events::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completions.clear();
    m_progress.clear();
}

// The record is searched before the first wait, so a completion that came early is not missed. The
// oldest match is copied and stays recorded, so a second wait on the path gets it again; on a
// timeout out is untouched.
bool Events::waitCompletion(const std::string& path, Completion& out, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        for (const auto& c : m_completions)
            if (c.path == path) {
                out = c;
                return true;
            }
        return false;
    });
}

bool Events::waitProgress(const std::string& path, int64_t bytes, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        for (const auto& p : m_progress)
            if (p.path == path && p.done >= bytes)
                return true;
        return false;
    });
}

std::vector<Completion> Events::completions(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Completion> out;
    for (const auto& c : m_completions)
        if (c.path == path)
            out.push_back(c);
    return out;
}

std::vector<Progress> Events::progress(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Progress> out;
    for (const auto& p : m_progress)
        if (p.path == path)
            out.push_back(p);
    return out;
}

void Events::addCompletion(Completion c) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both kinds of callback draw from this one counter, and clear() does not reset it, so a
        // progress report and a completion can be compared by order.
        c.order = ++m_calls;
        m_completions.push_back(std::move(c));
    }
    m_changed.notify_all();
}

void Events::addProgress(Progress p) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        p.order = ++m_calls;
        m_progress.push_back(std::move(p));
    }
    m_changed.notify_all();
}

void onProgress(const char* path, int64_t total, int64_t done) {
    // A null path becomes "<null>", so a wait on the empty path does not match it.
    Events::get().addProgress({path ? path : "<null>", total, done});
}

void onCompletion(const char* path, bool ok, int code, const char* url) {
    Events::get().addCompletion({path ? path : "<null>", ok, code, url ? url : "<null>", std::this_thread::get_id()});
}

// An xorshift generator: the same seed gives the same bytes on each run, and a shorter length
// gives a prefix of a longer one. The added constant keeps seed 0 from starting at state zero,
// which xorshift never leaves.
std::string noise(size_t length, uint32_t seed) {
    std::string out(length, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// Gives -1 when stat fails, so an empty file, at 0, still counts as existing.
int64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool exists(const std::string& path) { return sizeOf(path) >= 0; }

void WebfetchTest::SetUp() {
    std::filesystem::create_directories(sandbox.path("downloads/7"));
    Events::get().clear();
}

int WebfetchTest::start(const std::string& url, const std::string& path, int id, int reserved) {
    return lib().downloadFile(id, url.c_str(), path.c_str(), reserved, onProgress, onCompletion);
}

Completion WebfetchTest::finish(const std::string& path) {
    Completion c;
    if (!Events::get().waitCompletion(path, c))
        ADD_FAILURE() << "no completion for " << path;
    return c;
}

Completion WebfetchTest::download(const std::string& url, const std::string& path, int id, int reserved) {
    int handle = start(url, path, id, reserved);
    EXPECT_NE(handle, 0);
    EXPECT_NE(handle, -1);
    // A start refused with 0 is not waited for, since finish would only run into its timeout.
    return handle ? finish(path) : Completion();
}

}  // namespace wftest
