/*
 * Makes windows translucent where a compositor runs and does without the shadow margin elsewhere.
 * SetBackground records its answer in the window's attribute and AddDropShadow reads it there, so
 * SetBackground has to run first, and the box must already sit in its parent's layout.
 */
#include "translucency.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QLayout>
#include <QWidget>

#include "oslayer/ewmh.h"

namespace translucency {

namespace {

// One dimension of a size limit, less the margin; "no limit" stays.
int less(int limit, int margin, int unlimited) {
    // QWIDGETSIZE_MAX means no maximum; with the margin taken off it would turn into a real limit.
    if (limit >= unlimited || limit <= 0)
        return limit;
    return qMax(0, limit - margin);
}

}  // namespace

bool Available() { return kos::x11CompositorRunning(); }

bool SetBackground(QWidget* window) {
    const bool translucent = Available();
    window->setAttribute(Qt::WA_TranslucentBackground, translucent);
    return translucent;
}

void AddDropShadow(QWidget* box) {
    QWidget* window = box->window();
    if (window->testAttribute(Qt::WA_TranslucentBackground)) {
        auto* shadow = new QGraphicsDropShadowEffect(box);
        shadow->setOffset(0, 0);
        shadow->setColor(QColor(QStringLiteral("Gray")));
        shadow->setBlurRadius(18);
        box->setGraphicsEffect(shadow);
        return;
    }
    QLayout* layout = box->parentWidget() ? box->parentWidget()->layout() : nullptr;
    if (!layout)
        return;
    // Read before they are cleared, as the window shrinks by them: margins of 10 turn a fixed 600
    // x 400 into 580 x 380. A second call finds 0 and changes nothing.
    const QMargins m = layout->contentsMargins();
    layout->setContentsMargins(0, 0, 0, 0);
    const int dw = m.left() + m.right();
    const int dh = m.top() + m.bottom();
    // The minimum goes down before the maximum so that it does not exceed it, and the resize comes
    // last because the old limits would hold it back.
    window->setMinimumSize(less(window->minimumWidth(), dw, QWIDGETSIZE_MAX),
                           less(window->minimumHeight(), dh, QWIDGETSIZE_MAX));
    window->setMaximumSize(less(window->maximumWidth(), dw, QWIDGETSIZE_MAX),
                           less(window->maximumHeight(), dh, QWIDGETSIZE_MAX));
    window->resize(qMax(0, window->width() - dw), qMax(0, window->height() - dh));
}

}  // namespace translucency
