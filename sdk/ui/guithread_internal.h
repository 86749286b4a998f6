#pragma once
// What the GUI thread's sources share, inside the SDK's windows only: the
// calls across threads (guithread.cpp), the SDK's own GUI thread
// (guithread_own.cpp) and waiting for the host's application
// (guithread_host.cpp).
#include <atomic>
#include <mutex>

namespace portalkit::ui {

// Held while a GUI is had (ensureGui) and over g_ownThread: the SDK started
// its own GUI thread.
extern std::mutex g_lock;
extern bool g_ownThread;

// The SDK is making its own application object: its start-up routine is
// not the host's.
extern std::atomic<bool> g_makingOwn;

// Starts the SDK's own GUI thread and returns once its application object
// is made.
bool startOwnGuiThread();

// The host links Qt's GUI itself (its program or a library of its own, not
// the SDK's nor Qt's): it may make its own application object, and a second
// one would end it.
bool hostUsesQtGui();

}  // namespace portalkit::ui
