#include "ownerwindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <map>

namespace portalkit::ui {
namespace {

// One of the host's own windows, else the game's (a window of another
// client), as a window the SDK's windows can name as their parent.
QWindow* ownerWindow(WindowId id) {
    if (id == 0)
        return nullptr;
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && w->winId() == id)
            return w;
    static std::map<WindowId, QPointer<QWindow>> foreign;
    QPointer<QWindow>& w = foreign[id];
    if (!w)
        w = QWindow::fromWinId(static_cast<WId>(id));
    return w;
}

}  // namespace

void standOver(QWidget* window, WindowId owner, bool centre) {
    QRect area;
    if (QWindow* parent = ownerWindow(owner)) {
        // The native window exists from here on, with its parent named.
        window->winId();
        if (QWindow* handle = window->windowHandle())
            handle->setTransientParent(parent);
        if (!services().windowArea(owner, area))
            area = QRect();
    }
    if (!centre)
        return;
    if (!area.isValid()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
    }
    if (area.isValid())
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace portalkit::ui
