#pragma once
// A process locale with a decimal comma, for tests that numbers stay
// locale-independent (Qt makes the user's locale the process locale).
#include "sandbox.h"

namespace kivotest {

// Builds the German locale "de_DE.UTF-8" inside the sandbox and points
// LOCPATH at it; setlocale can then select it. False when this machine
// cannot build it.
bool buildGermanLocale(Sandbox& sandbox);

}  // namespace kivotest
