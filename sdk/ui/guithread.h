#pragma once
// The SDK's windows run inside the host's process. Qt widgets live on the
// thread of the one application object, so:
// - when the host has a QApplication (the lobby), every SDK window is made
//   on the host's GUI thread; requests from the SDK's own threads (the
//   anti-addiction pop-ups and bubbles) are queued to it and their windows
//   run there without a modal loop of their own, so that neither the host
//   nor another SDK window waits for them;
// - when the host has none (a game process without Qt), the SDK starts its
//   own GUI thread with an application object of its own, kept for the
//   life of the process. When the process ends normally (main returns, or
//   any thread calls exit), that thread closes every window, lets go of
//   the browser engine's pages and destroys its application object before
//   anything else of the process is taken down, so that nothing of it is
//   destroyed by the exiting thread; a call that still waits for a window
//   then never returns (its callback would reach a game that is ending).
// The login and pay dialogs run modally; their callbacks run on the caller's
// thread.
#include <functional>

namespace portalkit::ui {

// A Qt application exists or has been started. False when none can be
// had: no display to show windows on.
bool ensureGui();

// The caller is the GUI thread.
bool onGuiThread();

// Runs fn on the GUI thread: at once when the caller is on it, otherwise
// queued; with wait the caller waits until fn has run. Nothing happens
// without a GUI.
void runOnGui(std::function<void()> fn, bool wait = false);

// On the GUI thread, after it made something new (a window shown, the
// browser engine started): registers the end of the SDK's own GUI thread
// with the exit handlers again, now and a while later, so that the global
// objects of Qt and of the engine made since, whose destructors the exit
// runs in the reverse order, are destroyed after that thread has ended.
void keepEndFirst();

// The SDK started the application object itself (tests).
bool ownGuiThread();

}  // namespace portalkit::ui
