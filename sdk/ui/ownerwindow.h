#pragma once
// The desktop window an SDK window stands over: the game's main window,
// else the host's (uiservices.h, masterWindow). The SDK window is
// transient for it (WM_TRANSIENT_FOR), so that the window manager keeps it
// above the game and with it, and it opens centred on it.
#include "uiservices.h"

class QWidget;

namespace portalkit::ui {

// Before window is shown. Without an owner it opens centred on the screen.
void standOver(QWidget* window, WindowId owner, bool centre = true);

}  // namespace portalkit::ui
