/*
 * Keeps a button's selected flag and its badge child in step through setSelected(), which a left
 * press and setSelectedByName() both go through.
 */
#include "headbutton.h"

#include "selectedwidget.h"

#include <QMouseEvent>

HeadButton::HeadButton(QWidget* parent) : QPushButton(parent), m_frame(new SelectedWidget(this)) {
    m_frame->move(0, 0);
    m_frame->hide();
}

void HeadButton::setName(const QString& name) { m_name = name; }

void HeadButton::setSelectedByName(const QString& name) { setSelected(name == m_name); }

void HeadButton::setSelected(bool selected) {
    m_selected = selected;
    m_frame->setVisible(selected);
}

// Asks for the badge's own hidden flag, so the answer holds even while the button's window isn't
// shown.
bool HeadButton::isBadgeVisible() const { return !m_frame->isHidden(); }

// Changes the badge alone; isSelected() keeps its value.
void HeadButton::showBadge() { m_frame->show(); }

void HeadButton::hideBadge() { m_frame->hide(); }

void HeadButton::mousePressEvent(QMouseEvent* e) {
    // The press selects; the button never emits its own clicked().
    if (e->button() != Qt::LeftButton)
        return;
    setSelected(true);
    emit BtnClicked(m_name);
}
