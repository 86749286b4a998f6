// Prints what the test seams of its build give: the time scale, the program
// folder and a 1000 ms wait as it is really waited.
#include <cstdio>

#include "oslayer/clock.h"
#include "oslayer/paths.h"

int main() {
    std::printf("%g %s %lld\n", kos::timeScale(), kos::programDir().c_str(),
                static_cast<long long>(kos::scaled(1000).count()));
    return 0;
}
