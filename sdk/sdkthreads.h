#pragma once
// The SDK's short-lived threads (one heartbeat request, one statistics
// event), and the SDK's end. The threads are detached, as the host never
// waits for them; the count of those still running lets a host or a test
// wait for quiet.
//
// The SDK ends when the process's exit begins (main returned, or a thread
// called exit): from then on the exports answer at once with their failure
// value and no thread of the SDK starts, because the libraries they would
// use (the TLS library's clean-up, Qt's global objects) are being taken
// down by the exit's handlers.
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

// The process's exit has begun (the mark below has run).
bool sdkEnded();

// Makes the SDK's HTTP and TLS libraries ready and registers the mark of
// the SDK's end with the exit handlers (atexit) after theirs. The exit runs
// its handlers in the reverse order: every handler registered before this
// call (a game's, registered first thing in main) runs after the mark and
// finds the SDK ended; one registered after it runs before the mark, while
// those libraries still stand. Called by every export that does more than
// answer.
void watchSdkEnd();

}  // namespace portalkit
