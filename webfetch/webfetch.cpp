// The exported functions and the table of running transfers.
#include "webfetch/webfetch.h"
#include "oslayer/thread.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/clock.h"
#include "oslayer/curlpolicy.h"
#include "oslayer/paths.h"
#include "webfetch/download.h"
#include "webfetch/exchange.h"
#include "webfetch/partfile.h"

namespace webfetch {
namespace {

using Clock = std::chrono::steady_clock;

// A completion never arrives sooner than this after DownloadFile returned, so
// that the caller has filed the handle by then.
constexpr auto kFilingGrace = std::chrono::milliseconds(100);
// The completion of a stopped transfer waits this long (ms, through the time
// seam): a caller that forgets a transfer shortly after stopping it is not
// handed a failure to act on in between.
constexpr int64_t kStoppedReportDelayMs = 1000;
// How long StopDownload, or a new start for the same path, waits for a
// transfer to let go of its files.
constexpr auto kReleaseWait = std::chrono::seconds(10);

enum class Phase {
    Running,     // may touch its files
    Pending,     // files let go; its completion is not delivered yet
    Delivering,  // inside the completion callback
};

struct Job {
    int id = 0;
    int handle = 0;
    std::string url;  // the caller's texts, given back in the callbacks
    std::string path;
    std::string fsPath;
    WebfetchProgressCallback progress = nullptr;
    WebfetchCompletionCallback completion = nullptr;
    bool detailed = false;  // the completion's code tells the cause too
    StopSignal stop;

    // Guarded by the registry's mutex.
    Phase phase = Phase::Running;
    bool returned = false;  // DownloadFile has handed out the handle
    Clock::time_point returnedAt;
    bool stopped = false;  // StopDownload asked for it
    bool deliverNow = false;
    std::thread::id thread;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<std::shared_ptr<Job>> jobs;
    int lastHandle = 0;
    bool closing = false;
};

// Never destroyed: detached transfer threads may outlive static destruction.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

int nextHandle(Registry& reg) {
    for (;;) {
        reg.lastHandle = reg.lastHandle >= INT_MAX - 1 ? 1 : reg.lastHandle + 1;
        bool used = false;
        for (auto& j : reg.jobs)
            used = used || j->handle == reg.lastHandle;
        if (!used)
            return reg.lastHandle;
    }
}

// Waits until no other transfer holds fsPath. False when one is running and
// was not stopped (or does not let go in time): two writers never share a part.
bool waitForPath(Registry& reg, std::unique_lock<std::mutex>& lock, const std::string& fsPath) {
    const auto deadline = Clock::now() + kReleaseWait;
    for (;;) {
        std::shared_ptr<Job> old;
        for (auto& j : reg.jobs)
            if (j->fsPath == fsPath && !(j->phase == Phase::Delivering && j->thread == std::this_thread::get_id())) {
                old = j;
                break;
            }
        if (!old)
            return true;
        if (old->phase == Phase::Running && !old->stopped)
            return false;
        // A pending completion of this path is delivered before the new
        // transfer's handle exists, so it cannot be taken for the new one's.
        if (old->phase == Phase::Pending && !old->deliverNow) {
            old->deliverNow = true;
            reg.changed.notify_all();
        }
        if (reg.changed.wait_until(lock, deadline) == std::cv_status::timeout)
            return false;
    }
}

DownloadOutcome check(const Job& job) {
    if (job.url.empty())
        return {false, WEBFETCH_ERROR_URL_EMPTY};
    if (!isHttpUrl(job.url))
        return {false, WEBFETCH_ERROR_URL_PARSE};
    if (job.fsPath.empty() || job.fsPath.back() == '/')  // no file name
        return {false, WEBFETCH_ERROR_SAVE_PATH_EMPTY};
    // The part goes beside the file: its folder has to be there.
    size_t slash = job.fsPath.rfind('/');
    std::string folder = slash == std::string::npos ? "." : job.fsPath.substr(0, slash + 1);
    if (isFolder(job.fsPath) || !isFolder(folder))
        return {false, WEBFETCH_ERROR_TEMP_FILE};
    return {true, 0};
}

void runJob(std::shared_ptr<Job> job) {
    kos::useAltSignalStack();
    Registry& reg = registry();
    {
        std::unique_lock<std::mutex> lock(reg.mutex);
        job->thread = std::this_thread::get_id();
        reg.changed.wait(lock, [&] { return job->returned; });
    }

    DownloadOutcome out = check(*job);
    if (out.ok) {
        ProgressSink sink = [&job](int64_t total, int64_t done) {
            if (job->progress && !job->stop.requested())
                job->progress(job->path.c_str(), total, done);
        };
        out = runDownload(job->url, job->fsPath, job->stop, sink);
    }

    std::unique_lock<std::mutex> lock(reg.mutex);
    job->phase = Phase::Pending;
    reg.changed.notify_all();
    Clock::time_point due = job->returnedAt + kFilingGrace;
    if (job->stopped)
        due = std::max(due, Clock::now() + kos::scaled(kStoppedReportDelayMs));
    reg.changed.wait_until(lock, due, [&] { return job->deliverNow || reg.closing; });
    if (!reg.closing && job->completion) {
        job->phase = Phase::Delivering;
        lock.unlock();
        const int code = out.ok ? 0 : job->detailed ? out.code | out.cause << 8 : out.code;
        job->completion(job->path.c_str(), out.ok, code, job->url.c_str());
        lock.lock();
    }
    reg.jobs.remove(job);
    reg.changed.notify_all();
}

// Unloading (or process exit: the library is never unmapped) ends every
// transfer and delivers nothing more into a caller that is going away.
__attribute__((destructor)) void onUnload() {
    libraryClosing().store(true);
    Registry& reg = registry();
    std::unique_lock<std::mutex> lock(reg.mutex);
    reg.closing = true;
    for (auto& j : reg.jobs)
        j->stop.request();
    reg.changed.notify_all();
    reg.changed.wait_for(lock, std::chrono::seconds(1), [&] {
        for (auto& j : reg.jobs)
            if (j->phase == Phase::Running)
                return false;
        return true;
    });
}

}  // namespace
}  // namespace webfetch

