#pragma once
// The SDK's windows run inside the host's process. Qt widgets live on the
// thread of the one application object, and a process has one at most, so:
// - when the host has a QApplication (the lobby, a Qt game), every SDK window
//   is made on the host's GUI thread; requests from other threads are queued
//   to it, and no SDK window holds the host's GUI thread in a loop of its
//   own;
// - when the host links Qt's GUI but has made no application object yet,
//   the SDK makes none (the host's would be a second one): its windows wait
//   for the host's QApplication, and what is asked for before it exists is
//   not shown. The host is told so once;
// - when the host's application object cannot hold widgets (a
//   QGuiApplication), nothing is shown, and the host is told why once;
// - when the host has no Qt (a game process without it), the SDK starts its
//   own GUI thread with an application object of its own, kept for the life
//   of the process. When the process ends normally (main returns, or any
//   thread calls exit), that thread closes every window, lets go of the
//   browser engine's pages and destroys its application object before
//   anything else of the process is taken down, so that nothing of it is
//   destroyed by the exiting thread; a call that still waits for a window
//   then never returns (its callback would reach a game that is ending).
//   Its windows draw without GL, and the libraries loaded when the end
//   begins stay mapped to the process's end: a drawing thread of the game's
//   may still run in its GL driver while the exit's handlers run.
// A call that waits for a window is answered when that window ends, whatever
// other windows stay open.
#include <functional>

namespace portalkit::ui {

// A Qt application that holds widgets exists or has been started. False
// when none can be had: no display, the host's application cannot hold
// widgets, or the host will make its own.
bool ensureGui();

// The caller is the GUI thread.
bool onGuiThread();

// Runs fn on the GUI thread: at once when the caller is on it, otherwise
// queued; with wait the caller waits until fn has run. Nothing happens
// without a GUI.
void runOnGui(std::function<void()> fn, bool wait = false);

// Runs fn on the GUI thread of the host's QApplication once there is one:
// at once (queued) when there is, else when the host has made it. Nothing
// where the SDK runs its own GUI thread or has none.
void whenHostApplication(std::function<void()> fn);

// Runs open on the GUI thread, where it opens a window without waiting and
// calls the ended it is given once, when that window has ended. The caller
// waits until then: any thread on its own, the GUI thread in an event loop
// of its own (a call made from the GUI thread returns once the calls it
// started since have returned). False when the window never opened (no GUI,
// the application ended first) or the application's loop ended before it.
bool awaitWindow(std::function<void(std::function<void()> ended)> open);

// On the GUI thread, after it made something new (a window shown, the
// browser engine started): registers the end of the SDK's own GUI thread
// with the exit handlers again, now and a while later, so that the global
// objects of Qt and of the engine made since, whose destructors the exit
// runs in the reverse order, are destroyed after that thread has ended.
void keepEndFirst();

// The SDK started the application object itself.
bool ownGuiThread();

// The process is the SDK's windows process, which links Qt itself: the
// SDK's windows get a GUI thread of the SDK's own, as in a host without Qt,
// started at once on a thread of its own. Called first, before any window.
void serveAsWindowsProcess();

// serveAsWindowsProcess was called.
bool windowsProcess();

// The host has Qt of its own: an application object, or code of its own
// that links Qt's GUI (it may make one later). False in the windows process.
bool hostHasQt();

// Runs work, which blocks, and returns once it has: a caller on the host's
// GUI thread waits in an event loop of its own (the host goes on drawing;
// work runs on a thread of its own), any other caller runs it itself.
void awaitOffGui(std::function<void()> work);

// The process's end has begun: the SDK's own GUI thread takes its windows
// down.
bool guiEnding();

}  // namespace portalkit::ui
