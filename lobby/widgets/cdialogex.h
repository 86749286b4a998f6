#pragma once
// Base of the lobby's frameless dialogs: no system frame, a translucent
// window background where a compositor runs (translucency.h; each dialog's
// style sheet and children draw its look),
// dragged by a left-button press anywhere inside it, and closed (rejected)
// by a child button named "btnTitleExit" such as the one of TitleBarEx.
#include <QDialog>
#include <QPoint>

class QMouseEvent;
class QWidget;

// The drag rule of the frameless windows, kept apart so that windows which
// do not derive from CDialogEx (the web pop-up dialog) follow the same rule.
// Feed it the window's mouse events; it moves window->window().
class FramelessDrag {
public:
    // Left press: remembers the global position; a press inside the
    // window's own rectangle arms the drag.
    void press(QWidget* window, const QMouseEvent* e);
    // Left button held after an armed press: moves the window by the
    // pointer's travel. Where the window manager can move windows itself
    // (X11 with _NET_WM_MOVERESIZE), a real drag is handed over to it: true
    // then (the window manager may change the window's state on the way).
    bool move(QWidget* window, const QMouseEvent* e);
    // Any release disarms; a left release ends the press.
    void release(const QMouseEvent* e);

    bool pressed() const { return m_pressed; }
    bool armed() const { return m_dragMode == DragArmed; }

private:
    enum { Released = 1, DragArmed = 2 };
    bool m_pressed = false;
    int m_dragMode = Released;
    QPoint m_lastGlobalPos;
};

class CDialogEx : public QDialog {
    Q_OBJECT
public:
    explicit CDialogEx(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    void on_btnTitleExit_clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    FramelessDrag m_drag;
};
