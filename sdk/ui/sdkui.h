#pragma once
// The SDK's windows, as the rest of the SDK opens them. Every function may
// be called from any thread (see guithread.h for where the windows run).
#include <string>

#include "portaldialogs.h"
#include "uitypes.h"

namespace portalkit::ui {

// Starts what the first window needs and waits for it: in a host without a
// Qt application, the SDK's own GUI thread and, on it, the browser engine
// (whose start stalls the rest of the process for a moment: better while
// the game starts than at its first dialog, and the dialog opens sooner).
// Nothing in a host with its own application or without a display.
void prepareWindows();

// An anti-addiction pop-up request; returns at once.
void showAntiAddictionPopup(const PopupContent& config, PopupMode mode, int hideMain);
// A message bubble request; returns at once.
void showMessageBubble(const BubbleContent& config);

// The windows below stand over owner, the game's window or the host's (0:
// none; ownerwindow.h).
// The portal login page, modal; the login data (ANSI code page), "" when
// nobody logged in or no window can be shown.
std::string runLoginDialog(WindowId owner, bool hasCallback);
// The pay page, modal; the result code (90001 when no window can be shown).
int runPayDialog(WindowId owner, const PayOrder& order);
// A message box, modal; waits for OK.
void runMessageBox(WindowId owner, const QString& text, const QString& caption);

}  // namespace portalkit::ui
