#include "sdkthreads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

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

}  // namespace

bool startSdkThread(const char* name, std::function<void()> fn) {
    Counter& c = counter();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        ++c.running;
    }
    try {
        std::thread([name, fn = std::move(fn), &c] {
            kos::useAltSignalStack();
            kos::setCurrentThreadName(name);
            fn();
            std::lock_guard<std::mutex> hold(c.lock);
            if (--c.running == 0)
                c.idle.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error&) {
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
