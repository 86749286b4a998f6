// The seams as they ship: nothing from the environment.
#include "oslayer/seams.h"

namespace kos::seams {

double timeScale() { return 1.0; }

std::string programDirOverride() { return std::string(); }

void onNextTestCase(std::function<void()>) {}

void startTestCase() {}

void killPoint(const char*) {}

bool checksLockOrder() { return false; }

}  // namespace kos::seams
