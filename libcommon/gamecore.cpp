// A game as its collaborators see it: listeners and their fan-outs, worker
// threads, and the stop.
#include "gamecore.h"

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>

#include "applog.h"
#include "oslayer/clock.h"
#include "oslayer/thread.h"

namespace {

using Hold = std::lock_guard<RankedMutex>;

// How long an event waits for a first listener: 25 waits of 400 ms.
constexpr int kListenerWaits = 25;
constexpr int64_t kListenerWaitMs = 400;

}  // namespace

CGameCore::CGameCore(const CGameCore& o)
    : ID(o.ID),
      status{o.status.load()},
      isUninstalling{o.isUninstalling.load()},
      isRunning{o.isRunning.load()},
      isUpdating{o.isUpdating.load()},
      isInstalling{o.isInstalling.load()},
      isDownloading{o.isDownloading.load()},
      isInitFinished{o.isInitFinished.load()},
      hasVersionInfo{o.hasVersionInfo.load()},
      versionObtained{o.versionObtained.load()},
      stopRequested{o.stopRequested.load()} {
    if (stopRequested)
        m_stopEvent.set();
}

CGameCore::~CGameCore() {
    // Only a worker destroying its own game is left; it must not be joined.
    for (Worker& w : m_workers)
        w.thread.detach();
}

// ---- listeners

void CGameCore::AddListener(IGameListener* listener) {
    {
        Hold hold(lock);
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            return;
        listeners.push_back(listener);
        m_listenerCount = static_cast<int>(listeners.size());
    }
    WakeWaiters();
}

void CGameCore::RemoveListener(IGameListener* listener) {
    {
        Hold hold(lock);
        auto it = std::find(listeners.begin(), listeners.end(), listener);
        if (it != listeners.end())
            listeners.erase(it);
        m_listenerCount = static_cast<int>(listeners.size());
    }
    WaitForCalls(listener);
}

void CGameCore::DropListeners() {
    {
        Hold hold(lock);
        listeners.clear();
        m_listenerCount = 0;
    }
    WaitForCalls(nullptr);
}

bool CGameCore::CallElsewhere(const IGameListener* listener) const {
    const std::thread::id self = std::this_thread::get_id();
    for (const ListenerCall* c = m_calls; c; c = c->next)
        if ((!listener || c->listener == listener) && c->thread != self)
            return true;
    return false;
}

void CGameCore::WaitForCalls(const IGameListener* listener) {
    std::unique_lock<std::mutex> calls(m_callLock);
    m_callEnded.wait(calls, [&] { return !CallElsewhere(listener); });
}

template <typename Call, typename Proceed>
void CGameCore::ForEachListener(Call&& call, Proceed&& proceed) {
    // The list as it is now, copied under the lock: in place for the usual
    // few listeners.
    IGameListener* inPlace[kListedInPlace];
    std::vector<IGameListener*> spilled;
    IGameListener* const* taken = inPlace;
    size_t count = 0;
    {
        Hold hold(lock);
        count = listeners.size();
        if (count <= kListedInPlace) {
            std::copy(listeners.begin(), listeners.end(), inPlace);
        } else {
            spilled = listeners;
            taken = spilled.data();
        }
    }
    // Each call is entered into m_calls under the game's lock, where it is
    // also checked that the listener is still registered: a removal either
    // comes first (and the call is skipped) or sees the call and waits for
    // its end.
    class Entered {
    public:
        // Under m_callLock.
        Entered(CGameCore& core, IGameListener* listener)
            : m_core(core), m_entry{listener, std::this_thread::get_id(), core.m_calls} {
            core.m_calls = &m_entry;
        }
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
        ~Entered() {
            std::lock_guard<std::mutex> calls(m_core.m_callLock);
            for (ListenerCall** at = &m_core.m_calls; *at; at = &(*at)->next) {
                if (*at == &m_entry) {
                    *at = m_entry.next;
                    break;
                }
            }
            m_core.m_callEnded.notify_all();
        }

    private:
        CGameCore& m_core;
        ListenerCall m_entry;
    };
    for (size_t i = 0; i < count && proceed(); ++i) {
        IGameListener* const listener = taken[i];
        std::optional<Entered> entered;
        {
            Hold hold(lock);
            if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
                continue;
            std::lock_guard<std::mutex> calls(m_callLock);
            entered.emplace(*this, listener);
        }
        call(*listener);
    }
}

