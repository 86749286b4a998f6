/*
 * Passes the four pixmaps on to the base class and fades the button through an opacity effect.
 */
#include "pushbuttonex.h"

#include <QGraphicsOpacityEffect>

PushButtonEx::PushButtonEx(QWidget* parent) : StatePixmapButton(parent) {
    setTextColor(QColor(117, 13, 11));
    setDisabledTextColor(QColor(117, 13, 11));
}

void PushButtonEx::setPixmaps(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed,
                              const QPixmap& disabled) {
    setStatePixmaps(normal, hover, pressed, disabled);
}

// QWidget::setEnabled is not virtual, so this only hides it: a call through a base class pointer
// disables the button without the fade.
void PushButtonEx::setEnabled(bool enabled) {
    QPushButton::setEnabled(enabled);
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(enabled ? 1.0 : 0.4);
    setGraphicsEffect(effect);  // replaces and deletes the previous effect
}

void PushButtonEx::setDisabled(bool disabled) { setEnabled(!disabled); }
