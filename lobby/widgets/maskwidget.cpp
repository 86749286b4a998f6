/*
 * Dims a window while a listed dialog is open. The single instance filters the application's
 * events, and a Show or Hide from an object whose name is listed shows or hides the mask. Each
 * show places the mask afresh from the main widget's geometry and the margins, then picks between
 * real window opacity and a darkened screen picture, which paintEvent follows by testing
 * m_beneath.
 */
#include "maskwidget.h"

#include <QApplication>
#include <QEvent>
#include <QMutex>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include <atomic>

#include "translucency.h"

MaskWidget* MaskWidget::instance() {
    static std::atomic<MaskWidget*> s_instance{nullptr};
    static QMutex s_mutex;
    if (!s_instance.load()) {
        QMutexLocker lock(&s_mutex);
        // Checked again under the lock, as another caller may have created the mask between the
        // first test and the lock.
        if (!s_instance.load())
            s_instance.store(new MaskWidget);
    }
    return s_instance.load();
}

MaskWidget::MaskWidget(QWidget* parent) : QWidget(parent) {
    setWindowOpacity(0.7);
    setBgColor(QColor(0, 0, 0, 255));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    qApp->installEventFilter(this);
}

void MaskWidget::setMainWidget(QWidget* mainWidget) {
    if (m_mainWidget != mainWidget)
        m_mainWidget = mainWidget;
}

void MaskWidget::setDialogNames(QStringList dialogNames) {
    if (m_dialogNames != dialogNames)
        m_dialogNames = dialogNames;
}

void MaskWidget::setBgColor(QColor bgColor) {
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(bgColor));
    setPalette(pal);
    setAutoFillBackground(true);
}

void MaskWidget::setOpacity(double opacity) { setWindowOpacity(opacity); }

void MaskWidget::setToolbarH(int h) { m_toolbarH = h; }

void MaskWidget::setControlbarH(int h) { m_controlbarH = h; }

void MaskWidget::setListW(int w) { m_listW = w; }

bool MaskWidget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The mask's own Show and Hide are left out, so it can't set itself off even if its name is
    // listed.
    if ((type == QEvent::Show || type == QEvent::Hide) && watched != this &&
        m_dialogNames.contains(watched->objectName())) {
        if (type == QEvent::Show)
            show();
        else
            hide();
    }
    return QWidget::eventFilter(watched, event);
}

void MaskWidget::showEvent(QShowEvent* event) {
    if (m_mainWidget) {
        QRect r = m_mainWidget->geometry();
        // setLeft and setTop move one edge and keep the opposite one, so they shrink the
        // rectangle. A 1000x700 window with list 200, toolbar 50 and control bar 60 gives 800 wide
        // and 700 - 52 - 60 = 588 high.
        r.setLeft(r.left() + m_listW);
        r.setTop(r.top() + m_toolbarH + 2);
        r.setHeight(r.height() - m_controlbarH);
        setGeometry(r);
    }
    // Without a compositor the window's opacity is ignored: the mask then
    // darkens a picture of what it covers, taken before it comes up.
    m_beneath = QPixmap();
    if (!translucency::Available()) {
        const QRect area = geometry();
        if (QScreen* screen = QGuiApplication::screenAt(area.center())) {
            // grabWindow takes its offset from the screen's corner, while geometry() is in desktop
            // coordinates.
            const QPoint at = area.topLeft() - screen->geometry().topLeft();
            m_beneath = screen->grabWindow(0, at.x(), at.y(), area.width(), area.height());
        }
    }
    QWidget::showEvent(event);
}

void MaskWidget::paintEvent(QPaintEvent* event) {
    if (m_beneath.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_beneath);
    QColor veil = palette().color(QPalette::Window);
    // The opacity becomes the veil's alpha: at 0.7 the picture keeps about 30% of its brightness
    // under black.
    veil.setAlphaF(windowOpacity());
    painter.fillRect(rect(), veil);
}
