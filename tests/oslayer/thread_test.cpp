/*
 * Compares thread ids with the kernel's and checks a thread whose join can time out. The second
 * case steers its thread through a lock, a condition variable and a flag, so that the first join
 * must give up and a later one must succeed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "oslayer/thread.h"

namespace {

TEST(Thread, IdsAreTheKernelsAndDifferPerThread) {
    EXPECT_EQ(kos::currentThreadId(), static_cast<int>(::getpid()));  // the main thread
    // Sized before the threads start, so each writes its own element without a lock.
    std::vector<int> ids(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, i] { ids[i] = kos::currentThreadId(); });
    for (auto& t : threads)
        t.join();
    std::set<int> distinct(ids.begin(), ids.end());
    distinct.insert(kos::currentThreadId());
    EXPECT_EQ(distinct.size(), ids.size() + 1);
}

// Joined, the thread has also destroyed its thread-specific data, which a
// library's per-thread data is; one still running after the limit is left
// running and joined later.
TEST(TimedThread, JoinWaitsForTheThreadsLastDestructorsOrGivesUp) {
    static std::atomic<bool> destroyed{false};
    static pthread_key_t key;
    // The destructor is a plain function pointer and cannot capture, hence the static flag. It
    // sleeps 200 ms so that a join returning when the thread's function ends, before its
    // destructors, would find the flag still false.
    ASSERT_EQ(::pthread_key_create(&key,
                                   [](void*) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                       destroyed = true;
                                   }),
              0);
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    kos::TimedThread thread([&] {
        ::pthread_setspecific(key, &key);
        std::unique_lock<std::mutex> hold(lock);
        cv.wait(hold, [&] { return release; });
    });
    ASSERT_TRUE(thread.started());
    EXPECT_FALSE(thread.joinWithin(std::chrono::milliseconds(50)));
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
    }
    cv.notify_one();
    EXPECT_TRUE(thread.joinWithin(std::chrono::seconds(60)));
    EXPECT_TRUE(destroyed);
    // Once joined, asking again succeeds even with no time to wait.
    EXPECT_TRUE(thread.joinWithin(std::chrono::milliseconds(0)));
    ::pthread_key_delete(key);
}

}  // namespace
