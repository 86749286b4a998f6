// The download manager against a stand-in library whose entry points the
// test scripts: the task table, the callbacks' routing, and the races of
// starting, stopping and completing one path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libcommon/downloadmanager.h"
#include "libcommon/gameobject.h"
#include "oslayer/clock.h"
#include "sandbox.h"
#include "testlistener.h"

namespace {

// ---- the stand-in library

struct FakeLibrary {
    // Guards `started` and `stopped`. `fakeDownloadFile` reads `handle` and `during` without it,
    // so a test sets those two only while no start is running.
    std::mutex lock;
    std::vector<std::string> started;  // localPath of every DownloadFile call
    std::vector<int> stopped;          // id of every StopDownload call
    int handle = 7;                    // what DownloadFile returns
    // Runs inside DownloadFile, before it returns.
    std::function<void(const char* localPath, const char* url)> during;

    // As the library is when the test program starts.
    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        started.clear();
        stopped.clear();
        handle = 7;
        during = nullptr;
    }

    // Refused starts count too, since the call is recorded before the result is known.
    size_t startCount() {
        std::lock_guard<std::mutex> hold(lock);
        return started.size();
    }
    std::vector<int> stops() {
        std::lock_guard<std::mutex> hold(lock);
        return stopped;
    }
};

// The entry points are plain functions with no context argument, so they reach the scripted state
// through here. The object is never deleted, so a thread still running at exit finds it intact.
FakeLibrary& fake() {
    static FakeLibrary* library = new FakeLibrary;
    return *library;
}

int fakeDownloadFile(int, const char* url, const char* localPath, int, WebfetchProgressCallback,
                     WebfetchCompletionCallback) {
    {
        // The lock is dropped before `during` runs. A hook may block inside the call while the
        // test thread asks for `stops()`, which would deadlock if the lock were still held.
        std::lock_guard<std::mutex> hold(fake().lock);
        fake().started.push_back(localPath);
    }
    if (fake().during)
        fake().during(localPath, url);
    return fake().handle;
}

void fakeStopDownload(int id) {
    std::lock_guard<std::mutex> hold(fake().lock);
    fake().stopped.push_back(id);
}

// A game that records the ends of its transfers; a test may hold one inside
// DownloadFinished.
class RecordingGame : public CGameObject {
public:
    struct Finish {
        std::string path;
        bool ok = false;
        int code = 0;
        std::string url;
    };

    // The order matters: the finish is recorded, then `waitEntered` is let go, then the hook runs.
    // A test that has waited can therefore count on the record being there while the callback is
    // still held inside.
    bool DownloadFinished(std::string localPath, bool ok, int code, std::string url) override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_finishes.push_back({localPath, ok, code, url});
        }
        // `exchange` returns the old value, so only the first finish fulfils the promise. A second
        // `set_value` would throw, and some tests end more than one transfer on the same game.
        if (!m_enteredOnce.exchange(true))
            m_entered.set_value();
        if (whileFinishing)
            whileFinishing();
        return true;
    }

    std::vector<Finish> finishes() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_finishes;
    }
    // Waits until a DownloadFinished has begun (once per game).
    void waitEntered() { m_entered.get_future().wait(); }

    // Runs on the thread that reports the completion, with `m_lock` free, so the hook may block or
    // call back into the manager. Set it before the completion starts.
    std::function<void()> whileFinishing;

private:
    std::mutex m_lock;
    std::vector<Finish> m_finishes;
    // Single use on both sides: `m_enteredOnce` protects `set_value`, but `get_future` also throws
    // when called twice, so a test may call `waitEntered` once per game.
    std::promise<void> m_entered;
    std::atomic<bool> m_enteredOnce{false};
};

// A gate a thread waits at until the test opens it.
class Gate {
public:
    // The flag changes under the lock, so a waiter that has just found it false cannot miss the
    // notification before it goes to sleep. The gate never closes again.
    void open() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        // With the predicate, a gate opened before the wait lets the thread straight through, and
        // a spurious wake-up does not.
        m_cv.wait(hold, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

constexpr int kId = 82;
const char* const kPath = "down/82/Zivoruv_full.zip";
const char* const kUrl = "http://127.0.0.1:1/Zivoruv_full.zip";

class DownloadManager : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        kos::setTimeScale(0.01);
        sandbox.useProgramDir();  // empty: no library is loaded
        fake().clear();
        CDownloadManager::EntryPoints entries;
        entries.downloadFile = &fakeDownloadFile;
        entries.stopDownload = &fakeStopDownload;
        manager.BindEntryPoints(entries);
    }
    // Also restores the scale for the tests that follow when a test has changed it itself.
    void TearDown() override { kos::setTimeScale(1.0); }

