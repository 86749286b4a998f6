/*
 * Keeps the whole origin in m_origin and cuts the label's text from it afresh on each new origin
 * and each resize, so a strip that widens shows again what was elided.
 */
#include "originstrip.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace kivoweb {

OriginStrip::OriginStrip(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("kivowebOrigin"));
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setContentsMargins(6, 2, 6, 2);
    setAutoFillBackground(true);
    // As wide as the page, whatever the origin's length; one line high.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    hide();
}

void OriginStrip::setOrigin(const QString& origin) {
    m_origin = origin;
    setToolTip(origin);
    fit();
    setVisible(!origin.isEmpty());
}

QSize OriginStrip::sizeHint() const {
    // Measures the whole origin, not the elided text, so the hint does not shrink with what fit()
    // cuts.
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    return QSize(metrics.horizontalAdvance(m_origin) + m.left() + m.right(), metrics.height() + m.top() + m.bottom());
}

QSize OriginStrip::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void OriginStrip::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void OriginStrip::fit() {
    // The scheme stays in front; the host gives way from its start.
    const int end = m_origin.indexOf(QLatin1String("://"));
    // For https, end is 5 and the first 8 characters stay; without "://" the scheme is empty and
    // the whole origin may be elided.
    const QString scheme = end < 0 ? QString() : m_origin.left(end + 3);
    const QFontMetrics metrics(font());
    const int room = qMax(0, contentsRect().width() - metrics.horizontalAdvance(scheme));
    setText(scheme + metrics.elidedText(m_origin.mid(scheme.size()), Qt::ElideLeft, room));
}

}  // namespace kivoweb
