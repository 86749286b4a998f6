/*
 * Starts the SDK's detached threads, counts those still running and holds the mark that the
 * process's exit has begun. startSdkThread raises the count and the finishing thread lowers it,
 * waking waitSdkThreadsIdle at zero. Once markEnd has run as an exit handler, startSdkThread
 * refuses new threads.
 */
#include "sdkthreads.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "oslayer/curlpolicy.h"
#include "oslayer/thread.h"

namespace portalkit {

namespace {

struct Counter {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};

// Never destroyed: detached threads may finish after static destruction.
Counter& counter() {
    static auto* c = new Counter();
    return *c;
}

std::atomic<bool> g_ended{false};

void markEnd() { g_ended = true; }

}  // namespace

bool sdkEnded() { return g_ended; }

void watchSdkEnd() {
    // libcurl starts the TLS library, which registers its own clean-up.
    kos::curlInit();
    std::atexit(markEnd);
}

bool startSdkThread(const char* name, std::function<void()> fn) {
    if (g_ended)
        return false;
    Counter& c = counter();
    {
        // Counted before the thread exists, so a waiter cannot find zero between the start and the
        // first line of fn.
        std::lock_guard<std::mutex> hold(c.lock);
        ++c.running;
    }
    try {
        std::thread([name, fn = std::move(fn), &c] {
            kos::useAltSignalStack();
            kos::setCurrentThreadName(name);
            fn();
            // Taken after fn, so a long request does not block the count for others.
            std::lock_guard<std::mutex> hold(c.lock);
            if (--c.running == 0)
                c.idle.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        // No thread will lower the count, so it is taken back here, and a waiter is woken if this
        // was the last.
        std::lock_guard<std::mutex> hold(c.lock);
        if (--c.running == 0)
            c.idle.notify_all();
        return false;
    }
}

int runningSdkThreads() {
    Counter& c = counter();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.running;
}

bool waitSdkThreadsIdle(int64_t ms) {
    Counter& c = counter();
    std::unique_lock<std::mutex> hold(c.lock);
    return c.idle.wait_for(hold, std::chrono::milliseconds(ms), [&] { return c.running == 0; });
}

}  // namespace portalkit