void CGameCore::FanOutProgress(std::string_view tag, uint64_t done, uint64_t total) {
    ForEachListener([done, total](IGameListener& l) { l.OnProgress(done, total); },
                    [this, tag] { return tag.empty() || isDownloading; });
}

void CGameCore::DispatchEvent(int type, int code, std::string info) {
    KIVO_LOGEX(L"[%d]DispatchEvent:ListnersCount. %d", ID, m_listenerCount.load());
    {
        // Not under the game's lock, so that a listener can register
        // meanwhile; a registration or a stop request wakes the wait.
        auto ready = [this] { return stopRequested || m_listenerCount > 0; };
        std::unique_lock<std::mutex> wait(m_waitLock);
        for (int waits = 0; waits < kListenerWaits && !ready(); ++waits)
            kos::waitFor(m_waitCv, wait, kListenerWaitMs, ready);
    }
    KIVO_LOGEX(L"[%d]DispatchEvent:Wait end. %d", ID, m_listenerCount.load());

    ForEachListener([type, code, &info](IGameListener& l) { l.OnEvent(type, code, info); }, [] { return true; });
}

// ---- worker threads

bool CGameCore::StartWorker(std::function<void()> work) {
    ReapWorkers();
    try {
        // Everything that can fail comes before the thread starts, so that a
        // started thread is always registered.
        std::list<Worker> node(1);
        Worker& worker = node.front();
        worker.done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> hold(m_workerLock);
        auto activity = m_activity;
        auto count = [activity](int step) {
            {
                std::lock_guard<std::mutex> counting(activity->lock);
                activity->active += step;
            }
            activity->ended.notify_all();
        };
        count(1);
        try {
            worker.thread = std::thread([work = std::move(work), done = worker.done, count] {
                kos::useAltSignalStack();
                work();
                *done = true;
                count(-1);
            });
        } catch (...) {
            count(-1);
            throw;
        }
        m_workers.splice(m_workers.end(), node);
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CGameCore::ReapWorkers() {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> hold(m_workerLock);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            auto next = std::next(it);
            if (*it->done)
                finished.splice(finished.end(), m_workers, it);
            it = next;
        }
    }
    for (Worker& w : finished)
        w.thread.join();
}

void CGameCore::JoinWorkers() {
    std::list<Worker> self;  // a worker cannot wait for itself
    for (;;) {
        std::list<Worker> batch;
        {
            std::lock_guard<std::mutex> hold(m_workerLock);
            batch.splice(batch.end(), m_workers);
        }
        if (batch.empty())
            break;
        for (auto it = batch.begin(); it != batch.end();) {
            auto next = std::next(it);
            if (it->thread.get_id() == std::this_thread::get_id())
                self.splice(self.end(), batch, it);
            else
                it->thread.join();
            it = next;
        }
    }
    std::lock_guard<std::mutex> hold(m_workerLock);
    m_workers.splice(m_workers.end(), self);
}

int CGameCore::RunningWorkers() {
    std::lock_guard<std::mutex> hold(m_workerLock);
    return static_cast<int>(
        std::count_if(m_workers.begin(), m_workers.end(), [](const Worker& w) { return !*w.done; }));
}

void CGameCore::WakeWaiters() {
    // Taking the wait lock orders the change before a waiter's next test.
    { std::lock_guard<std::mutex> hold(m_waitLock); }
    m_waitCv.notify_all();
}

bool CGameCore::WaitWorkersEnded(int64_t ms) {
    Activity& a = *m_activity;
    std::unique_lock<std::mutex> wait(a.lock);
    return a.ended.wait_for(wait, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&a] { return a.active == 0; });
}

// ---- stop

void CGameCore::RequestStop() {
    stopRequested = true;
    m_stopEvent.set();
    OnStopRequested();
    WakeWaiters();
}

void CGameCore::AbandonWaits() { m_abandonEvent.set(); }

bool CGameCore::SleepUnlessStopped(int64_t ms) {
    std::unique_lock<std::mutex> wait(m_waitLock);
    return !kos::waitFor(m_waitCv, wait, ms, [this] { return stopRequested.load(); });
}
