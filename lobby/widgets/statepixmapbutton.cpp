/*
 * Keeps the mouse state apart from the enabled flag and chooses the pixmap from both. The mouse
 * handlers store their state through showState, which asks for a repaint, and then hand the event
 * to QPushButton, so clicks work as usual. paintEvent draws pixmap and text itself, without the
 * icon.
 */
#include "statepixmapbutton.h"

#include <QMouseEvent>
#include <QPainter>

StatePixmapButton::StatePixmapButton(QWidget* parent) : QPushButton(parent) { setAttribute(Qt::WA_Hover); }

void StatePixmapButton::setStatePixmaps(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed,
                                        const QPixmap& disabled) {
    m_pixmaps[Normal] = normal;
    m_pixmaps[Hover] = hover;
    m_pixmaps[Pressed] = pressed;
    m_pixmaps[Disabled] = disabled;
    setIcon(QIcon(normal));
    setIconSize(normal.size());
    // A null pixmap measures 0 x 0 and would collapse the button, so the old size stays.
    if (!normal.isNull())
        setFixedSize(normal.size());
    update();
}

// Being disabled covers the mouse state without clearing it; it counts again once the button is
// enabled.
StatePixmapButton::State StatePixmapButton::state() const { return isEnabled() ? m_mouseState : Disabled; }

void StatePixmapButton::showState(State s) {
    m_mouseState = s;
    if (!m_pixmaps[state()].isNull())
        setIcon(QIcon(m_pixmaps[state()]));
    update();
}

void StatePixmapButton::enterEvent(QEvent* e) {
    showState(Hover);
    QPushButton::enterEvent(e);
}

void StatePixmapButton::leaveEvent(QEvent* e) {
    showState(Normal);
    QPushButton::leaveEvent(e);
}

void StatePixmapButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        showState(Pressed);
    QPushButton::mousePressEvent(e);
}

void StatePixmapButton::mouseReleaseEvent(QMouseEvent* e) {
    // The press grabbed the mouse, so the release arrives here even when the pointer has left the
    // button.
    if (e->button() == Qt::LeftButton)
        showState(rect().contains(e->pos()) ? Hover : Normal);
    QPushButton::mouseReleaseEvent(e);
}

void StatePixmapButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& pm = m_pixmaps[state()].isNull() ? m_pixmaps[Normal] : m_pixmaps[state()];
    if (!pm.isNull())
        painter.drawPixmap((width() - pm.width()) / 2, (height() - pm.height()) / 2, pm);
    if (!text().isEmpty()) {
        painter.setPen(isEnabled() ? m_textColor : m_disabledTextColor);
        // The offset moves only the left edge, so centred text shifts by half of it: an offset of
        // 20 moves it 10 pixels.
        painter.drawText(rect().adjusted(m_textOffset, 0, 0, 0), int(m_textAlignment), text());
    }
}
