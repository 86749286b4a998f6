#pragma once
// The SDK's short-lived threads (one heartbeat request, one statistics
// event). They are detached, as the host never waits for them; the count
// of those still running lets a host or a test wait for quiet.
#include <cstdint>
#include <functional>

namespace portalkit {

// Runs fn on a new detached thread named name (at most 15 bytes kept).
// False when no thread could be made (fn then does not run).
bool startSdkThread(const char* name, std::function<void()> fn);

// Threads started by startSdkThread that have not finished.
int runningSdkThreads();

// Waits until none runs or ms (real time) pass; true when none runs.
bool waitSdkThreadsIdle(int64_t ms);

}  // namespace portalkit
