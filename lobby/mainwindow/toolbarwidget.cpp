/*
 * Builds the lobby's tool bar and positions its buttons by hand. The constructor hides what the
 * login source or the start page does not need, then creates the two popup menus. The more-menu
 * reaches the main window by a slot name looked up at that moment, so the bar must already sit two
 * levels below that window when it is constructed. Avatar and nickname come from the shared
 * settings and account when their setters are called. resizeEvent() derives the positions anew
 * from the bar's width.
 */
#include "toolbarwidget.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

#include "widgets/cmenuex.h"
#include "services/global.h"
#include "widgets/screenfit.h"
#include "userinfomenu.h"
#include "ui_toolbarwidget.h"
#include "services/utils.h"

namespace {

// The main window's slot that the more-menu's items reach.
const char kMoreMenuSlot[] = "on_btnMore_Menu_clicked()";

}  // namespace

ToolbarWidget::ToolbarWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui_ToolbarWidget>()) {
    ui->setupUi(this);
    // Makes the style sheet's background apply to this child; the bar draws its own in
    // paintEvent().
    ui->bgTopTileWidget->setAttribute(Qt::WA_StyledBackground);

    // Hidden but kept: resizeEvent() still places them and measures other buttons from them, as
    // btnWebBack from btnLogo.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->lbNickName, ui->btnLogo, ui->btnMore, ui->btnVIP, ui->btnGift, ui->btnPay})
        w->hide();
    const std::wstring& source = AppSettings().m_source.SourceType;
    if (source == L"Quix" || source == L"KivoLogin" || source == L"Reredev") {
        ui->btnVideoPage->hide();
        ui->btnGameU3D->hide();
    }
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->btnWebBack, ui->btnDropdown, ui->btnWebRefresh, ui->btnWebHome})
        w->hide();
    // Disabled as well as hidden, so showing it later does not by itself make it clickable.
    ui->btnWebBack->setEnabled(false);
    ui->btnBBSPage->hide();
    InitMoreMenu();
}

// Closes the menu here, while it still exists: the base destructor deletes the bar's children only
// afterwards.
ToolbarWidget::~ToolbarWidget() {
    if (m_pUserInfoMenu)
        m_pUserInfoMenu->close();
}

// Returns null for an unknown name, and also for a button nested deeper than directly in
// bgTopTileWidget.
QPushButton* ToolbarWidget::button(const char* objectName) const {
    return ui->bgTopTileWidget->findChild<QPushButton*>(QLatin1String(objectName), Qt::FindDirectChildrenOnly);
}

void ToolbarWidget::InitMoreMenu() {
    m_pMoreMenu = new CMenuEx(this);
    m_pMoreMenu->setObjectName(QStringLiteral("moreSettingMenu"));
    // The items act through the main window, the bar's grandparent.
    QWidget* mainWindow = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    // indexOfSlot() needs the normalised signature and gives -1 when there is no such slot. Under
    // another kind of window the menu is still built, but its items stay unconnected.
    const bool canReach = mainWindow && mainWindow->metaObject()->indexOfSlot(
                                            QMetaObject::normalizedSignature(kMoreMenuSlot).constData()) >= 0;
    const struct {
        const char* text;
        int id;
    } items[] = {{"换肤", 0}, {"帮助反馈", 3}, {"关于我们", 4}, {"退出平台", 6}};
    for (const auto& item : items) {
        QAction* action = m_pMoreMenu->addAction(QString::fromUtf8(item.text));
        // The shared slot takes no argument, so the item's number travels as a property of the
        // action. The numbers have gaps and are not menu positions.
        action->setProperty("id", item.id);
        if (canReach)
            connect(action, SIGNAL(triggered()), mainWindow, SLOT(on_btnMore_Menu_clicked()));
    }
    m_pUserInfoMenu = new UserInfoMenu(this);
    m_pUserInfoMenu->hide();
}

// The number goes straight into the resource path: "7" selects header/7.jpg. The selector limits
// the image to the avatar button.
QString ToolbarWidget::AvatarStyleSheet(const QString& No) {
    return QStringLiteral("#btnUserAvatar{border-image:url(:/new/Resources/ui/header/%1.jpg);}").arg(No);
}

// Shows the stored number without writing it back, unlike setAvatar(), which also hands the new
// one to the settings.
void ToolbarWidget::InitAvatar() {
    ui->btnUserAvatar->setStyleSheet(AvatarStyleSheet(SettingText(AppSettings().m_kivoNet.HeaderNo)));
}

