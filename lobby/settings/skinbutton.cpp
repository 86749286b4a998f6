/*
 * Turns the pointer's entering and leaving into two time lines whose frame numbers are pixel
 * offsets of the sliding panel. A click in the panel comes back through useSkin() and leaves as
 * SkinBtnClicked. The selected flag, set from outside, decides whether a slide starts at all.
 */
#include "skinbutton.h"

#include <QDebug>
#include <QEvent>
#include <QTimeLine>

#include "widgets/selectedwidget.h"
#include "shadowwidget.h"

namespace {

constexpr int kSlideMs = 300;
constexpr int kSlideStepMs = 20;

QTimeLine* makeTimeLine(QObject* parent) {
    auto* line = new QTimeLine(kSlideMs, parent);
    line->setUpdateInterval(kSlideStepMs);
    return line;
}

}  // namespace

SkinButton::SkinButton(QWidget* parent) : QPushButton(parent) {
    shadow = new ShadowWidget(this);
    shadow->hide();
    enterLine = makeTimeLine(this);
    leaveLine = makeTimeLine(this);
    connect(enterLine, &QTimeLine::frameChanged, this, &SkinButton::moveShadow);
    connect(leaveLine, &QTimeLine::frameChanged, this, &SkinButton::leaveWindow);
    frame = new SelectedWidget(this);
    frame->hide();
    // The previews sit on the dialog's body, so the dialog is the grandparent.
    if (parent && parent->parentWidget())
        connect(this, SIGNAL(SkinBtnClicked(int)), parent->parentWidget(), SLOT(UseSkin(int)));
}

void SkinButton::setSelected() {
    frame->show();
    selected = true;
}

void SkinButton::setUnselected() {
    frame->hide();
    selected = false;
}

void SkinButton::hideShadow() { shadow->hide(); }

// The offset runs from 0 to width(): on a button 200 pixels wide, 0 puts the panel at -200, just
// out of sight, and 200 puts it at 0.
void SkinButton::moveShadow(int offset) { shadow->move(offset - width(), 0); }

// The way back: 0 leaves the panel over the button, width() puts it out at the left.
void SkinButton::leaveWindow(int value) { shadow->move(-value, 0); }

// A button without the property would report 0, the first skin.
void SkinButton::useSkin() { emit SkinBtnClicked(property("skin").toInt()); }

bool SkinButton::event(QEvent* e) {
    if (e->type() == QEvent::Enter) {
        qDebug() << "enterEvent";
        enterLine->setFrameRange(0, width());
        shadow->setGeometry(-width(), 0, width(), height());
        shadow->setFixedSize(width(), height());
        // QTimeLine refuses start() while it is running, so it is stopped first.
        if (enterLine->state() == QTimeLine::Running)
            enterLine->stop();
        if (!selected) {
            enterLine->start();
            shadow->show();
        }
    } else if (e->type() == QEvent::Leave) {
        leaveLine->setFrameRange(0, width());
        if (leaveLine->state() == QTimeLine::Running)
            leaveLine->stop();
        if (!selected)
            leaveLine->start();
    }
    return QPushButton::event(e);
}

void SkinButton::resizeEvent(QResizeEvent* e) {
    QPushButton::resizeEvent(e);
    // At 200 by 120 pixels the badge goes to (85, 80).
    frame->move(width() / 2 - 15, height() - 40);
}
