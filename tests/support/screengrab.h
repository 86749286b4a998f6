#pragma once
// The screen as the player sees it, for the cases that look at what the
// desktop shows (a window's margin, what lies around or under a window)
// rather than at what a widget draws into its own picture.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "waituntil.h"

namespace kivotest {

// An area of the screen in global coordinates, read from the root window
// with every window on it as the display shows them.
inline QImage screenArea(const QRect& area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// A pixel no window of ours paints: each channel below 32.
inline bool nearBlack(QRgb c) { return qRed(c) < 32 && qGreen(c) < 32 && qBlue(c) < 32; }

// The near-black pixels of the screen within band pixels around shown
// (global coordinates), outside it: where a window's transparent margin
// shows on a desktop that composites nothing.
inline int blackPixelsAround(const QRect& shown, int band) {
    const QRect area = shown.adjusted(-band, -band, band, band);
    const QImage shot = screenArea(area);
    int black = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!shown.contains(area.topLeft() + QPoint(x, y)) && nearBlack(shot.pixel(x, y)))
                ++black;
    return black;
}

// A plain light window below every other, covering the screen, so that
// what a window leaves around itself is seen against it rather than against
// the black root window.
class LightDesktop : public QWidget {
public:
    static QColor colour() { return QColor(0xd8, 0xdc, 0xe3); }

    LightDesktop() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint) {
        QPalette p = palette();
        p.setColor(QPalette::Window, colour());
        setPalette(p);
        setAutoFillBackground(true);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }
    // Shows it and waits until the screen does.
    bool showOnScreen() {
        show();
        const QPoint corner = geometry().bottomRight() - QPoint(2, 2);
        return waitUntil([&] { return screenArea(QRect(corner, QSize(1, 1))).pixelColor(0, 0) == colour(); });
    }
};

}  // namespace kivotest
