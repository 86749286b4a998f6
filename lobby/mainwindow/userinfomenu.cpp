#include "userinfomenu.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>

#include "services/global.h"
#include "ui_userinfomenu.h"
#include "widgets/labelex.h"
#include "widgets/translucency.h"

namespace {
// Menu windows share their set-up, so it is done once per process.
bool s_shadowRemoved = false;
}  // namespace

UserInfoMenu::UserInfoMenu(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), ui(std::make_unique<Ui_UserInfoMenu>()) {
    translucency::SetBackground(this);
    // The form makes the menu take the focus when it opens, so that losing
    // it closes it. It joins our own slot first, so the menu is gone before
    // the main window's user switch (joined later by the main window) runs.
    ui->setupUi(this);
    ui->bgMenuWidget->setAttribute(Qt::WA_StyledBackground);
    ui->btnUserName->hide();
    installEventFilter(this);
}

UserInfoMenu::~UserInfoMenu() = default;

LabelEx* UserInfoMenu::userNameLabel() const { return ui->lbUserName; }

void UserInfoMenu::setUserName() {
    const QString name = PlayerAccount().NickName;
    ui->lbUserName->setFullText(name);
    ui->btnUserName->setText(name);
    ui->btnSetHead->setText(QStringLiteral("换头像"));
}

bool UserInfoMenu::shadowRemoved() { return s_shadowRemoved; }

void UserInfoMenu::on_btnSwitchUser_clicked() { hide(); }

void UserInfoMenu::show() {
    if (isVisible())
        QWidget::hide();
    QWidget::show();
    raise();
    activateWindow();
    setFocus(Qt::PopupFocusReason);
}

void UserInfoMenu::hide() { QWidget::hide(); }

bool UserInfoMenu::event(QEvent* e) {
    if (e->type() == QEvent::WinIdChange && !s_shadowRemoved) {
        // X11 windows carry no class shadow to clear: a frameless window
        // gets none from us, and compositors keep their own rules.
        s_shadowRemoved = true;
    }
    return QWidget::event(e);
}

bool UserInfoMenu::eventFilter(QObject* watched, QEvent* e) {
    if (watched == this && e->type() == QEvent::WindowDeactivate) {
        hide();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void UserInfoMenu::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    // Focus moving to one of our own buttons is not a loss.
    if (!isAncestorOf(QApplication::focusWidget()))
        hide();
}

void UserInfoMenu::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Cancel)) {
        hide();
        return;
    }
    QWidget::keyPressEvent(e);
}

void UserInfoMenu::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QWidget::changeEvent(e);
}
