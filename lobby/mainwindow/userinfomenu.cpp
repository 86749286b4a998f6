#include "userinfomenu.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/global.h"
#include "widgets/labelex.h"

namespace {
// Menu windows share their set-up, so it is done once per process.
bool s_shadowRemoved = false;

QPushButton* menuButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}
}  // namespace

UserInfoMenu::UserInfoMenu(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("UserInfoMenu"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(125, 120);
    setStyleSheet(QStringLiteral("* {\n\tfont-size:12px;\n}"));
    // The menu takes the focus when it opens, so that losing it closes it.
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    bgMenuWidget = new QWidget(this);
    bgMenuWidget->setObjectName(QStringLiteral("bgMenuWidget"));
    bgMenuWidget->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(bgMenuWidget);

    auto* column = new QVBoxLayout(bgMenuWidget);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(0);
    auto* nameRow = new QHBoxLayout;
    nameRow->setObjectName(QStringLiteral("horizontalLayout"));
    nameRow->setSpacing(6);
    nameRow->setContentsMargins(9, 0, 9, 0);
    btnUserIcon = menuButton(bgMenuWidget, "btnUserIcon");
    btnUserIcon->setFixedSize(16, 16);
    nameRow->addWidget(btnUserIcon);
    btnUserName = menuButton(bgMenuWidget, "btnUserName");
    btnUserName->setCursor(Qt::PointingHandCursor);
    nameRow->addWidget(btnUserName);
    lbUserName = new LabelEx(bgMenuWidget);
    lbUserName->setObjectName(QStringLiteral("lbUserName"));
    lbUserName->setTextFormat(Qt::PlainText);
    nameRow->addWidget(lbUserName, 1);
    column->addLayout(nameRow);
    btnSetHead = menuButton(bgMenuWidget, "btnSetHead");
    btnSetHead->setCursor(Qt::PointingHandCursor);
    column->addWidget(btnSetHead);
    btnSwitchUser = menuButton(bgMenuWidget, "btnSwitchUser");
    btnSwitchUser->setCursor(Qt::PointingHandCursor);
    column->addWidget(btnSwitchUser);

    // Our own slot is joined first, so the menu is gone before the main
    // window's user switch (joined later by the main window) runs.
    QMetaObject::connectSlotsByName(this);

    btnUserName->hide();
    RetranslateForm();
    installEventFilter(this);
}

void UserInfoMenu::RetranslateForm() { btnSwitchUser->setText(tr("Logout")); }

void UserInfoMenu::setUserName() {
    const QString name = CGlobal::instance()->m_account.NickName;
    lbUserName->setFullText(name);
    btnUserName->setText(name);
    btnSetHead->setText(QStringLiteral("换头像"));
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

void UserInfoMenu::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange)
        RetranslateForm();
    QWidget::changeEvent(e);
}
