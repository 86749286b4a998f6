/*
 * Clamps a pop-up's top-left corner into the available area of a screen.
 */
#include "screenfit.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace screenfit {

QPoint Fit(const QPoint& wanted, const QSize& size) {
    QScreen* screen = QGuiApplication::screenAt(wanted);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return wanted;
    // QRect::right() is left + width - 1, hence the + 1 below: in an area 1920 wide from 0, a
    // pop-up 300 wide wanted at x = 1800 goes to 1620.
    const QRect area = screen->availableGeometry();
    // Larger than the area: its top-left corner stays visible.
    const int x = std::max(area.left(), std::min(wanted.x(), area.right() + 1 - size.width()));
    const int y = std::max(area.top(), std::min(wanted.y(), area.bottom() + 1 - size.height()));
    return QPoint(x, y);
}

// The size is read now, so the pop-up needs its final size before this call.
void MoveInside(QWidget* popup, const QPoint& wanted) { popup->move(Fit(wanted, popup->frameGeometry().size())); }

}  // namespace screenfit
