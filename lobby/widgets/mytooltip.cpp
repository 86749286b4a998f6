/*
 * Shows a frameless hint window while the mouse is over a target widget. setTarget() puts an event
 * filter on the target, and eventFilter() turns its Enter and Leave into show and hide. The hint's
 * life is tied to the target: when the target is destroyed, the hint deletes itself, so it must be
 * created with new.
 */
#include "mytooltip.h"

#include "ui_mytooltip.h"

#include <QEvent>

#include "screenfit.h"
#include "translucency.h"

MyToolTip::MyToolTip(QWidget* parent) : QDialog(parent), ui(new Ui::MyToolTip) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    translucency::SetBackground(this);
    // A hover hint must not take the keyboard from the window under it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    ui->lbTitle->hide();
}

MyToolTip::~MyToolTip() { delete ui; }

void MyToolTip::setTarget(QWidget* target) {
    if (!target || target == m_target)
        return;
    // The old target is let go completely; otherwise its destruction would still delete a hint now
    // serving another widget.
    if (m_target) {
        m_target->removeEventFilter(this);
        disconnect(m_target, &QObject::destroyed, this, &QObject::deleteLater);
    }
    m_target = target;
    target->installEventFilter(this);
    target->setAttribute(Qt::WA_MouseTracking);
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
}

void MyToolTip::setText(const QString& text) { ui->lbText->setText(text); }

void MyToolTip::setTextStyle(const QString& styleSheet) { ui->lbText->setStyleSheet(styleSheet); }

void MyToolTip::setTitle(const QString& title) {
    ui->lbTitle->show();
    ui->lbTitle->setText(title);
}

void MyToolTip::setTitleStyle(const QString& styleSheet) { ui->lbTitle->setStyleSheet(styleSheet); }

bool MyToolTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        if (event->type() == QEvent::Enter) {
            // Where its owner (or the first show) placed it, as far as the
            // screen's available area allows.
            show();
            screenfit::MoveInside(this, pos());
        } else if (event->type() == QEvent::Leave)
            hide();
    }
    return QDialog::eventFilter(watched, event);
}
