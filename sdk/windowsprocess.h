#pragma once
// The SDK's windows in a process of their own, for a host with Qt of its
// own, whose GUI thread the windows and the browser engine would otherwise
// be made on and hold. The program "portalkit-windows" beside the library
// runs the same SDK with a GUI thread of its own; each export's call goes
// to it over a link of its own and its answer comes back to the caller's
// thread. It acts for the host (its program's folder and files, its
// windows) and ends with it: when the host's end of the link closes, and
// at once when the host is killed.
#include <cstdint>
#include <string>

#include "oslayer/msglink.h"
#include "uihooks.h"

namespace portalkit::windowsprocess {

constexpr const char* kProgramName = "portalkit-windows";

// ---- The host's side ----

// A windows process serves this host.
bool serving();
// Starts one unless one serves; false when it cannot be started (said once
// on the standard error and in the debug log).
bool start();

// The exports, answered by the windows process; once it has gone, each
// gives its failure value (0, "", 90001, 0).
int init(const std::string& gameId);
std::string login(bool forCallback);
int pay(const PayRecord& record);
int logout();
void setGameProcessId(uint32_t pid);

// ---- The windows process ----

// Serves the host (process hostPid) over control, each call on a thread of
// its own, until the host's end closes; then ends the process.
[[noreturn]] void serveHost(kos::MessageLink control, int hostPid);

}  // namespace portalkit::windowsprocess
