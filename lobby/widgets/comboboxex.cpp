/*
 * Paints the combo box as one stretched icon and keeps an editable box's line edit clear of both
 * ends.
 */
#include "comboboxex.h"

#include "widgetresources.h"

#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

ComboBoxEx::ComboBoxEx(QWidget* parent) : QComboBox(parent) { initWidgetResources(); }

void ComboBoxEx::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap icon(QStringLiteral(":/LoginDialog/Login/icon_acc.png"));
    painter.drawPixmap(0, 0, icon.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void ComboBoxEx::resizeEvent(QResizeEvent* e) {
    // The base call lays the line edit out afresh, so the 20 px shift doesn't add up over resizes.
    QComboBox::resizeEvent(e);
    if (QLineEdit* edit = lineEdit()) {
        const QRect g = edit->geometry();
        edit->setGeometry(g.x() + 20, g.y(), width() - 40, g.height());
    }
}
