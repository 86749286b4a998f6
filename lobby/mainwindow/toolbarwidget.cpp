#include "toolbarwidget.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

#include "cmenuex.h"
#include "global.h"
#include "screenfit.h"
#include "userinfomenu.h"
#include "utils.h"

namespace {

struct ButtonForm {
    const char* name;
    int width, height;
    bool hand;       // pointing-hand cursor
    bool checkable;  // page buttons are also flat
    const char* text;
};

// The bar's buttons as the form lays them out (sizes; positions follow in
// resizeEvent).
const ButtonForm kButtons[] = {
    {"btnLogo", 76, 40, false, false, ""},
    {"btnDropdown", 32, 22, false, false, ""},
    {"btnMini", 16, 16, false, false, ""},
    {"btnExit", 16, 16, false, false, ""},
    {"btnMore", 16, 16, false, false, ""},
    {"btnMax", 16, 16, false, false, ""},
    {"btnGamePage", 80, 50, true, true, "游戏库"},
    {"btnBBSPage", 80, 50, true, true, "英雄资料"},
    {"btnUserAvatar", 30, 30, true, false, ""},
    {"btnVideoPage", 80, 50, true, true, "视频"},
    {"btnWebBack", 30, 30, false, false, ""},
    {"btnWebRefresh", 37, 32, true, false, ""},
    {"btnWebHome", 37, 32, true, false, ""},
    {"btnGift", 30, 30, false, false, ""},
    {"btnPay", 30, 31, false, false, ""},
    {"btnVIP", 30, 30, false, false, ""},
    {"btnGameU3D", 80, 50, true, true, "新游戏"},
};

// The main window's slot that the more-menu's items reach.
const char kMoreMenuSlot[] = "on_btnMore_Menu_clicked()";

}  // namespace

ToolbarWidget::ToolbarWidget(QWidget* parent) : QWidget(parent) {
    SetupForm();

    for (QWidget* w : std::initializer_list<QWidget*>{lbNickName, btnLogo, btnMore, btnVIP, btnGift, btnPay})
        w->hide();
    const std::wstring& source = CGlobal::instance()->m_settings.m_source.SourceType;
    if (source == L"Quix" || source == L"KivoLogin" || source == L"Reredev") {
        btnVideoPage->hide();
        btnGameU3D->hide();
    }
    for (QWidget* w : std::initializer_list<QWidget*>{btnWebBack, btnDropdown, btnWebRefresh, btnWebHome})
        w->hide();
    btnWebBack->setEnabled(false);
    btnBBSPage->hide();
    RetranslateForm();
    InitMoreMenu();
}

ToolbarWidget::~ToolbarWidget() {
    if (m_pUserInfoMenu)
        m_pUserInfoMenu->close();
}

void ToolbarWidget::SetupForm() {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ToolbarWidget"));
    resize(939, 77);
    setStyleSheet(QString());
    auto* row = new QHBoxLayout(this);
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    bgTopTileWidget = new QWidget(this);
    bgTopTileWidget->setObjectName(QStringLiteral("bgTopTileWidget"));
    bgTopTileWidget->setAttribute(Qt::WA_StyledBackground);
    row->addWidget(bgTopTileWidget);

    for (const ButtonForm& form : kButtons) {
        auto* button = new QPushButton(QString::fromUtf8(form.text), bgTopTileWidget);
        button->setObjectName(QLatin1String(form.name));
        button->setFixedSize(form.width, form.height);
        button->setFocusPolicy(Qt::NoFocus);
        if (form.hand)
            button->setCursor(Qt::PointingHandCursor);
        if (form.checkable) {
            button->setCheckable(true);
            button->setFlat(true);
        }
    }
    lbNickName = new QLabel(bgTopTileWidget);
    lbNickName->setObjectName(QStringLiteral("lbNickName"));
    lbNickName->setFixedSize(111, 24);
    lbNickName->setTextFormat(Qt::PlainText);

    btnLogo = button("btnLogo");
    btnDropdown = button("btnDropdown");
    btnMini = button("btnMini");
    btnExit = button("btnExit");
    btnMore = button("btnMore");
    btnMax = button("btnMax");
    btnMax->setCheckable(true);
    btnGamePage = button("btnGamePage");
    btnBBSPage = button("btnBBSPage");
    btnUserAvatar = button("btnUserAvatar");
    btnVideoPage = button("btnVideoPage");
    btnWebBack = button("btnWebBack");
    btnWebRefresh = button("btnWebRefresh");
    btnWebHome = button("btnWebHome");
    btnGift = button("btnGift");
    btnPay = button("btnPay");
    btnVIP = button("btnVIP");
    btnGameU3D = button("btnGameU3D");
    btnGamePage->setChecked(true);
    btnGameU3D->setChecked(true);

    buttonGroup = new QButtonGroup(this);
    buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
    buttonGroup->setExclusive(false);
    buttonGroup->addButton(btnGamePage);
    buttonGroup->addButton(btnBBSPage);
    buttonGroup->addButton(btnVideoPage);

    QMetaObject::connectSlotsByName(this);
}

