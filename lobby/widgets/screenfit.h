#pragma once
// Pop-ups (menus, hints) open beside what they belong to, but never past
// the edges of the screen's available area: a window at the screen's edge,
// or maximised, still shows its menus whole.
#include <QPoint>
#include <QSize>

class QWidget;

namespace screenfit {

// The top-left corner nearest to wanted at which a pop-up of the given size
// lies inside the available area of the screen under wanted (the primary
// screen when none is).
QPoint Fit(const QPoint& wanted, const QSize& size);

// Moves the pop-up to Fit(wanted, its frame size).
void MoveInside(QWidget* popup, const QPoint& wanted);

}  // namespace screenfit
