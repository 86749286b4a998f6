/*
 * Draws a horizontal progress bar from images: paintEvent stretches the background over the
 * widget, then lays the chunk image over the width that fillWidth() works out from the bar's value
 * and range.
 */
#include "cprogressbar.h"

#include <QPainter>

CProgressBar::CProgressBar(QWidget* parent) : QProgressBar(parent) {
    setOrientation(Qt::Horizontal);
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_backgroundImage.load(QStringLiteral("ui/games/operation/bg_progrss.jpg"));
    m_frontImage.load(QStringLiteral("ui/games/operation/bg_progress_chunk_front.png"));
    m_chunkImage.load(QStringLiteral("ui/games/operation/bg_progress_chunk.jpg"));
    // Without its skin image the bar keeps the size its layout gives it
    // rather than shrinking to nothing.
    if (!m_backgroundImage.isNull())
        setFixedSize(m_backgroundImage.size());
}

CProgressBar::CProgressBar(const QString& backgroundImage, const QString& chunkImage, QWidget* parent)
    : QProgressBar(parent), m_chunkImage(chunkImage), m_backgroundImage(backgroundImage) {}

int CProgressBar::fillWidth() const {
    // An empty range gives no fill and keeps the division below from dividing by zero.
    if (maximum() <= minimum())
        return 0;
    double ratio = double(value() - minimum()) / double(maximum() - minimum());
    // A value below the minimum, as after reset(), counts as 0. At width 202, range 0 to 100 and
    // value 25, the fill is 200 * 0.25 = 50 px.
    ratio = qBound(0.0, ratio, 1.0);
    return int((width() - 2) * ratio);
}

void CProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(rect(), m_backgroundImage);
    const int fill = fillWidth();
    if (fill > 0)
        painter.drawImage(QRect(0, 0, fill, height()), m_chunkImage);
}
