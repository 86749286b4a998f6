/*
 * Turns screen measurements into the main window's size and position, and mouse positions into
 * resize edges. The sizing functions take device pixels and return units divided by the scale. For
 * resizing, HitTestBorder gives a code that EdgesOfHit translates into Qt edges. Nothing here
 * keeps state.
 */
#include "windowgeometry.h"

#include <algorithm>

namespace {

// Compared with device pixels, before any division by the scale; a width of exactly 1100 still
// counts as narrow.
constexpr double kNarrowDesktop = 1100;
constexpr int kBorder = 6;

// The minimum widths apply after the division by the scale: 1920 pixels at scale 1.5 give 1920 *
// 0.75 / 1.5 = 960, which is raised to 1100.
QSizeF RuleSize(double workWidth, double workHeight, double scale, bool customLoginPage) {
    if (customLoginPage)
        return QSizeF(std::max(1200.0, workWidth * 0.8 / scale), workHeight * 0.9 / scale);
    return QSizeF(std::max(1100.0, workWidth * 0.75 / scale), workHeight * 0.85 / scale);
}

}  // namespace

QRect MainWindowGeometry(double workWidth, double workHeight, double scale, bool customLoginPage) {
    if (scale <= 0)
        scale = 1;
    QSizeF size = workWidth > kNarrowDesktop ? RuleSize(workWidth, workHeight, scale, customLoginPage)
                                             : QSizeF(workWidth / scale, workHeight / scale);
    const int w = static_cast<int>(size.width());
    const int h = static_cast<int>(size.height());
    // The truncated size goes back to device pixels for the centring, then the margin is scaled
    // down: width 1100 at scale 1.5 covers 1650 of 1920 pixels, so x = 270 * 0.5 / 1.5 = 90.
    const int x = static_cast<int>((workWidth - w * scale) * 0.5 / scale);
    const int y = static_cast<int>((workHeight - h * scale) * 0.5 / scale);
    return QRect(x, y, w, h);
}

QSize MainWindowSizeForScreen(double screenWidth, double screenHeight, double workWidth, double workHeight,
                              double scale, bool customLoginPage) {
    if (scale <= 0)
        scale = 1;
    QSizeF size = screenWidth > kNarrowDesktop ? RuleSize(workWidth, workHeight, scale, customLoginPage)
                                               : QSizeF(screenWidth / scale, screenHeight / scale);
    return QSize(static_cast<int>(size.width()), static_cast<int>(size.height()));
}

int HitTestBorder(int x, int y, int width, int height) {
    const bool left = x >= 0 && x <= kBorder;
    const bool right = x >= width - kBorder && x <= width;
    const bool top = y >= 0 && y <= kBorder;
    const bool bottom = y >= height - kBorder && y <= height;
    int hit = HitClient;
    if (left)
        hit = HitLeft;
    else if (right)
        hit = HitRight;
    if (top)
        hit = HitTop;
    else if (bottom)
        hit = HitBottom;
    // Corners are tested last because they must replace the single edge found above: in an 800 x
    // 600 window the point (3, 598) is first left, then bottom, and ends as bottom-left.
    if (left && top)
        hit = HitTopLeft;
    if (right && bottom)
        hit = HitBottomRight;
    if (left && bottom)
        hit = HitBottomLeft;
    if (right && top)
        hit = HitTopRight;
    return hit;
}

Qt::Edges EdgesOfHit(int hit) {
    switch (hit) {
    case HitLeft: return Qt::LeftEdge;
    case HitRight: return Qt::RightEdge;
    case HitTop: return Qt::TopEdge;
    case HitBottom: return Qt::BottomEdge;
    case HitTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitTopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return Qt::Edges();
    }
}
