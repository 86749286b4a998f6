// The binding to the download library: loading, the task table, and the
// library's callbacks.
#include "downloadmanager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "gameobject.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/format.h"
#include "oslayer/paths.h"
#include "oslayer/seams.h"

namespace {

// How long a stopped transfer may still report before it is forgotten.
constexpr int64_t kStopSettleMs = 500;
// How long a start waits for the completion handling of a transfer of the
// same path (the one whose failure started this pass) to end.
constexpr int64_t kCompletingWaitMs = 10000;

const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

CDownloadManager& CDownloadManager::Instance() {
    // Never destroyed: game objects are destroyed at exit too, and each of
    // them stops its transfer through the manager.
    static auto* manager = new kos::seams::Singleton<CDownloadManager>;
    return manager->get([] { return new CDownloadManager; });
}

CDownloadManager::CDownloadManager() {
    m_calls.reserve(32);  // progress reports do not allocate
    LoadDownloadLibrary();
}

CDownloadManager::~CDownloadManager() {
    FreeDownloadLibrary();
    std::lock_guard<std::mutex> hold(m_lock);
    m_tasks.clear();
}

bool CDownloadManager::LoadDownloadLibrary() {
    const std::string file = kos::resolveCase(kos::programDir() + kos::libraryFileName("webfetch.dll"));
    if (!kos::isRegularFile(file)) {
        std::string line;
        kos::formatStrict(line, "Invalid file handle. Get Last Error Reports %d\n", ENOENT);
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        return false;
    }
    kos::Library library = kos::Library::load("webfetch.dll");
    if (!library.loaded())
        return false;
    EntryPoints e;
    e.downloadFileEx = library.function<WebfetchDownloadFileExFn>("DownloadFileEx");
    e.downloadHtml = library.function<WebfetchDownloadHtmlFn>("DownloadHtml");
    e.downloadFile = library.function<WebfetchDownloadFileFn>("DownloadFile");
    e.stopDownload = library.function<WebfetchStopDownloadFn>("StopDownload");
    std::lock_guard<std::mutex> hold(m_lock);
    m_module = std::move(library);
    m_entries = e;
    return true;
}

void CDownloadManager::FreeDownloadLibrary() {
    kos::Library module;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_entries = EntryPoints();
        module = std::move(m_module);
    }
    module.unload();
}

void CDownloadManager::BindEntryPoints(const EntryPoints& entries) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_entries = entries;
}

CDownloadManager::EntryPoints CDownloadManager::entries() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_entries;
}

CDownloadManager::TaskMap::iterator CDownloadManager::findById(int id) {
    return std::find_if(m_tasks.begin(), m_tasks.end(), [id](const auto& entry) { return entry.second->id == id; });
}

void CDownloadManager::eraseIfSame(std::string_view localPath, const TaskPtr& task) {
    auto it = m_tasks.find(localPath);
    if (it != m_tasks.end() && it->second == task)
        m_tasks.erase(it);
}

// ---- starting and stopping

int CDownloadManager::StartDownload(int id, IGameHandler* game, const char* url, const char* localPath) {
    const EntryPoints e = entries();
    if (!e.downloadFile)
        return -1;
    url = orEmpty(url);
    localPath = orEmpty(localPath);
    const std::string_view key(localPath);

    auto task = std::make_shared<DownloadTask>();
    task->id = id;
    task->game = game;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // A transfer of this path whose completion is being handled on
        // another thread is usually the one whose failure started this pass:
        // let that handling end rather than take the path for busy.
        m_changed.wait_for(lock, kos::scaled(kCompletingWaitMs), [&] {
            auto it = m_tasks.find(key);
            if (it == m_tasks.end())
                return true;
            std::thread::id completing = it->second->completingThread;
            return completing == std::thread::id() || completing == std::this_thread::get_id();
        });
        if (m_tasks.find(key) != m_tasks.end())
            return 1;
        // Filed before the library is called, so that a completion that
        // arrives before DownloadFile has returned finds its task.
        m_tasks.emplace(std::string(key), task);
    }

    // A failure's cause comes above the code, for the game's log.
    const int handle = e.downloadFile(id, url, localPath, WEBFETCH_DETAILED_ERRORS,
                                      &CDownloadManager::OnDownloadProgress, &CDownloadManager::OnDownloadComplete);
    bool stopNow = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (handle == 0) {
            eraseIfSame(key, task);
            m_changed.notify_all();
            return -1;
        }
        task->handle = handle;
        stopNow = task->stopped;
    }
    // A stop came while the library was starting the transfer: it found
    // nothing to stop in the library then.
    if (stopNow && e.stopDownload)
        e.stopDownload(id);
    return 1;
}