    // The id and address stay the same for every call, so two calls with different paths give two
    // tasks under one id.
    int start(IGameHandler* handler, const char* path = kPath) {
        return manager.StartDownload(kId, handler, kUrl, path);
    }

    // The static callbacks take no manager argument and act on this shared instance, so a manager
    // local to the test would not see their effect.
    CDownloadManager& manager = CDownloadManager::Instance();
    RecordingGame game;
};

// ---- starting

TEST_F(DownloadManager, SecondStartForAPathDoesNotCallTheLibrary) {
    // Both starts report success, yet only the first reaches the library. The path decides, not
    // the id: the third start has the same id and is passed on.
    EXPECT_EQ(start(&game), 1);
    EXPECT_EQ(start(&game), 1);
    EXPECT_EQ(fake().startCount(), 1u);
    EXPECT_EQ(start(&game, "down/82/other.zip"), 1);
    EXPECT_EQ(fake().startCount(), 2u);
}

TEST_F(DownloadManager, RefusedStartFilesNothing) {
    fake().handle = 0;
    EXPECT_EQ(start(&game), -1);
    EXPECT_FALSE(manager.HasTask(kPath));
    // The second refusal has to reach the library as well. A count of 2 shows that the first one
    // did not leave the path occupied.
    EXPECT_EQ(start(&game), -1);
    EXPECT_EQ(fake().startCount(), 2u);
}

TEST_F(DownloadManager, CompletionBeforeDownloadFileReturnsReachesTheGame) {
    // The task must already be filed when the library is called, or this report would find nobody.
    // The join inside the hook would also hang if the start held a lock that the completion needs.
    fake().during = [](const char* path, const char* url) {
        // On a thread of its own, as the library reports, and over before
        // DownloadFile returns.
        std::thread([&] { CDownloadManager::OnDownloadComplete(path, true, 0, url); }).join();
    };
    EXPECT_EQ(start(&game), 1);
    auto finishes = game.finishes();
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].path, kPath);
    EXPECT_TRUE(finishes[0].ok);
    EXPECT_EQ(finishes[0].url, kUrl);
    // Handled and forgotten: the path is free for the next start.
    EXPECT_FALSE(manager.HasTask(kPath));
    // Without this the hook would complete the second transfer too.
    fake().during = nullptr;
    EXPECT_EQ(start(&game), 1);
    EXPECT_EQ(fake().startCount(), 2u);
}

TEST_F(DownloadManager, StoppedReportOfAnEarlierTransferDuringAStartIsIgnored) {
    fake().during = [](const char* path, const char* url) {
        CDownloadManager::OnDownloadComplete(path, false, WEBFETCH_ERROR_STOPPED, url);
    };
    EXPECT_EQ(start(&game), 1);
    EXPECT_TRUE(game.finishes().empty());
    EXPECT_TRUE(manager.HasTask(kPath));
    // The new transfer's own end still arrives.
    CDownloadManager::OnDownloadComplete(kPath, false, WEBFETCH_ERROR_REQUEST, kUrl);
    ASSERT_EQ(game.finishes().size(), 1u);
    EXPECT_EQ(game.finishes()[0].code, WEBFETCH_ERROR_REQUEST);
    EXPECT_FALSE(manager.HasTask(kPath));
}

// ---- callbacks

TEST_F(DownloadManager, ProgressReachesListenersAsDoneOfTotal) {
    CGameObject listened;
    kivotest::TestListener listener;
    listened.AddListener(&listener);
    listened.isDownloading = true;
    ASSERT_EQ(start(&listened), 1);

    CDownloadManager::OnDownloadProgress("down/82/unknown.zip", 1000, 500);  // not filed: dropped
    CDownloadManager::OnDownloadProgress(kPath, 1000, 250);
    auto call = listener.next(2000);
    ASSERT_TRUE(call);
    ASSERT_FALSE(call->isEvent());
    // The callback takes the total first and the listener gets the bytes done first: (1000, 250)
    // arrives as 250 of 1000. The unknown path's 500 would have come before it.
    EXPECT_EQ(call->done, 250u);
    EXPECT_EQ(call->total, 1000u);
    EXPECT_FALSE(listener.next(50));
    // `listener` is destroyed before `listened`, so it must be taken off the list first.
    listened.RemoveListener(&listener);
}

