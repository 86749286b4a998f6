#pragma once
// What the collaborators of a game (download, install, run, version check
// and update) see of it: its id, status and busy flags, the lock its texts
// are bound to, its listeners and the events and progress it sends them,
// its worker threads and the stop that ends them, and the game's own status
// check, which an install or an uninstall runs again. The game itself
// (CGameObject) is one; its catalogue entry and what was found on disk are
// separate (gameentry.h).
//
// Sharing between threads: flags and numbers are atomic; listeners are
// called with no lock of the game held (so a listener may reach any game,
// this one included) and should only queue the call to their own thread.
// Locks held together are taken in the order of lockorder.h.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gamedefs.h"
#include "lockorder.h"
#include "oslayer/event.h"

// Receives a game's reports, on the thread that produced them: a worker of
// the game, the download library's thread (progress) or the GUI thread (the
// launcher's update result). Implementations hand the call on to their own
// thread and return at once.
class IGameListener {
public:
    virtual void OnProgress(uint64_t done, uint64_t total) = 0;
    virtual void OnEvent(int type, int code, std::string info) = 0;

protected:
    ~IGameListener() = default;  // never deleted through the interface
};

class CGameCore {
public:
    CGameCore() = default;
    // A copy's id, status and flags (a stop request included); listeners,
    // workers and waits start afresh.
    CGameCore(const CGameCore& other);
    CGameCore& operator=(const CGameCore&) = delete;

    // ---- listeners and what they hear

    void AddListener(IGameListener* listener);
    // Once it returns, the listener is not called again: a call of it under
    // way on another thread is waited for (one on the calling thread, the
    // listener removing itself from inside its call, is not).
    void RemoveListener(IGameListener* listener);
    // Sends one event to every listener, in registration order. With no
    // listener yet it waits for a first one (25 waits of 400 ms), so that
    // events raised before the game pages exist are not lost; a stop request
    // ends the wait.
    void DispatchEvent(int type, int code, std::string info);
    // Progress to every listener. A tagged report passes only while the game
    // is downloading; an untagged one always does. No logging, and no
    // allocation while the game has at most kListedInPlace listeners.
    void FanOutProgress(std::string_view tag, uint64_t done, uint64_t total);
    static constexpr size_t kListedInPlace = 8;

    // ---- worker threads

    // Runs work on a new worker thread; false when no thread could be
    // started. Workers end soon after stopRequested is set.
    bool StartWorker(std::function<void()> work);
    // Runs a thread procedure of the game or of one of its collaborators.
    template <typename T>
    bool StartWorker(T& object, void (T::*proc)()) {
        return StartWorker([&object, proc] { (object.*proc)(); });
    }
    // Waits until every worker of this game has ended, those started
    // meanwhile included.
    void JoinWorkers();
    // Workers that have not yet ended.
    int RunningWorkers();
    // Waits until no worker runs, at most ms of real time (never through the
    // time seam: callers bound the lobby's own exit with it). True when none
    // runs; the workers are not joined.
    bool WaitWorkersEnded(int64_t ms);
    // Sleeps ms (through the time seam); returns early, false, as soon as a
    // stop is requested.
    bool SleepUnlessStopped(int64_t ms);

    // ---- stop

    // Sets stopRequested and wakes the waits that watch it, those on
    // processes and transfers included.
    void RequestStop();
    // Set with stopRequested, for waits on processes and transfers.
    const kos::Event& StopEvent() const { return m_stopEvent; }
    // The lobby waits for this game no longer: cuts short what the stop
    // itself still waits for (its usage report, the launcher's close).
    void AbandonWaits();
    const kos::Event& AbandonEvent() const { return m_abandonEvent; }

    // ---- the game's status check and its records (CGameObject's)

    // Install detection, then (for a found game) the version check and the
    // server-list download, on the calling thread. Always true.
    virtual bool UpdateStatus() = 0;
    // Versions empty, status 0, updating, installing, downloading and has
    // version cleared.
    virtual void ResetVersionInfo() = 0;
    // The install path in the shared database.
    virtual bool WriteGamePath(std::wstring path) = 0;
    // Whether the game's own launcher started the game last, and the
    // lobby's mark that it did.
    virtual bool ReadLastCall() = 0;
    virtual void WriteLastCall() = 0;

    // ---- fields. The lock comes first: every text is bound to it.
    mutable RankedMutex lock{LockRank::Game};  // listeners, texts, the update result; never held in a call
    int ID = -1;                               // catalogue id, the map key; set before sharing
    std::atomic<int> status{STATUS_NO_INSTALL};
    std::atomic<bool> isUninstalling{false};
    std::atomic<bool> isRunning{false};  // the run thread started the client and waits for it
    std::atomic<bool> isUpdating{false};
    std::atomic<bool> isInstalling{false};
    std::atomic<bool> isDownloading{false};
    std::atomic<bool> isInitFinished{false};  // the status check has finished
    std::atomic<bool> hasVersionInfo{false};
    std::atomic<bool> versionObtained{false};  // from a version file or a launcher report
    std::atomic<bool> stopRequested{false};    // ends the waits that watch it
    std::vector<IGameListener*> listeners;     // registration order, not owned; under lock

protected:
    ~CGameCore();
    // Forgets the listeners without calling them, waiting for a call under
    // way; the game's destructor does it before its workers are woken.
    void DropListeners();
    // Called by RequestStop, for the waits the game's collaborators keep.
    virtual void OnStopRequested() {}

private:
    // One listener's call under way, on the calling thread's stack; linked
    // into m_calls while the call runs.
    struct ListenerCall {
        IGameListener* listener;
        std::thread::id thread;
        ListenerCall* next;
    };
    // Calls `call` once for each listener registered when the fan-out
    // began, in registration order, with no lock held during the calls; a
    // listener removed meanwhile is skipped. `proceed` is asked before each
    // call; false ends the fan-out.
    template <typename Call, typename Proceed>
    void ForEachListener(Call&& call, Proceed&& proceed);
    // Whether a call of the listener (of any, with null) runs on a thread
    // other than this one; under m_callLock.
    bool CallElsewhere(const IGameListener* listener) const;
    // Waits until no other thread is inside a call of the listener (of any,
    // with null).
    void WaitForCalls(const IGameListener* listener);

    void ReapWorkers();
    // Wakes the waits for a first listener and for a stop request.
    void WakeWaiters();

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Workers started and not yet ended; shared with them, since a worker
    // may outlive its game.
    struct Activity {
        std::mutex lock;
        std::condition_variable ended;
        int active = 0;
    };
    std::shared_ptr<Activity> m_activity = std::make_shared<Activity>();
    std::mutex m_workerLock;  // the worker list only; never held while joining
    std::list<Worker> m_workers;
    std::atomic<int> m_listenerCount{0};  // listeners.size(), for the waits
    // The calls to listeners under way. Taken after the game's lock, if at
    // all; nothing is taken while it is held, and it is never held during a
    // call.
    std::mutex m_callLock;
    std::condition_variable m_callEnded;
    ListenerCall* m_calls = nullptr;  // under m_callLock
    std::mutex m_waitLock;            // a leaf: nothing is taken while it is held
    std::condition_variable m_waitCv;
    kos::Event m_stopEvent;
    kos::Event m_abandonEvent;
};