void CDownloadManager::StopDownload(int id) {
    const EntryPoints e = entries();
    if (!e.stopDownload)
        return;
    TaskPtr task;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = findById(id);
        if (it == m_tasks.end() || it->second->handle == -1)
            return;
        task = it->second;
        if (task->handle == 0) {
            // Still inside DownloadFile: its starter stops it on return.
            task->stopped = true;
            m_tasks.erase(it);
            m_changed.notify_all();
            return;
        }
    }
    e.stopDownload(id);
    // A completion arriving meanwhile is handled as any other; a later one
    // finds no task.
    kos::sleepMs(kStopSettleMs);
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
        if (it->second == task) {
            m_tasks.erase(it);
            break;
        }
    m_changed.notify_all();
}

void CDownloadManager::RemoveTaskByPath(const char* localPath) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_tasks.find(std::string_view(orEmpty(localPath)));
    if (it != m_tasks.end())
        m_tasks.erase(it);
    m_changed.notify_all();
}

int CDownloadManager::GetDownloadHandle(int id) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = findById(id);
    return it == m_tasks.end() ? -1 : it->second->handle;
}

void CDownloadManager::RemoveTask(int id) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = findById(id);
    if (it != m_tasks.end())
        m_tasks.erase(it);
    m_changed.notify_all();
}

int CDownloadManager::DownloadHtml(const char* url, const char* localPath, int /*reserved*/) {
    const EntryPoints e = entries();
    return e.downloadHtml ? e.downloadHtml(orEmpty(url), orEmpty(localPath), 1) : -1;
}

int CDownloadManager::DownloadFileEx(int a, int b, int c) {
    const EntryPoints e = entries();
    return e.downloadFileEx ? e.downloadFileEx(a, b, c) : -1;
}

bool CDownloadManager::HasTask(std::string_view localPath) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_tasks.find(localPath) != m_tasks.end();
}

// ---- games

void CDownloadManager::enterCall(IGameHandler* game) { m_calls.push_back({game, std::this_thread::get_id()}); }

void CDownloadManager::leaveCall(IGameHandler* game) {
    std::lock_guard<std::mutex> hold(m_lock);
    const std::thread::id self = std::this_thread::get_id();
    auto it =
        std::find_if(m_calls.begin(), m_calls.end(), [&](const Call& c) { return c.game == game && c.thread == self; });
    if (it != m_calls.end())
        m_calls.erase(it);
    m_changed.notify_all();
}

void CDownloadManager::ReleaseGame(IGameHandler* game) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The tasks stay filed, so that their paths stay taken until the library
    // reports their end; the report then reaches nobody.
    for (auto& entry : m_tasks)
        if (entry.second->game == game)
            entry.second->game = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    m_changed.wait(lock, [&] {
        return std::none_of(m_calls.begin(), m_calls.end(),
                            [&](const Call& c) { return c.game == game && c.thread != self; });
    });
}

// ---- the library's callbacks

void CDownloadManager::OnDownloadProgress(const char* localPath, int64_t total, int64_t done) {
    Instance().progress(localPath, total, done);
}

void CDownloadManager::OnDownloadComplete(const char* localPath, bool ok, int errorCode, const char* url) {
    Instance().complete(localPath, ok, errorCode, url);
}

void CDownloadManager::progress(const char* localPath, int64_t total, int64_t done) {
    const std::string_view key(orEmpty(localPath));
    IGameHandler* game;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_tasks.find(key);
        if (it == m_tasks.end() || !it->second->game)
            return;
        game = it->second->game;
        enterCall(game);
    }
    // The library reports (total, done); the game takes (done, total).
    game->NotifyProgress(key, static_cast<uint64_t>(std::max<int64_t>(done, 0)),
                         static_cast<uint64_t>(std::max<int64_t>(total, 0)));
    leaveCall(game);
}

void CDownloadManager::complete(const char* localPath, bool ok, int errorCode, const char* url) {
    const std::string path(orEmpty(localPath));
    TaskPtr task;
    IGameHandler* game;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_tasks.find(path);
        if (it == m_tasks.end())
            return;
        task = it->second;
        // While a start is still inside DownloadFile, a stopped transfer's
        // report can only be that of an earlier transfer of the same path,
        // which the library delivers before it starts the new one.
        if (task->handle == 0 && errorCode == WEBFETCH_ERROR_STOPPED)
            return;
        task->completingThread = std::this_thread::get_id();
        game = task->game;
        if (game)
            enterCall(game);
    }
    // The task stays filed during the whole handling (which may run a
    // fallback transfer), so that no second transfer of the path starts.
    if (game) {
        game->DownloadFinished(path, ok, errorCode, orEmpty(url));
        leaveCall(game);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    task->completingThread = std::thread::id();
    eraseIfSame(path, task);
    m_changed.notify_all();
}
