// The seams of builds configured for tests: tests speed waits up and give
// each case a program folder of its own, in their process or in the
// programs they start.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "oslayer/clock.h"
#include "oslayer/seams.h"

namespace kos {
namespace {

double initialScale() {
    const char* v = std::getenv("KIVO_TIME_SCALE");
    if (!v || !*v)
        return 1.0;
    char* end = nullptr;
    double d = std::strtod(v, &end);
    if (end == v || !std::isfinite(d) || d <= 0)
        return 1.0;
    return d;
}

std::atomic<double>& scaleSlot() {
    static std::atomic<double> s{initialScale()};
    return s;
}

}  // namespace

void setTimeScale(double factor) {
    if (std::isfinite(factor) && factor > 0)
        scaleSlot().store(factor);
}

namespace seams {

double timeScale() { return scaleSlot().load(); }

std::string programDirOverride() {
    const char* over = std::getenv("KIVO_PROGRAM_DIR");
    return over && *over ? std::string(over) : std::string();
}

namespace {

struct Resets {
    std::mutex lock;
    std::vector<std::function<void()>> all;
};

Resets& resets() {
    static auto* r = new Resets;  // never destroyed: registrations may come during exit
    return *r;
}

}  // namespace

void onNextTestCase(std::function<void()> reset) {
    std::lock_guard<std::mutex> hold(resets().lock);
    resets().all.push_back(std::move(reset));
}

void startTestCase() {
    std::vector<std::function<void()>> all;
    {
        std::lock_guard<std::mutex> hold(resets().lock);
        all = resets().all;
    }
    for (auto reset = all.rbegin(); reset != all.rend(); ++reset)
        (*reset)();
}

void killPoint(const char* step) {
    const char* at = std::getenv("KIVO_KILL_AT");
    if (at && step && std::strcmp(at, step) == 0)
        ::kill(::getpid(), SIGKILL);
}

bool checksLockOrder() { return true; }

}  // namespace seams
}  // namespace kos
