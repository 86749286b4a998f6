#include "cmenuex.h"

#include <QEvent>

#include "translucency.h"

namespace {
// Menu windows share their set-up, so it is done once per process.
bool s_shadowRemoved = false;
}  // namespace

CMenuEx::CMenuEx(QWidget* parent) : QMenu(parent) {
    translucency::SetBackground(this);
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("* {font-size:12px;}"));
}

bool CMenuEx::shadowRemoved() { return s_shadowRemoved; }

bool CMenuEx::event(QEvent* e) {
    if (e->type() == QEvent::WinIdChange && !s_shadowRemoved) {
        // X11 has no window-class shadow to clear: a frameless popup gets
        // none from us, and compositors are left to their own rules.
        s_shadowRemoved = true;
    }
    return QMenu::event(e);
}