void ToolbarWidget::setAvatar(QString No) {
    ui->btnUserAvatar->setStyleSheet(AvatarStyleSheet(No));
    CGlobal::instance()->m_settings.SetHeaderNo(No.toStdWString());
}

// The label is hidden by the constructor, so the tooltip carries the name as well. The menu was
// created there too and can be used without a check.
void ToolbarWidget::setNickName() {
    const QString name = PlayerAccount().NickName;
    ui->lbNickName->setText(name);
    ui->btnUserAvatar->setToolTip(name);
    m_pUserInfoMenu->setUserName();
}

void ToolbarWidget::PlaceUnder(QWidget* menu, QPushButton* anchor) const {
    // A menu not shown yet has no size of its own until it is laid out.
    menu->adjustSize();
    // anchor->pos() is relative to the anchor's parent, so this relies on that parent's top-left
    // corner coinciding with the bar's.
    const QPoint p = mapToGlobal(anchor->pos());
    // The 15 centres the menu under an anchor 30 pixels wide. With p at (1000, 20), a menu 120
    // wide and an anchor 30 high, the result is (955, 55).
    screenfit::MoveInside(menu, QPoint(p.x() - menu->width() / 2 + 15, p.y() + anchor->height() + 5));
}

void ToolbarWidget::on_btnMore_clicked() {
    PlaceUnder(m_pMoreMenu, ui->btnMore);
    m_pMoreMenu->show();
}

void ToolbarWidget::on_btnUserAvatar_clicked() {
    PlaceUnder(m_pUserInfoMenu, ui->btnUserAvatar);
    m_pUserInfoMenu->show();
}

void ToolbarWidget::on_btnFeedback_clicked() { CUtils::OpenUrl(SettingText(WebUrls().SurveyUrl)); }

// Order matters: many moves read the position a previous one has just set, so a button must follow
// the one it is measured from.
void ToolbarWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int W = width();
    ui->btnUserAvatar->move(15, 15);
    ui->lbNickName->move(ui->btnUserAvatar->x() + ui->btnUserAvatar->width() + 10, 30);

    const int afterLogo = ui->btnLogo->x() + ui->btnLogo->width() + 11;
    ui->btnDropdown->move(afterLogo, 29);
    ui->btnWebBack->move(afterLogo, 20);
    ui->btnWebRefresh->move(ui->btnWebBack->x() + ui->btnWebBack->width() + 11, 20);
    ui->btnWebHome->move(ui->btnWebRefresh->x() + ui->btnWebRefresh->width() + 11, 22);

    ui->btnGamePage->move(138, 20);
    ui->btnBBSPage->move(276, 20);
    ui->btnVideoPage->move(414, 20);
    // Shares its x of 276 with btnBBSPage, which the constructor hides.
    ui->btnGameU3D->move(276, 18);

    // The window buttons chain leftwards from the right edge. At a width of 1000 with buttons 20
    // wide, btnExit lands at 970, btnMax at 940, btnMini at 910 and btnMore at 880.
    ui->btnExit->move(W - 10 - ui->btnExit->width(), 10);
    ui->btnMax->move(ui->btnExit->x() - 10 - ui->btnMax->width(), 10);
    ui->btnMini->move(ui->btnMax->x() - 10 - ui->btnMini->width(), 10);
    ui->btnMore->move(ui->btnMini->x() - 10 - ui->btnMore->width(), 10);

    ui->btnGift->move(ui->btnMini->x() - 80 - ui->btnMini->width(), 6);
    ui->btnPay->move(ui->btnGift->x() - 10 - ui->btnPay->width(), 6);
    ui->btnVIP->move(ui->btnPay->x() - 10 - ui->btnVIP->width(), 6);
}

void ToolbarWidget::changeEvent(QEvent* e) {
    // Renews the form's texts only; the more-menu's items were added by hand with fixed texts and
    // keep them.
    if (e->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QWidget::changeEvent(e);
}

void ToolbarWidget::showEvent(QShowEvent* e) { QWidget::showEvent(e); }

void ToolbarWidget::paintEvent(QPaintEvent*) {
    // Lets the skin's style sheet draw the bar's background.
    QStyleOption option;
    // Copies the bar's state and rectangle into the option, from which the style picks the
    // matching rule and area.
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
