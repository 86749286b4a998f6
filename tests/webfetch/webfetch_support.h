#pragma once
// The real libwebfetch.so from the program folder, and a record of what its
// callbacks reported.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpfixture.h"
#include "sandbox.h"
#include "webfetch/webfetch.h"

namespace wftest {

struct Library {
    WebfetchDownloadFileFn downloadFile = nullptr;
    WebfetchDownloadFileExFn downloadFileEx = nullptr;
    WebfetchDownloadHtmlFn downloadHtml = nullptr;
    WebfetchStopDownloadFn stopDownload = nullptr;
};

// Loads the library once per process. Its waits run at timeScale of their
// product length; by default 1/100 (the stall limit of 60 s becomes 600 ms),
// stretched as far as the sanitizers and the machine's load slow this run
// (kivotest::timeLimitStretch): a server that answers at once must not seem
// stalled to a loaded run. The library reads its scale once: a case that asks
// for a scale of its own must be the process's only case (its later calls
// may leave the scale out), and a call that asks for another scale than the
// loaded one throws.
const Library& lib(const char* timeScale = nullptr);

struct Completion {
    std::string path;
    bool ok = false;
    int code = -1;
    std::string url;
    std::thread::id thread;
    uint64_t order = 0;  // of all the callbacks, from 1
};

struct Progress {
    std::string path;
    int64_t total = 0;
    int64_t done = 0;
    uint64_t order = 0;  // of all the callbacks, from 1
};

// Everything the callbacks below received, in order.
class Events {
public:
    static Events& get();

    void clear();
    // The first completion for path, waiting up to timeout for it.
    bool waitCompletion(const std::string& path, Completion& out,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until a progress report for path has done >= bytes.
    bool waitProgress(const std::string& path, int64_t bytes,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<Completion> completions(const std::string& path) const;
    std::vector<Progress> progress(const std::string& path) const;

    void addCompletion(Completion c);
    void addProgress(Progress p);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Completion> m_completions;
    std::vector<Progress> m_progress;
    uint64_t m_calls = 0;
};

// The callbacks handed to DownloadFile.
void onProgress(const char* path, int64_t total, int64_t done);
void onCompletion(const char* path, bool ok, int code, const char* url);

// Pseudo-random bytes, a different run for every seed.
std::string noise(size_t length, uint32_t seed);

// Size of a file, -1 when there is none.
int64_t sizeOf(const std::string& path);
bool exists(const std::string& path);

// A sandbox, a local server, and a package path "downloads/7/game.zip".
class WebfetchTest : public kivotest::SandboxTest {
protected:
    void SetUp() override;
    // DownloadFile with the recording callbacks; reserved as DownloadFile
    // takes it (WEBFETCH_DETAILED_ERRORS for completions that tell a cause).
    int start(const std::string& url, const std::string& path, int id = 7, int reserved = 0);
    // The completion for path; fails the test when none comes.
    Completion finish(const std::string& path);
    // start + finish, expecting a handle.
    Completion download(const std::string& url, const std::string& path, int id = 7, int reserved = 0);

    kivotest::ScriptedHttpServer server;
    const std::string target = sandbox.path("downloads/7/game.zip");
};

}  // namespace wftest
