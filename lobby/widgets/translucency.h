#pragma once
// Windows with see-through parts: the drop shadow in the margin around a
// frameless dialog, rounded corners, the dim window mask. They are drawn so
// only where a compositing manager runs. On a desktop without one (a plain
// X server with many a window manager, remote X) the server shows a
// window's transparent pixels as black and ignores its opacity, so there
// these windows are opaque: a dialog gives up its shadow margin and shows
// the same box without a frame around it.
class QWidget;

namespace translucency {

// A compositor runs on the screen (asked of the display each time).
bool Available();

// Gives the window a translucent background where a compositor runs;
// returns whether it did. Call it before the window is first shown: its
// kind of native window is chosen then. Without a compositor the window's
// background is its palette's window colour.
bool SetBackground(QWidget* window);

// The drop shadow of a frameless dialog's box (its visible part), cast into
// the margin that the layout of the box's parent keeps around it, when the
// window is translucent (SetBackground). Where it is not, the margin goes:
// the window is that much smaller (its fixed or limited size too) and the
// box keeps its size.
void AddDropShadow(QWidget* box);

}  // namespace translucency
