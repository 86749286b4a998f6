#pragma once
// The main window's size rules and its resize borders, apart from the
// window so that the rules can be checked on their own.
#include <QRect>
#include <Qt>

// The window's first geometry in a work area of W x H device pixels at the
// interface scale s: three quarters of the width (at least 1100) and 85%
// of the height, centred in a rectangle of the work area's size at the
// screen's origin; 80% / 90% (at least 1200 wide) for the external login
// program with its own start page; the whole area on small desktops.
QRect MainWindowGeometry(double workWidth, double workHeight, double scale, bool customLoginPage);

// The size for a screen of P x Q device pixels that the window was dragged
// to: the same rule's size, computed from the start-up work area on wide
// screens (above 1100), else the screen's whole size.
QSize MainWindowSizeForScreen(double screenWidth, double screenHeight, double workWidth, double workHeight,
                              double scale, bool customLoginPage);

// Where a point (window coordinates) lies among the resize borders of a
// window of width x height, as the window system's hit-test codes:
// 1 inside, 10 left, 11 right, 12 top, 15 bottom, 13 top-left, 14 top-right,
// 16 bottom-left, 17 bottom-right. The borders are 7 pixels wide.
enum BorderHit {
    HitClient = 1,
    HitLeft = 10,
    HitRight = 11,
    HitTop = 12,
    HitTopLeft = 13,
    HitTopRight = 14,
    HitBottom = 15,
    HitBottomLeft = 16,
    HitBottomRight = 17,
};
int HitTestBorder(int x, int y, int width, int height);
// The window edges a hit-test code stands for; none inside.
Qt::Edges EdgesOfHit(int hit);