TEST_F(DownloadManager, CompletionForgetsTheTaskAfterTheGameHandledIt) {
    ASSERT_EQ(start(&game), 1);
    bool filedDuringHandling = false;
    // Asks the manager from inside the callback, so the manager must not hold a non-recursive
    // table lock while the game handles the end.
    game.whileFinishing = [&] { filedDuringHandling = manager.HasTask(kPath); };
    CDownloadManager::OnDownloadComplete("down/82/unknown.zip", true, 0, kUrl);  // not filed: dropped
    EXPECT_TRUE(game.finishes().empty());
    CDownloadManager::OnDownloadComplete(kPath, false, 4, kUrl);
    ASSERT_EQ(game.finishes().size(), 1u);
    EXPECT_FALSE(game.finishes()[0].ok);
    EXPECT_EQ(game.finishes()[0].code, 4);
    EXPECT_TRUE(filedDuringHandling);
    EXPECT_FALSE(manager.HasTask(kPath));
}

// ---- stopping

TEST_F(DownloadManager, StopWithoutATaskOrWithHandleMinusOneDoesNotCallTheLibrary) {
    manager.StopDownload(kId);
    // Unlike 0, a handle of -1 counts as a successful start. The stop then neither calls the
    // library nor forgets the task.
    fake().handle = -1;
    ASSERT_EQ(start(&game), 1);
    manager.StopDownload(kId);
    EXPECT_TRUE(fake().stops().empty());
    EXPECT_TRUE(manager.HasTask(kPath));
}

TEST_F(DownloadManager, StopForgetsTheTaskSoALateReportDoesNothing) {
    ASSERT_EQ(start(&game), 1);
    manager.StopDownload(kId);
    // The library is given the download's id, 82, not the handle 7 that the start returned.
    EXPECT_EQ(fake().stops(), std::vector<int>{kId});
    EXPECT_FALSE(manager.HasTask(kPath));
    CDownloadManager::OnDownloadComplete(kPath, false, WEBFETCH_ERROR_STOPPED, kUrl);
    EXPECT_TRUE(game.finishes().empty());
}

TEST_F(DownloadManager, StopWhileTheStartIsInsideTheLibraryStopsItOnReturn) {
    Gate inside, release;
    fake().during = [&](const char*, const char*) {
        inside.open();
        release.wait();
    };
    // The async policy is required: a deferred start would run only at `get()`, and
    // `inside.wait()` would never return.
    auto started = std::async(std::launch::async, [&] { return start(&game); });
    inside.wait();
    manager.StopDownload(kId);
    // Nothing to stop in the library yet; the start stops it once it returns.
    EXPECT_TRUE(fake().stops().empty());
    EXPECT_FALSE(manager.HasTask(kPath));
    release.open();
    // The start still reports success although its task was stopped meanwhile.
    EXPECT_EQ(started.get(), 1);
    EXPECT_EQ(fake().stops(), std::vector<int>{kId});
    EXPECT_FALSE(manager.HasTask(kPath));
}

TEST_F(DownloadManager, StopDuringCompletionHandlingLeavesTheTaskInUseIntact) {
    ASSERT_EQ(start(&game), 1);
    Gate release;
    game.whileFinishing = [&] { release.wait(); };
    std::thread completion([] { CDownloadManager::OnDownloadComplete(kPath, false, 4, kUrl); });
    game.waitEntered();
    // Must return while the handler is still held, because the gate opens only after it.
    manager.StopDownload(kId);
    EXPECT_FALSE(manager.HasTask(kPath));
    release.open();
    completion.join();
    ASSERT_EQ(game.finishes().size(), 1u);
    EXPECT_EQ(start(&game), 1);
    EXPECT_EQ(fake().startCount(), 2u);
}

TEST_F(DownloadManager, ReleasingAGameWaitsForItsCallbackAndMutesLaterOnes) {
    ASSERT_EQ(start(&game), 1);
    ASSERT_EQ(start(&game, "down/82/second.zip"), 1);
    Gate release;
    std::atomic<bool> released{false};
    // Starts as true, so the check also fails if the hook never ran.
    bool releasedWhileInside = true;
    game.whileFinishing = [&] {
        release.wait();
        releasedWhileInside = released;
    };
    std::thread completion([] { CDownloadManager::OnDownloadComplete(kPath, true, 0, kUrl); });
    game.waitEntered();
    std::thread releasing([&] {
        manager.ReleaseGame(&game);
        released = true;
    });
    // Gives the releasing thread time to get into `ReleaseGame`. If that returned early, the hook
    // would read `released` as true.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.open();
    completion.join();
    releasing.join();
    EXPECT_FALSE(releasedWhileInside);
    // The other task stays filed, but its report reaches nobody.
    EXPECT_TRUE(manager.HasTask("down/82/second.zip"));
    CDownloadManager::OnDownloadProgress("down/82/second.zip", 10, 5);
    CDownloadManager::OnDownloadComplete("down/82/second.zip", true, 0, kUrl);
    // Still 1, the first path's finish: the second completion removed its task without calling the
    // game.
    EXPECT_EQ(game.finishes().size(), 1u);
    EXPECT_FALSE(manager.HasTask("down/82/second.zip"));
}