void ToolbarWidget::RetranslateForm() {
    btnMax->setToolTip(QStringLiteral("最大化"));
    btnMini->setToolTip(QStringLiteral("最小化"));
    btnExit->setToolTip(QStringLiteral("退出"));
    btnMore->setToolTip(QStringLiteral("系统菜单"));
}

QPushButton* ToolbarWidget::button(const char* objectName) const {
    return bgTopTileWidget->findChild<QPushButton*>(QLatin1String(objectName), Qt::FindDirectChildrenOnly);
}

void ToolbarWidget::InitMoreMenu() {
    m_pMoreMenu = new CMenuEx(this);
    m_pMoreMenu->setObjectName(QStringLiteral("moreSettingMenu"));
    // The items act through the main window, the bar's grandparent.
    QWidget* mainWindow = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    const bool canReach =
        mainWindow && mainWindow->metaObject()->indexOfSlot(
                          QMetaObject::normalizedSignature(kMoreMenuSlot).constData()) >= 0;
    const struct {
        const char* text;
        int id;
    } items[] = {{"换肤", 0}, {"帮助反馈", 3}, {"关于我们", 4}, {"退出平台", 6}};
    for (const auto& item : items) {
        QAction* action = m_pMoreMenu->addAction(QString::fromUtf8(item.text));
        action->setProperty("id", item.id);
        if (canReach)
            connect(action, SIGNAL(triggered()), mainWindow, SLOT(on_btnMore_Menu_clicked()));
    }
    m_pUserInfoMenu = new UserInfoMenu(this);
    m_pUserInfoMenu->hide();
}

QString ToolbarWidget::AvatarStyleSheet(const QString& No) {
    return QStringLiteral("#btnUserAvatar{border-image:url(:/new/Resources/ui/header/%1.jpg);}").arg(No);
}

void ToolbarWidget::InitAvatar() {
    btnUserAvatar->setStyleSheet(
        AvatarStyleSheet(QString::fromStdWString(CGlobal::instance()->m_settings.m_kivoNet.HeaderNo)));
}

void ToolbarWidget::setAvatar(QString No) {
    btnUserAvatar->setStyleSheet(AvatarStyleSheet(No));
    CGlobal::instance()->m_settings.SetHeaderNo(No.toStdWString());
}

void ToolbarWidget::setNickName() {
    const QString name = CGlobal::instance()->m_account.NickName;
    lbNickName->setText(name);
    btnUserAvatar->setToolTip(name);
    m_pUserInfoMenu->setUserName();
}

void ToolbarWidget::PlaceUnder(QWidget* menu, QPushButton* anchor) const {
    // A menu not shown yet has no size of its own until it is laid out.
    menu->adjustSize();
    const QPoint p = mapToGlobal(anchor->pos());
    screenfit::MoveInside(menu, QPoint(p.x() - menu->width() / 2 + 15, p.y() + anchor->height() + 5));
}

void ToolbarWidget::on_btnMore_clicked() {
    PlaceUnder(m_pMoreMenu, btnMore);
    m_pMoreMenu->show();
}

void ToolbarWidget::on_btnUserAvatar_clicked() {
    PlaceUnder(m_pUserInfoMenu, btnUserAvatar);
    m_pUserInfoMenu->show();
}

void ToolbarWidget::on_btnFeedback_clicked() {
    CUtils::OpenUrl(QString::fromStdWString(CGlobal::instance()->m_settings.m_webUrl.SurveyUrl));
}

void ToolbarWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int W = width();
    btnUserAvatar->move(15, 15);
    lbNickName->move(btnUserAvatar->x() + btnUserAvatar->width() + 10, 30);

    const int afterLogo = btnLogo->x() + btnLogo->width() + 11;
    btnDropdown->move(afterLogo, 29);
    btnWebBack->move(afterLogo, 20);
    btnWebRefresh->move(btnWebBack->x() + btnWebBack->width() + 11, 20);
    btnWebHome->move(btnWebRefresh->x() + btnWebRefresh->width() + 11, 22);

    btnGamePage->move(138, 20);
    btnBBSPage->move(276, 20);
    btnVideoPage->move(414, 20);
    btnGameU3D->move(276, 18);

    btnExit->move(W - 10 - btnExit->width(), 10);
    btnMax->move(btnExit->x() - 10 - btnMax->width(), 10);
    btnMini->move(btnMax->x() - 10 - btnMini->width(), 10);
    btnMore->move(btnMini->x() - 10 - btnMore->width(), 10);

    btnGift->move(btnMini->x() - 80 - btnMini->width(), 6);
    btnPay->move(btnGift->x() - 10 - btnPay->width(), 6);
    btnVIP->move(btnPay->x() - 10 - btnVIP->width(), 6);
}

void ToolbarWidget::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange)
        RetranslateForm();
    QWidget::changeEvent(e);
}

void ToolbarWidget::showEvent(QShowEvent* e) { QWidget::showEvent(e); }

void ToolbarWidget::paintEvent(QPaintEvent*) {
    // Lets the skin's style sheet draw the bar's background.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
