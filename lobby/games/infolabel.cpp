/*
 * A label that leaves the width to its layout: both size hints report width 0, and the text is
 * elided afresh at each paint to the width it was given.
 */
#include "infolabel.h"

#include <QPainter>
#include <QStyle>

InfoLabel::InfoLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

QSize InfoLabel::sizeHint() const { return QSize(0, QLabel::sizeHint().height()); }

QSize InfoLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

QString InfoLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void InfoLabel::paintEvent(QPaintEvent*) {
    const QString shown = shownText();
    const QString tip = shown == text() ? QString() : text();
    // Unconditional setting would raise a ToolTipChange event at every paint.
    if (toolTip() != tip)
        setToolTip(tip);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}
