#pragma once
// The SDK's windows over the game's window.
//
// The desktop window an SDK window stands over is the game's main window,
// else the host's (uiservices.h, masterWindow). The SDK window is transient
// for it (WM_TRANSIENT_FOR), so that the window manager keeps it above the
// game and with it, and it opens centred on it. Over a game window that
// bypasses the window manager (override-redirect), which every managed
// window stands under, the SDK's windows bypass it too, stacked and given
// the keyboard by the SDK itself.
//
// Without a game window (none found, or the SDK hid it) a window opens in
// the middle of where the hidden game stood, else of the primary monitor;
// the monitors are the ones the display lists, so that a game on another
// monitor than the primary has the SDK's windows on its own.
//
// While a dialog (login, pay, a box) stands over the game's window, the
// game takes no click: an input-only cover lies over its window until the
// last such dialog over it closes.
//
// The windows the player must answer (the login and pay dialogs, the
// real-name page, the boxes; the anti-addiction pop-up and what it opens
// above them all) are kept usable: the pop-up stays above the others with
// the keyboard, a window that the window manager minimised with a game that
// minimised itself (SDL does so for a fullscreen window that loses the
// keyboard) is shown again with the game, and when the last of them closes
// the keyboard goes back to the game, restored if it is minimised.
#include <QRect>

#include "uiservices.h"

class QWidget;

namespace portalkit::ui {

// One of the SDK's windows, as it is made: its closing never ends the
// host's application, whatever other windows it has (none on the screen,
// as a Qt game before it shows its window), and its native window goes as
// soon as the SDK hides it, so that nothing of Qt's asks about the window
// manager's frame around it while the manager takes it down.
void sdkWindow(QWidget* window);

// Before window is shown (and before its native window is made): stands it
// over owner. Without an owner it opens in the middle of the game's place
// (where the hidden game stood), else of the primary monitor. centre false:
// the caller places it.
void standOver(QWidget* window, WindowId owner, bool centre = true);

// Before a window without an owner is made (the pop-up, its backdrop):
// bypasses the window manager when the game's window does (game: that
// window; 0: the one the SDK hid, if any), or when its parent does.
void bypassLikeTheGame(QWidget* window, WindowId game);

// The place the SDK's windows open over when they have no owner: where the
// game stood when the SDK hid it, else (invalid) none.
QRect hiddenGamePlace();
// The monitor holding the middle of area, the primary monitor for an
// invalid area: its whole area, and the part left to windows (without the
// desktop's panels) when Qt knows it.
QRect monitorHolding(const QRect& area, bool workArea = false);
// Every monitor together: the area the backdrop covers.
QRect wholeDesktop();
// Where a window of size stands in the middle of area.
QPoint middleOf(const QRect& area, const QSize& size);

// What a window the player must answer is.
enum class Answer {
    Dialog,  // login, pay, real-name page, a box
    PopUp,   // the anti-addiction pop-up and the windows it opens
    Cover,   // the pop-up's backdrop: raised with it, never given the keyboard
};
// Keeps window usable while it is up, as above; game: the window it stands
// for (0: the game's main window when it closes). Once, before it is shown.
void mustBeAnswered(QWidget* window, WindowId game, Answer kind);

}  // namespace portalkit::ui
