#pragma once
// What tests may change in the running system: the speed of every wait
// (clock.h), the program folder (paths.h), and the points at which a
// program dies as if killed. Builds configured for tests
// (KIVO_TEST_HOOKS) read them from the environment; what ships has fixed
// values and reads nothing. Each final program or library links one of the
// two kinds (oslayer/CMakeLists.txt).
#include <functional>
#include <string>

namespace kos::seams {

// Factor of every sleep and timed wait: 1 in what ships; KIVO_TIME_SCALE,
// or setTimeScale (clock.h), under test.
double timeScale();

// The folder to use in place of the running program's; empty for the
// program's own (always, in what ships). KIVO_PROGRAM_DIR under test.
std::string programDirOverride();

// Process-wide state that a test case must not inherit from the one before
// (a log bound to its folder) registers how to start afresh; test programs
// run the resets at the start of every case. What ships registers nothing.
void onNextTestCase(std::function<void()> reset);
void startTestCase();

// A step of work whose interruption tests check: under test, the process
// kills itself (SIGKILL, as a power loss or a kill -9 would end it) when
// KIVO_KILL_AT names the step; nothing in what ships.
void killPoint(const char* step);

// Whether locks with a rank check the order they are taken in (and end the
// process when it is broken): under test; never in what ships.
bool checksLockOrder();

}  // namespace kos::seams
