#pragma once
// The lobby's binding to the download library "webfetch.dll" (libwebfetch.so
// in the program folder), loaded once at run time. Keeps one task per local
// file and turns the library's callbacks into calls on the game that started
// the transfer: progress as IGameHandler::NotifyProgress, the end as
// IGameHandler::DownloadFinished, whose error code carries the failure's
// cause above its low byte (WEBFETCH_DETAILED_ERRORS).
//
// Locking: the manager's lock guards the task table only. It is never held
// while a game or the library is called; a callback copies what it needs
// under the lock and calls outside it.
//
// For the game's pause: CDownloadManager::Instance().StopDownload(gameId)
// stops the game's transfer and forgets it (the library keeps the part for
// the next start).
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "oslayer/library.h"
#include "webfetch/webfetch.h"

class IGameHandler;

// One running transfer, filed under its local path.
struct DownloadTask {
    int id = 0;                    // the game id, also the id given to the library
    int handle = 0;                // DownloadFile's result; 0 while the start is still in the library
    IGameHandler* game = nullptr;  // not owned; null once the game has gone

    // Set under the manager's lock.
    bool stopped = false;              // forgotten by a stop while its start was running
    std::thread::id completingThread;  // the thread handling its completion, if any
};

class CDownloadManager {
public:
    // The process-wide manager, created and loaded on the first call. It
    // lives until the process ends: games destroyed at exit still stop
    // their transfers through it.
    static CDownloadManager& Instance();

    // Loads the library (once; a missing library is not looked for again).
    CDownloadManager();
    ~CDownloadManager();
    CDownloadManager(const CDownloadManager&) = delete;
    CDownloadManager& operator=(const CDownloadManager&) = delete;

    // Loads "webfetch.dll" from the program folder and binds the entry
    // points; false when the file is missing or does not load.
    bool LoadDownloadLibrary();
    // Unbinds the entry points; the library itself stays mapped, since its
    // transfer threads may still run.
    void FreeDownloadLibrary();

    // Starts a transfer of url into localPath for the game: 1 when it
    // started, or when a transfer for localPath is already filed (nothing
    // is started then); -1 when the library is missing or refused.
    int StartDownload(int id, IGameHandler* game, const char* url, const char* localPath);
    // Stops the game's transfer (the first filed under that id) and, 500 ms
    // later, forgets it. Does nothing without a task or library.
    void StopDownload(int id);
    void RemoveTaskByPath(const char* localPath);

    // Handle of the first task of that id, -1 when none.
    int GetDownloadHandle(int id);
    // Forgets the first task of that id without stopping it.
    void RemoveTask(int id);
    // Saves a page to localPath; -1 when the library cannot (or is missing).
    int DownloadHtml(const char* url, const char* localPath, int reserved);
    int DownloadFileEx(int a, int b, int c);

    // Called by a game that is going away: waits until no callback is inside
    // one of its operations (other than on the calling thread), and keeps
    // later callbacks of its tasks from reaching it.
    void ReleaseGame(IGameHandler* game);

    // Whether a task is filed under localPath.
    bool HasTask(std::string_view localPath);

    // The library's callbacks; they reach the manager through Instance().
    static void OnDownloadProgress(const char* localPath, int64_t total, int64_t done);
    static void OnDownloadComplete(const char* localPath, bool ok, int errorCode, const char* url);

    // The library's entry points; tests bind stand-ins instead.
    struct EntryPoints {
        WebfetchDownloadFileExFn downloadFileEx = nullptr;
        WebfetchDownloadFileFn downloadFile = nullptr;
        WebfetchStopDownloadFn stopDownload = nullptr;
        WebfetchDownloadHtmlFn downloadHtml = nullptr;
    };
    void BindEntryPoints(const EntryPoints& entries);

private:
    using TaskPtr = std::shared_ptr<DownloadTask>;
    using TaskMap = std::map<std::string, TaskPtr, std::less<>>;

    EntryPoints entries();
    // First task of that id in key order; under the lock.
    TaskMap::iterator findById(int id);
    // Erases the entry when it still holds this very task; under the lock.
    void eraseIfSame(std::string_view localPath, const TaskPtr& task);
    void progress(const char* localPath, int64_t total, int64_t done);
    void complete(const char* localPath, bool ok, int errorCode, const char* url);
    // Marks a call into game as running on this thread, and its end.
    void enterCall(IGameHandler* game);
    void leaveCall(IGameHandler* game);

    kos::Library m_module;
    std::mutex m_lock;
    std::condition_variable m_changed;  // a call or a completion ended
    EntryPoints m_entries;
    TaskMap m_tasks;
    struct Call {
        IGameHandler* game;
        std::thread::id thread;
    };
    std::vector<Call> m_calls;  // callbacks inside a game right now
};
