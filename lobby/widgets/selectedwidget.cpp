/*
 * Paints a translucent dark disc and, over it, a white tick made of two strokes, in a widget of
 * fixed size.
 */
#include "selectedwidget.h"

#include <QPainter>
#include <QPainterPath>

SelectedWidget::SelectedWidget(QWidget* parent) : QWidget(parent, Qt::WindowFlags()) { setFixedSize(kSize, kSize); }

void SelectedWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(QPen(QColor(0, 0, 0), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor(0, 0, 0, 200));
    painter.drawEllipse(QRectF(2, 2, 23, 23));

    painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(7, 14), QPointF(11, 17));
    painter.drawLine(QPointF(12, 17), QPointF(18, 10));
}

void SelectedWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // While the limits are still kSize this changes nothing and so sets off no further resize; it
    // takes effect when the limits were changed from outside.
    setFixedSize(kSize, kSize);
}
