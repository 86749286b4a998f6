#pragma once
// Time: monotonic ticks, local calendar time, and the one seam through which
// every sleep and timed wait of the system passes. In builds configured for
// tests, tests speed the seam up (setTimeScale, or KIVO_TIME_SCALE for child
// processes) so that waits of many seconds cost milliseconds; what ships
// waits the system's own times (seams.h).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kos {

// Milliseconds of CLOCK_MONOTONIC (the tick count).
uint64_t tickCount();

// Milliseconds since this process started, monotonic.
int64_t processMillis();

// CPU time used so far, in milliseconds: by the calling thread, and by the
// whole process (all its threads).
double threadCpuMs();
double processCpuMs();

struct LocalTime {
    int year = 0;   // e.g. 2024
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 0;  // 0 = Sunday
};
LocalTime localTimeNow();

// Seconds since the Unix epoch.
int64_t unixTime();

// Factor applied to every sleep and timed wait: 1 in what ships; a test sets
// e.g. 0.01 so that a 20 s wait lasts 200 ms.
double timeScale();
// Only in builds configured for tests.
void setTimeScale(double factor);

// A duration of the system's own terms (ms) as it is really waited.
std::chrono::milliseconds scaled(int64_t ms);
// The same as a count of milliseconds, for what takes a time limit as a
// number (a Qt timer, a transfer's limits, libcurl): 0 (or less) stays 0,
// "at once" or "no limit" as the taker reads it; any other is at least 1.
int scaledMs(int64_t ms);

// Sleeps for ms (scaled).
void sleepMs(int64_t ms);

// Timed wait on a condition variable for ms (scaled); returns pred().
template <typename Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t ms, Pred pred) {
    return cv.wait_for(lock, scaled(ms), pred);
}

}  // namespace kos