using namespace webfetch;

extern "C" WEBFETCH_API int DownloadFile(int id, const char* url, const char* localPath, int reserved,
                                         WebfetchProgressCallback progress, WebfetchCompletionCallback completion) {
    try {
        kos::curlInit();
        auto job = std::make_shared<Job>();
        job->id = id;
        job->url = url ? url : "";
        job->path = localPath ? localPath : "";
        job->fsPath = kos::nativePath(job->path);
        job->progress = progress;
        job->completion = completion;
        job->detailed = (reserved & WEBFETCH_DETAILED_ERRORS) != 0;

        Registry& reg = registry();
        std::unique_lock<std::mutex> lock(reg.mutex);
        if (reg.closing)
            return 0;
        if (!job->fsPath.empty() && !waitForPath(reg, lock, job->fsPath))
            return 0;
        job->handle = nextHandle(reg);
        reg.jobs.push_back(job);
        try {
            std::thread(runJob, job).detach();
        } catch (...) {
            reg.jobs.remove(job);
            return 0;
        }
        job->returned = true;
        job->returnedAt = Clock::now();
        reg.changed.notify_all();
        return job->handle;
    } catch (...) {
        return 0;
    }
}

extern "C" WEBFETCH_API int DownloadFileEx(int, int, int) { return -1; }

extern "C" WEBFETCH_API int DownloadHtml(const char* url, const char* localPath, int /*reserved*/) {
    try {
        if (!url || !*url || !localPath || !*localPath || !isHttpUrl(url))
            return -1;
        return savePage(url, kos::nativePath(localPath)) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

extern "C" WEBFETCH_API void StopDownload(int id) {
    try {
        Registry& reg = registry();
        std::unique_lock<std::mutex> lock(reg.mutex);
        std::vector<std::shared_ptr<Job>> hit;
        for (auto& j : reg.jobs)
            if (j->id == id && j->phase == Phase::Running) {
                j->stopped = true;
                j->stop.request();
                hit.push_back(j);
            }
        reg.changed.notify_all();
        reg.changed.wait_for(lock, kReleaseWait, [&] {
            for (auto& j : hit)
                if (j->phase == Phase::Running && j->thread != std::this_thread::get_id())
                    return false;
            return true;
        });
    } catch (...) {
    }
}
