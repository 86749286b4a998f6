/*
 * Shows a notice bar over the owner's window and keeps it there until it is closed or its time
 * runs out. Show passes the content to the GUI thread, which refreshes a visible bubble or builds
 * a new one. The rectangles from computeLayout serve painting, hovering and clicking alike, so
 * what is drawn is also what reacts. One timer follows the owner's window and the other closes the
 * bubble; closing also deletes the widget, which clears the guarded g_bubble. A dialog opened by
 * the action suspends the closing timer until it finishes.
 */
#include "messagebubble.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimerEvent>

#include <cmath>

#include "oslayer/clock.h"
#include "oslayer/ewmh.h"
#include "guithread.h"
#include "ownerwindow.h"
#include "portaldialogs.h"
#include "uiservices.h"

namespace portalkit::ui {
namespace {

constexpr int kCentreY = MessageBubble::kHeight / 2;
constexpr qreal kContentX = 10;
constexpr qreal kContentMaxWidth = 250;
constexpr qreal kGap = 20;
constexpr qreal kCloseSize = 28;
constexpr qreal kCloseY = 8;
// How often the bubble looks where its window is, and every how many looks
// it asks again which window that is: a few questions a second to the
// display, none to the debug log.
constexpr int kFollowMs = 250;
// With 250 ms a look, four looks mean the owner is asked for about once a second.
constexpr int kOwnerEveryLooks = 4;
// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores: 0xC3 is 195
// of 255, a black about three quarters opaque.
const QColor kBarColour = QColor::fromRgba(0xC3000000);
const QColor kContentColour = QColor::fromRgba(0xFFFFFFFF);
const QColor kActionColour = QColor::fromRgba(0xFFD78B1C);

// The one bubble of the process; GUI thread only.
QPointer<MessageBubble> g_bubble;

// The family is looked up once, at the first call, because the font database needs the application
// object. Sizes are in pixels, not points, to match the fixed pixel measures of the layout.
QFont bubbleFont(int pixels) {
    static const QString family = [] {
        const QString wanted = QStringLiteral("Microsoft YaHei");
        return QFontDatabase().families().contains(wanted, Qt::CaseInsensitive) ? wanted : QStringLiteral("Arial");
    }();
    QFont font(family);
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    return font;
}

// The height of 1000 is only room to measure in. The box is then centred on the bar, so a text 38
// high starts 19 above kCentreY, and its left edge is put back on x, from which the font's metrics
// may have shifted it.
QRectF measured(const QFont& font, qreal x, qreal maxWidth, const QString& text, int flags) {
    QFontMetricsF metrics(font);
    QRectF box = metrics.boundingRect(QRectF(x, 0, maxWidth, 1000), flags | Qt::AlignLeft | Qt::AlignTop, text);
    box.moveLeft(x);
    box.moveTop(kCentreY - box.height() / 2);
    return box;
}

}  // namespace

QString MessageBubble::actionText(const BubbleContent& config) {
    return !config.buttonName.isEmpty() ? config.buttonName : config.linkName;
}

// Lays the parts out from left to right, each kGap after the last. A content 100 wide ends at 110;
// without an action the close button spans 130 to 158 and the width is 163. An action 64 wide
// takes 130 to 194, which moves the button to 214 to 242 and makes the width 247.
MessageBubble::Layout MessageBubble::computeLayout(const BubbleContent& config) {
    Layout l;
    l.content = measured(bubbleFont(14), kContentX, kContentMaxWidth, config.content, Qt::TextWordWrap);
    qreal right = l.content.right();
    const QString action = actionText(config);
    if (!action.isEmpty()) {
        l.action = measured(bubbleFont(16), right + kGap, 4000, action, 0);
        right = l.action.right();
    }
    l.close = QRectF(right + kGap, kCloseY, kCloseSize, kCloseSize);
    l.width = static_cast<int>(std::ceil(l.close.right())) + 5;
    return l;
}

MessageBubble::MessageBubble(const BubbleContent& config)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    sdkWindow(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // Must be settled before apply() below, which reads this attribute to decide whether the
    // window needs a mask.
    setAttribute(Qt::WA_TranslucentBackground, kos::x11CompositorRunning());
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without tracking, moves arrive only while a button is held, and the pointing hand would not
    // show on hovering.
    setMouseTracking(true);
    setWindowTitle(QStringLiteral("防沉迷气泡"));
    setWindowOpacity(254.0 / 255.0);
    // A missing icon draws nothing.
    m_closeIcon = QPixmap(QStringLiteral(":/portalkit/bubble_close.png"));
    apply(config);
}

// Serves the constructor and the refresh of a visible bubble. The configuration and layout are
// stored first because action() and barShape() read them.
void MessageBubble::apply(const BubbleContent& config) {
    m_config = config;
    m_layout = computeLayout(config);
    if (!action().isEmpty()) {
        services().debugLog(!config.buttonName.isEmpty() ? QStringLiteral("绘制立即认证")
                                                         : QStringLiteral("绘制查看详情"));
    }
    setFixedSize(m_layout.width, kHeight);
    // Where the desktop draws no window see-through, the bar's round end is
    // cut out of the window itself.
    if (!testAttribute(Qt::WA_TranslucentBackground))
        setMask(QRegion(barShape().toFillPolygon().toPolygon()));
    update();
}

QString MessageBubble::action() const { return actionText(m_config); }

// Square on the left, a half circle on the right: the arc starts at the top (90 degrees) and
// sweeps 180 clockwise to the bottom. One pixel less each way keeps the outline inside the widget.
// Painting and the mask share this shape.
QPainterPath MessageBubble::barShape() const {
    const qreal w = m_layout.width - 1;
    const qreal h = kHeight - 1;
    QPainterPath bar;
    bar.moveTo(0, 0);
    bar.lineTo(w - h / 2, 0);
    bar.arcTo(QRectF(w - h, 0, h, h), 90, -180);
    bar.lineTo(0, h);
    bar.closeSubpath();
    return bar;
}

void MessageBubble::Show(const BubbleContent& config) {
    services().debugLog(QStringLiteral("气泡展示，第 %1 秒，content=%2").arg(config.moment).arg(config.content));
    // The content is captured by value, so the task does not depend on the caller's reference.
    runOnGui([config] {
        const WindowId owner = config.content.isEmpty() ? 0 : services().masterWindow();
        QRect area;
        if (!owner || !services().windowArea(owner, area)) {
            // Nothing to say, or nothing to stand on.
            closeCurrent();
            return;
        }
        // A visible bubble changes in place and its time starts again; its owner and position are
        // left to follow().
        if (g_bubble && g_bubble->isVisible()) {
            g_bubble->apply(config);
            g_bubble->m_closeTimer.start(static_cast<int>(kos::scaled(kCloseMs).count()), g_bubble);
            return;
        }
        // This removes a bubble that exists but is hidden. Qt deletes it later, from the event
        // loop, so g_bubble is pointed at the new one right away.
        closeCurrent();
        auto* bubble = new MessageBubble(config);
        g_bubble = bubble;
        bubble->m_owner = owner;
        bubble->m_origin = area.topLeft();
        bubble->move(area.topLeft() + QPoint(0, kOffsetY));
        standOver(bubble, owner, false);
        bubble->m_followTimer.start(kFollowMs, bubble);
        bubble->m_closeTimer.start(static_cast<int>(kos::scaled(kCloseMs).count()), bubble);
        bubble->show();
    });
}

MessageBubble* MessageBubble::current() { return g_bubble.data(); }

void MessageBubble::closeCurrent() {
    if (g_bubble)
        g_bubble->close();
}

void MessageBubble::follow() {
    // An answer of 0 keeps the previous owner. After a change of owner, the position check below
    // already uses the new window in the same look.
    if (++m_looks % kOwnerEveryLooks == 0) {
        const WindowId owner = services().masterWindow(true);
        if (owner && owner != m_owner) {
            m_owner = owner;
            standOver(this, owner, false);
        }
    }
    // Over a game that bypasses the window manager nobody but the bubble
    // keeps it above a game that raised itself.
    if (windowFlags().testFlag(Qt::X11BypassWindowManagerHint) && kos::x11WindowAbove(m_owner, internalWinId()))
        raise();
    QRect area;
    // A window whose area cannot be had leaves the bubble where it is. Only the top left corner
    // counts, so a mere resize moves nothing.
    if (!services().windowArea(m_owner, area) || area.topLeft() == m_origin)
        return;
    m_origin = area.topLeft();
    move(m_origin + QPoint(0, kOffsetY));
}

void MessageBubble::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_followTimer.timerId()) {
        follow();
    } else if (event->timerId() == m_closeTimer.timerId()) {
        // The timer would repeat, so it is stopped to fire once.
        m_closeTimer.stop();
        close();
    } else {
        QWidget::timerEvent(event);
    }
}

void MessageBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Source mode overwrites the old pixels, alpha included; drawing transparent in the normal
    // mode would leave them standing. The normal mode is restored before the bar and texts are
    // blended on top.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    p.fillPath(barShape(), kBarColour);

    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    // The font sizes here and below must stay those computeLayout measured with, or the texts no
    // longer fit their rectangles.
    p.setFont(bubbleFont(14));
    p.setPen(kContentColour);
    p.drawText(m_layout.content, flags | Qt::TextWordWrap, m_config.content);
    if (!m_layout.action.isEmpty()) {
        p.setFont(bubbleFont(16));
        p.setPen(kActionColour);
        p.drawText(m_layout.action, flags, action());
    }
    if (!m_closeIcon.isNull())
        p.drawPixmap(m_layout.close, m_closeIcon, QRectF(m_closeIcon.rect()));
}

void MessageBubble::mouseMoveEvent(QMouseEvent* event) {
    const bool over =
        m_layout.close.contains(event->pos()) || (!m_layout.action.isEmpty() && m_layout.action.contains(event->pos()));
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MessageBubble::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (m_layout.close.contains(event->pos()))
        close();
    else if (!m_layout.action.isEmpty() && m_layout.action.contains(event->pos()))
        runAction();
}

// The label plays no part in the choice: the certification function comes first, then a non-empty
// link, and with neither the click does nothing.
void MessageBubble::runAction() {
    QDialog* dialog = nullptr;
    QPointer<MessageBubble> self(this);
    if (m_config.buttonFunc == QLatin1String("wssfxx")) {
        // A certification that stands ends the bubble with it.
        dialog = RealNameCertDialog::open(this, nullptr, [self] {
            if (self)
                self->close();
        });
    } else if (!m_config.linkUrl.isEmpty()) {
        dialog = CommonDialog::openModal(this, m_config.linkUrl);
    }
    // Without a dialog the closing timer simply runs on and no start is announced.
    if (!dialog)
        return;
    emit actionStarted();
    // The page opened from the bubble lives in it: the bubble does not
    // close under the player's hands, and counts its 15 seconds afresh
    // once the page has gone.
    m_closeTimer.stop();
    // With the bubble as context, the connection is dropped if the bubble goes before the dialog
    // finishes.
    connect(dialog, &QDialog::finished, this,
            [this] { m_closeTimer.start(static_cast<int>(kos::scaled(kCloseMs).count()), this); });
}

void MessageBubble::closeEvent(QCloseEvent* event) {
    // The widget outlives its closing until the deferred deletion, so the timers are stopped here
    // to keep them from firing in between.
    m_followTimer.stop();
    m_closeTimer.stop();
    QWidget::closeEvent(event);
}

}  // namespace portalkit::ui
