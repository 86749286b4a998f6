// The game object: fields and copy rules, listeners and their fan-outs,
// and the game's worker threads. The operations of the other areas live in
// gameobject_<area>.cpp.
#include "gameobject.h"
#include "oslayer/thread.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "applog.h"
#include "oslayer/clock.h"

namespace {

using Hold = std::lock_guard<RankedMutex>;

// How long an event waits for a first listener: 25 waits of 400 ms.
constexpr int kListenerWaits = 25;
constexpr int64_t kListenerWaitMs = 400;

}  // namespace

CGameObject::CGameObject() = default;

CGameObject::CGameObject(const CGameObject& o)
    : IGameHandler(),
      RegularExpression{lock, o.RegularExpression.get()},
      ID(o.ID),
      status{o.status.load()},
      Name{lock, o.Name.get()},
      localVersion{lock, o.localVersion.get()},
      serverVersion{lock, o.serverVersion.get()},
      RegKey{lock, o.RegKey.get()},
      ClientExeName{lock, o.ClientExeName.get()},
      LauncherExeName{lock, o.LauncherExeName.get()},
      UninstallExeName{lock, o.UninstallExeName.get()},
      clientPath{lock, o.clientPath.get()},
      launcherPath{lock, o.launcherPath.get()},
      uninstallerPath{lock, o.uninstallerPath.get()},
      Parameter{lock, o.Parameter.get()},
      ServerList{lock, o.ServerList.get()},
      InstallDir{lock, o.InstallDir.get()},
      installRoot{lock, o.installRoot.get()},
      ConfigDir{lock, o.ConfigDir.get()},
      Cfg{lock, o.Cfg.get()},
      UDir{lock, o.UDir.get()},
      UClientExeName{lock, o.UClientExeName.get()},
      MainWebUrl{lock, o.MainWebUrl.get()},
      GameFileName{lock, o.GameFileName.get()},
      SetupFileUrl{lock, o.SetupFileUrl.get()},
      SetupFileUrl2{lock, o.SetupFileUrl2.get()},
      SetupFileUrl3{lock, o.SetupFileUrl3.get()},
      SetupIndex{lock, o.SetupIndex.get()},
      DownloadWebPage{lock, o.DownloadWebPage.get()},
      GameForumUrl{lock, o.GameForumUrl.get()},
      NewUpdateUrl{lock, o.NewUpdateUrl.get()},
      NeedCheckUpdate{o.NeedCheckUpdate.load()},
      SupportServerSelect{o.SupportServerSelect.load()},
      NeedMarkNew{o.NeedMarkNew.load()},
      NeedMarkHot{o.NeedMarkHot.load()},
      isUninstalling{o.isUninstalling.load()},
      isRunning{o.isRunning.load()},
      isUpdating{o.isUpdating.load()},
      isInstalling{o.isInstalling.load()},
      isDownloading{o.isDownloading.load()},
      IsOnline{o.IsOnline.load()},
      Is64Bit{o.Is64Bit.load()},
      isInitFinished{o.isInitFinished.load()},
      hasVersionInfo{o.hasVersionInfo.load()},
      versionObtained{o.versionObtained.load()},
      chosenPath{lock, o.chosenPath.get()},
      stopRequested{o.stopRequested.load()},
      spareFlag{o.spareFlag.load()},
      m_download{*this, o.m_download},
      m_runner{*this, o.m_runner},
      m_installer{*this, o.m_installer},
      m_updater{*this, o.m_updater} {
    if (stopRequested) {
        m_stopEvent.set();
        m_download.CancelWaits();
    }
}

CGameObject::~CGameObject() {
    {
        // The screens that registered may be gone by now: no worker may
        // reach them from here on. This comes before the workers are woken,
        // and waits for a call to a listener that is under way.
        Hold hold(lock);
        listeners.clear();
        m_listenerCount = 0;
    }
    RequestStop();
    m_download.StopLibraryDownload();
    JoinWorkers();
    // Only a worker destroying its own game is left; it must not be joined.
    for (Worker& w : m_workers)
        w.thread.detach();
}

bool CGameObject::StartCheckStatus(WindowHandle window) {
    notifyWindow = window;
    return StartWorker(*this, &CGameObject::CheckStatusThread);
}

// ---- listeners

void CGameObject::AddListener(IGameListener* listener) {
    {
        Hold hold(lock);
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            return;
        listeners.push_back(listener);
        m_listenerCount = static_cast<int>(listeners.size());
    }
    WakeWaiters();
}

void CGameObject::RemoveListener(IGameListener* listener) {
    Hold hold(lock);
    auto it = std::find(listeners.begin(), listeners.end(), listener);
    if (it != listeners.end())
        listeners.erase(it);
    m_listenerCount = static_cast<int>(listeners.size());
}

void CGameObject::NotifyProgress(std::string_view tag, uint64_t done, uint64_t total) {
    if (!tag.empty())
        m_download.NotePackageSize(total);
    Hold hold(lock);
    // By index: a listener may remove itself during the call.
    for (size_t i = 0; i < listeners.size(); ++i) {
        if (!isDownloading && !tag.empty())
            return;
        listeners[i]->OnProgress(done, total);
    }
}

void CGameObject::DispatchEvent(int type, int code, std::string info) {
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

    Hold hold(lock);
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->OnEvent(type, code, info);
}

// ---- worker threads

bool CGameObject::StartWorker(std::function<void()> work) {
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

void CGameObject::ReapWorkers() {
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

void CGameObject::JoinWorkers() {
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

int CGameObject::RunningWorkers() {
    std::lock_guard<std::mutex> hold(m_workerLock);
    return static_cast<int>(
        std::count_if(m_workers.begin(), m_workers.end(), [](const Worker& w) { return !*w.done; }));
}

void CGameObject::WakeWaiters() {
    // Taking the wait lock orders the change before a waiter's next test.
    { std::lock_guard<std::mutex> hold(m_waitLock); }
    m_waitCv.notify_all();
}

bool CGameObject::WaitWorkersEnded(int64_t ms) {
    Activity& a = *m_activity;
    std::unique_lock<std::mutex> wait(a.lock);
    return a.ended.wait_for(wait, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&a] { return a.active == 0; });
}

void CGameObject::RequestStop() {
    stopRequested = true;
    m_stopEvent.set();
    m_download.CancelWaits();
    WakeWaiters();
}

void CGameObject::AbandonWaits() { m_abandonEvent.set(); }

bool CGameObject::SleepUnlessStopped(int64_t ms) {
    std::unique_lock<std::mutex> wait(m_waitLock);
    return !kos::waitFor(m_waitCv, wait, ms, [this] { return stopRequested.load(); });
}
