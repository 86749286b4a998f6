/*
 * Reads the system clocks and turns the program's durations into real waits. Ticks and process
 * time use CLOCK_MONOTONIC, so setting the wall clock does not disturb them; calendar and epoch
 * time follow it. sleepMs and scaledMs both go through scaled(), which applies the time factor.
 */
#include "oslayer/clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "oslayer/seams.h"

namespace kos {
namespace {

uint64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// Taken while static objects are initialised, so processMillis() counts from that moment.
const uint64_t g_processStart = monotonicMs();

}  // namespace

uint64_t tickCount() { return monotonicMs(); }

int64_t processMillis() { return static_cast<int64_t>(monotonicMs() - g_processStart); }

namespace {
double cpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}
}  // namespace

double threadCpuMs() { return cpuMs(CLOCK_THREAD_CPUTIME_ID); }

double processCpuMs() { return cpuMs(CLOCK_PROCESS_CPUTIME_ID); }

LocalTime localTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    time_t secs = ts.tv_sec;
    // Fills the caller's own buffer, unlike localtime, whose shared result another thread could
    // overwrite.
    localtime_r(&secs, &t);
    LocalTime lt;
    lt.year = t.tm_year + 1900;
    lt.month = t.tm_mon + 1;
    lt.day = t.tm_mday;
    lt.hour = t.tm_hour;
    lt.minute = t.tm_min;
    lt.second = t.tm_sec;
    lt.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    lt.weekday = t.tm_wday;
    return lt;
}

int64_t unixTime() { return static_cast<int64_t>(::time(nullptr)); }

double timeScale() { return seams::timeScale(); }

std::chrono::milliseconds scaled(int64_t ms) {
    if (ms <= 0)
        return std::chrono::milliseconds(0);
    double s = timeScale();
    if (s == 1.0)
        return std::chrono::milliseconds(ms);
    auto v = static_cast<int64_t>(std::llround(static_cast<double>(ms) * s));
    // With a factor of 0.01, 20000 ms become 200, while 30 ms round to 0 and are raised to 1, so a
    // real wait does not turn into "at once" or "no limit".
    return std::chrono::milliseconds(v < 1 ? 1 : v);
}

int scaledMs(int64_t ms) {
    // Limited before the cast: 3000000000 ms at factor 1 give 2147483647 instead of overflowing
    // int.
    return static_cast<int>(std::min<int64_t>(scaled(ms).count(), std::numeric_limits<int>::max()));
}

void sleepMs(int64_t ms) { std::this_thread::sleep_for(scaled(ms)); }

}  // namespace kos
