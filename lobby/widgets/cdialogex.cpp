#include "cdialogex.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "translucency.h"

void FramelessDrag::press(QWidget* window, const QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_lastGlobalPos = e->globalPos();
    if (QRect(0, 0, window->width(), window->height()).contains(e->pos()))
        m_dragMode = DragArmed;
}

bool FramelessDrag::move(QWidget* window, const QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton) || !m_pressed || m_dragMode != DragArmed)
        return false;
    QWidget* top = window->window();
    // Only a press the window system really saw can be handed to the window
    // manager; events made by the program itself are moved here.
    QWindow* handle = e->spontaneous() ? top->windowHandle() : nullptr;
    if (handle && handle->startSystemMove()) {
        // The window manager owns the pointer until the button goes up and
        // swallows that release, so the drag ends here on our side.
        m_pressed = false;
        m_dragMode = Released;
        return true;
    }
    top->move(top->pos() + (e->globalPos() - m_lastGlobalPos));
    m_lastGlobalPos = e->globalPos();
    return false;
}

void FramelessDrag::release(const QMouseEvent* e) {
    m_dragMode = Released;
    if (e->button() == Qt::LeftButton)
        m_pressed = false;
}

CDialogEx::CDialogEx(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags | Qt::FramelessWindowHint) {
    translucency::SetBackground(this);
}

void CDialogEx::on_btnTitleExit_clicked() { reject(); }

void CDialogEx::mousePressEvent(QMouseEvent* e) { m_drag.press(this, e); }

void CDialogEx::mouseReleaseEvent(QMouseEvent* e) { m_drag.release(e); }

void CDialogEx::mouseMoveEvent(QMouseEvent* e) { m_drag.move(this, e); }

void CDialogEx::paintEvent(QPaintEvent*) {
    // The look comes from the style sheet and the children.
    QPainter painter(this);
}
