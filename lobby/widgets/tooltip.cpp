/*
 * Shows a label in a frameless bubble centred above a point.
 */
#include "tooltip.h"

#include "ui_tooltip.h"

ToolTip::ToolTip(QWidget* parent) : QWidget(parent), ui(new Ui::ToolTip) {
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

ToolTip::~ToolTip() { delete ui; }

void ToolTip::showText(const QString& text, const QPoint& pos) {
    ui->label->setText(text);
    // Uses the present size: a bubble of 100 x 40 shown at (200, 90) gets its corner at (150, 50).
    move(pos.x() - width() / 2, pos.y() - height());
    show();
}

QString ToolTip::text() const { return ui->label->text(); }