TEST_F(DownloadManager, StartForAPathWhoseCompletionIsBeingHandledWaitsForIt) {
    // The start's wait at its real length: the handling must end within it
    // even on a busy machine.
    kos::setTimeScale(1.0);
    ASSERT_EQ(start(&game), 1);
    Gate release;
    size_t startsWhileHandling = 0;
    game.whileFinishing = [&] {
        release.wait();
        // Read as the handler is about to leave. It must be 1, the first start alone, because the
        // second is still waiting.
        startsWhileHandling = fake().startCount();
    };
    std::thread completion([] { CDownloadManager::OnDownloadComplete(kPath, false, 4, kUrl); });
    game.waitEntered();
    // The next pass of the same download, started by the failure.
    auto next = std::async(std::launch::async, [&] { return start(&game); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.open();
    completion.join();
    EXPECT_EQ(next.get(), 1);
    EXPECT_EQ(startsWhileHandling, 1u);
    EXPECT_EQ(fake().startCount(), 2u);
    // This is the second start's task, which the first completion's clean-up must not take away.
    EXPECT_TRUE(manager.HasTask(kPath));
}

TEST_F(DownloadManager, OperationsByIdTakeTheFirstTaskInKeyOrder) {
    fake().handle = 5;
    ASSERT_EQ(start(&game, "down/b.zip"), 1);
    fake().handle = 6;
    ASSERT_EQ(start(&game, "down/a.zip"), 1);
    // `down/a.zip` was filed second, with handle 6, but sorts before `down/b.zip` with 5, so the
    // lookup by id gives 6.
    EXPECT_EQ(manager.GetDownloadHandle(kId), 6);
    EXPECT_EQ(manager.GetDownloadHandle(kId + 1), -1);
    manager.RemoveTask(kId);
    EXPECT_FALSE(manager.HasTask("down/a.zip"));
    EXPECT_TRUE(manager.HasTask("down/b.zip"));
    manager.RemoveTaskByPath("down/b.zip");
    EXPECT_FALSE(manager.HasTask("down/b.zip"));
    // Removing a task only forgets it; the library is not told to stop.
    EXPECT_TRUE(fake().stops().empty());
}

// ---- loading

TEST_F(DownloadManager, WithoutTheLibraryEveryStartFails) {
    // The library in the working folder does not count.
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_TRUE(dist);
    std::filesystem::copy_file(std::string(dist) + "/libwebfetch.so", sandbox.path("libwebfetch.so"));
    // The constructor itself tries to load the library and prints the failure, so the capture has
    // to begin before it.
    testing::internal::CaptureStdout();
    CDownloadManager bare;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Invalid file handle. Get Last Error Reports 2\n"), std::string::npos) << out;
    EXPECT_EQ(bare.StartDownload(kId, &game, kUrl, kPath), -1);
    EXPECT_FALSE(bare.HasTask(kPath));
    EXPECT_EQ(bare.DownloadHtml(kUrl, "page.html", 0), -1);
    EXPECT_EQ(bare.DownloadFileEx(1, 2, 3), -1);
    // Returns nothing to check; it only has to come back with no library bound.
    bare.StopDownload(kId);
}

TEST_F(DownloadManager, LoadsTheLibraryFromTheProgramFolder) {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_TRUE(dist);
    std::filesystem::copy_file(std::string(dist) + "/libwebfetch.so", sandbox.path("prog/libwebfetch.so"));
    CDownloadManager loaded;
    EXPECT_TRUE(loaded.LoadDownloadLibrary());
    loaded.FreeDownloadLibrary();
    // After the library is freed its entry points must be gone too, so a start is refused instead
    // of calling into unloaded code.
    EXPECT_EQ(loaded.StartDownload(kId, &game, kUrl, kPath), -1);
}

}  // namespace
