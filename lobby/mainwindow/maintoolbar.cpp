/*
 * Builds the whole bar as one row in the constructor; afterwards only the name label's text is
 * changed here. No click is connected in this class: buttons are reached by object name, or
 * through the pointers kept for the maximise and back buttons.
 */
#include "maintoolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOption>

namespace {

// The parent owns the button. Without a focus policy a click leaves the keyboard focus where it
// was.
QPushButton* windowButton(QWidget* parent, const char* name, const QString& tip) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(32, 32);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tip);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

MainToolbar::MainToolbar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("toolbarWidget"));
    setFixedHeight(80);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 14, 0);
    row->setSpacing(10);

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("lbLogo"));
    logo->setFixedSize(44, 44);
    logo->setScaledContents(true);
    logo->setPixmap(QPixmap(QStringLiteral("ui/mainwindow/logo.png")));
    row->addWidget(logo);

    auto* name = new QLabel(QStringLiteral("Kivo.net"), this);
    name->setObjectName(QStringLiteral("lbAppName"));
    row->addWidget(name);
    row->addSpacing(36);

    auto* games = new QPushButton(QStringLiteral("游戏库"), this);
    games->setObjectName(QStringLiteral("btnGamePage"));
    games->setCheckable(true);
    // Marked from the start, before any click has chosen a page.
    games->setChecked(true);
    games->setCursor(Qt::PointingHandCursor);
    games->setFocusPolicy(Qt::NoFocus);
    row->addWidget(games);

    // Navigation of the web page; disabled until a page can go back.
    m_btnWebBack = new QPushButton(QStringLiteral("返回"), this);
    m_btnWebBack->setObjectName(QStringLiteral("btnWebBack"));
    m_btnWebBack->setEnabled(false);
    m_btnWebBack->setFocusPolicy(Qt::NoFocus);
    // Hidden as well as disabled: enabling it does not make it appear, so whoever gets it from
    // webBackButton() must also show it.
    m_btnWebBack->hide();
    row->addWidget(m_btnWebBack);

    // The stretch takes all spare width, which keeps what was added before it at the left and
    // pushes the name and the window buttons to the right edge.
    row->addStretch(1);

    m_lbUserName = new QLabel(this);
    m_lbUserName->setObjectName(QStringLiteral("lbUserName"));
    row->addWidget(m_lbUserName);
    auto* switchUser = new QPushButton(QStringLiteral("切换账号"), this);
    switchUser->setObjectName(QStringLiteral("btnSwitchUser"));
    switchUser->setCursor(Qt::PointingHandCursor);
    switchUser->setFocusPolicy(Qt::NoFocus);
    row->addWidget(switchUser);
    row->addSpacing(16);

    row->addWidget(windowButton(this, "btnMini", QStringLiteral("最小化")));
    m_btnMax = windowButton(this, "btnMax", QStringLiteral("最大化"));
    // Checkable, so that the mark can stand for a maximised window. A click toggles it by itself,
    // so the window has to set it again from its real state.
    m_btnMax->setCheckable(true);
    row->addWidget(m_btnMax);
    row->addWidget(windowButton(this, "btnExit", QStringLiteral("关闭")));
}

void MainToolbar::setNickName(const QString& name) { m_lbUserName->setText(name); }

void MainToolbar::paintEvent(QPaintEvent*) {
    // Lets the skin's style sheet draw the bar's background.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
