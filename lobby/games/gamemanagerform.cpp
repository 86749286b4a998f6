/*
 * Builds the library page's widgets in code: a row of left panel, game list and page stack, styled
 * by one sheet set on the page. Object names tie the parts together, since both the style rules
 * and the automatic slot connections look widgets up by them. setupUi therefore names each widget
 * as it makes it and connects the slots last. Everything is parented under the page, which deletes
 * it; the form object just holds the pointers.
 */
#include "gamemanagerform.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Panel icons live under "ui/games/left_panel": <name>_normal.png,
// <name>_hover.png and <name>_checked.png.
// Every rule names this page (by its class) or its panel as the parent of what it styles:
// the dialogs the game pages open are children of this page too and have
// widgets of the same names.
const char kPageStyle[] = R"(
#LeftPanel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #101823, stop:1 #172231);
             border-right: 1px solid #26344a; }
#LeftPanel QPushButton { border: none; background: transparent; }
#LeftPanel > #btnInfo { border-image: url(ui/games/left_panel/info_normal.png); }
#LeftPanel > #btnInfo:hover { border-image: url(ui/games/left_panel/info_hover.png); }
#LeftPanel > #btnInfo:checked { border-image: url(ui/games/left_panel/info_checked.png); }
#LeftPanel > #btnCoins { border-image: url(ui/games/left_panel/coins_normal.png); }
#LeftPanel > #btnCoins:hover { border-image: url(ui/games/left_panel/coins_hover.png); }
#LeftPanel > #btnCoins:checked { border-image: url(ui/games/left_panel/coins_checked.png); }
#LeftPanel > #btnCustom { border-image: url(ui/games/left_panel/custom_normal.png); }
#LeftPanel > #btnCustom:hover { border-image: url(ui/games/left_panel/custom_hover.png); }
#LeftPanel > #btnCustom:checked { border-image: url(ui/games/left_panel/custom_checked.png); }
#LeftPanel > #btnI { border-image: url(ui/games/left_panel/about_normal.png); }
#LeftPanel > #btnI:hover { border-image: url(ui/games/left_panel/about_hover.png); }
#LeftPanel > #btnSetting { border-image: url(ui/games/left_panel/setting_normal.png); }
#LeftPanel > #btnSetting:hover { border-image: url(ui/games/left_panel/setting_hover.png); }
GameManagerWidget > #listWidget { background: #141d29; border: none; outline: none; }
GameManagerWidget > #stackedWidget { background: #1b2532; }
)";

// Makes a 50 by 50 button at a fixed place in the panel. The name has to match a rule in
// kPageStyle, which is where the button gets its picture.
QPushButton* panelButton(QWidget* panel, const char* name, int x, int y) {
    auto* b = new QPushButton(panel);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, y, 50, 50);
    b->setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, for example in a page's web view.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

// Meant for a page without a layout, and to be called once: a second call would make a second set
// of widgets.
void Ui_GameManagerWidget::setupUi(QWidget* page) {
    // A name given beforehand is kept. The style rules are unaffected, as they match the page by
    // class.
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("GameManagerWidget"));
    page->resize(787, 523);
    page->setStyleSheet(QString::fromUtf8(kPageStyle));

    horizontalLayout = new QHBoxLayout(page);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    LeftPanel = new QWidget(page);
    LeftPanel->setObjectName(QStringLiteral("LeftPanel"));
    LeftPanel->setEnabled(true);
    LeftPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The buttons are placed by hand, so the panel has no layout to work out a width from; this
    // minimum supplies it. 70 is the button's 50 plus 10 on either side.
    LeftPanel->setMinimumWidth(70);
    LeftPanel->setAttribute(Qt::WA_StyledBackground);

    // From top to bottom the buttons start at 40, 120, 270, 350 and 430. The last one ends at 480,
    // within the page's initial height of 523.
    btnInfo = panelButton(LeftPanel, "btnInfo", 10, 350);
    btnInfo->setCheckable(true);
    btnInfo->setChecked(false);
    buttonGroup = new QButtonGroup(page);
    buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
    // At most one of the three checkable buttons is checked, and clicking the checked one doesn't
    // clear it.
    buttonGroup->setExclusive(true);
    buttonGroup->addButton(btnInfo);
    btnCoins = panelButton(LeftPanel, "btnCoins", 10, 270);
    btnCoins->setCheckable(true);
    buttonGroup->addButton(btnCoins);
    btnCustom = panelButton(LeftPanel, "btnCustom", 10, 40);
    btnCustom->setCheckable(true);
    buttonGroup->addButton(btnCustom);
    // This button and btnSetting are plain push buttons outside the group, which is why the sheet
    // has no checked picture for them.
    btnI = panelButton(LeftPanel, "btnI", 10, 430);
    btnSetting = panelButton(LeftPanel, "btnSetting", 10, 120);
    btnSetting->setFlat(false);
    horizontalLayout->addWidget(LeftPanel);

    listWidget = new QListWidget(page);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setMinimumWidth(151);
    listWidget->setMaximumWidth(151);
    listWidget->viewport()->setCursor(Qt::PointingHandCursor);
    listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalLayout->addWidget(listWidget);

    // Made without a parent, since addLayout below hands it to the row.
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    stackedWidget = new QStackedWidget(page);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    verticalLayout->addWidget(stackedWidget);
    // Stretch 1 gives the stack the width left over by the panel and the list.
    horizontalLayout->addLayout(verticalLayout, 1);

    retranslateUi(page);
    // Connects slots named on_<object>_<signal> to the children made above, such as
    // on_listWidget_currentRowChanged to listWidget. It finds children by object name, so it has
    // to follow their creation, and renaming one silently cuts its slot off.
    QMetaObject::connectSlotsByName(page);
}

void Ui_GameManagerWidget::retranslateUi(QWidget* page) {
    page->setWindowTitle(QCoreApplication::translate("GameManagerWidget", "GameManagerWidget"));
}
