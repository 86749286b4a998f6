#pragma once
// The message bubble: a small translucent bar just below the top-left
// corner of the game window's client area that follows the game window (it
// looks a few times a second where the window stands),
// offers one action (certify now, or view details) and a close icon, and
// closes itself after 15 seconds. At most one is on screen: a new request
// while it is visible replaces its text and restarts its 15 seconds.
#include <QBasicTimer>
#include <QPainterPath>
#include <QPixmap>
#include <QPoint>
#include <QRectF>
#include <QWidget>

#include "uiservices.h"
#include "uitypes.h"

namespace portalkit::ui {

class MessageBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    static constexpr int kOffsetY = 50;  // below the client-area origin
    static constexpr int kCloseMs = 15000;

    struct Layout {
        QRectF content;
        QRectF action;  // empty without an action text
        QRectF close;
        int width = 0;
    };

    // Shows or updates the process-wide bubble; any thread.
    static void Show(const BubbleContent& config);
    // The bubble window while it is open (GUI thread).
    static MessageBubble* current();
    // Closes the bubble, if one is open (GUI thread).
    static void closeCurrent();

    static Layout computeLayout(const BubbleContent& config);

    const Layout& layout() const { return m_layout; }
    const BubbleContent& config() const { return m_config; }
    // The action text: the button name, else the link name.
    static QString actionText(const BubbleContent& config);
    QString action() const;

signals:
    // The bubble's action ran (tests).
    void actionStarted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    explicit MessageBubble(const BubbleContent& config);
    void showOnGui(const BubbleContent& config);
    void apply(const BubbleContent& config);
    // The bar: square on the left, round on the right.
    QPainterPath barShape() const;
    void follow();
    void runAction();

    BubbleContent m_config;
    Layout m_layout;
    WindowId m_owner = 0;  // the window it stands on
    QPoint m_origin;       // the owner's client-area origin when last placed
    int m_looks = 0;
    QPixmap m_closeIcon;
    QBasicTimer m_followTimer;
    QBasicTimer m_closeTimer;
};

}  // namespace portalkit::ui
