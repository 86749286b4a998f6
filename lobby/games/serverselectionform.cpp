/*
 * Builds the server dialog's widget tree in code and gives it its style and texts. setupUi nests a
 * frame, a title bar and a body, and stacks in the body the legend row, the area tabs, a line, one
 * scrollable page per area and the confirm row; three helpers make the parts that repeat. Object
 * names carry weight here: the style sheet selects by them and connectSlotsByName finds the
 * dialog's slots through them. Widgets and layouts belong to their Qt parents, so the members are
 * plain pointers for the dialog to use.
 */
#include "serverselectionform.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "serverbutton.h"
#include "widgets/titlebarex.h"

namespace {

// Set on the dialog, these rules also reach tiles added later. An id selector outranks
// QPushButton:checked, so the tabs need their own :checked rule for the blue to win over their
// normal colour. A tile's own style sheet in turn outranks this one, which lets its checked
// background replace the white given by the serverTile rule.
const char kDialogStyle[] = R"(
* { color: #686868; }
#lbTitle { color: #99a2af; font-size: 14px; }
#bodyWidget { background-color: #f4f6f9; }
QPushButton:checked, #btnServerLastLogin { color: rgb(85, 170, 255); }
#btnTelecomArea, #btnNetcomArea, #btnOtherArea {
    font-size: 14px; background: transparent; border: none; padding: 4px 2px;
}
#btnTelecomArea, #btnNetcomArea { color: #122435; }
#btnOtherArea { color: red; }
#btnTelecomArea:checked, #btnNetcomArea:checked, #btnOtherArea:checked {
    color: rgb(85, 170, 255); border-bottom: 2px solid rgb(85, 170, 255);
}
#btnConfirm, #btnCancel {
    min-width: 100px; max-width: 100px; min-height: 30px; max-height: 30px;
    border: 1px solid gray; border-radius: 15px;
    font: bold 14px "Microsoft YaHei";
}
#btnConfirm:hover, #btnCancel:hover { border-color: #fda989; }
#btnLC, #btnFM, #btnYJ, #btnWH { border: none; background: transparent; }
#line { border: none; border-top: 1px solid #ded9de; }
#TelecomPage, #NetcomPage, #OtherPage, #scrollArea, #scrollArea_2, #scrollArea_3,
#scrollAreaWidgetContents, #scrollAreaWidgetContents_2, #scrollAreaWidgetContents_3 { background: transparent; }
QPushButton[serverTile="true"] { background-color: #ffffff; border-radius: 4px; }
)";

// The name has to match both a rule in kDialogStyle and an on_<name>_clicked slot of the dialog.
// The caption comes later, from retranslateUi.
QPushButton* areaTab(QWidget* parent, const char* name) {
    auto* tab = new QPushButton(parent);
    tab->setObjectName(QString::fromLatin1(name));
    tab->setCheckable(true);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setFocusPolicy(Qt::NoFocus);
    return tab;
}

// At the fixed width of 60 the dot starts at 60 / 8 = 7, and the margin of the name's row is 7 +
// 12 + 2 = 21.
ServerButton* legendEntry(QWidget* parent, const char* name) {
    auto* entry = new ServerButton(parent, ServerButton::OneRow);
    entry->setObjectName(QString::fromLatin1(name));
    entry->setFixedWidth(60);
    entry->setFocusPolicy(Qt::NoFocus);
    return entry;
}

// One area page: an optional spacer above a frameless scroll area whose
// contents hold the tile grid and a spacer below it.
QWidget* areaPage(const char* name, QSpacerItem** topSpacer, QScrollArea*& area, const char* areaName,
                  QWidget*& contents, const char* contentsName, QGridLayout*& grid, const char* gridName,
                  QVBoxLayout** contentsLayout = nullptr) {
    // Made without a parent: the page belongs to nobody until setupUi adds it to the stacked
    // widget, which takes it over.
    auto* page = new QWidget();
    page->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(0);
    // A caller that passes null gets no spacer and its scroll area starts at the top of the page;
    // otherwise the spacer is handed back so that the dialog can resize it.
    if (topSpacer) {
        *topSpacer = new QSpacerItem(20, 30, QSizePolicy::Minimum, QSizePolicy::Minimum);
        layout->addItem(*topSpacer);
    }
    area = new QScrollArea(page);
    area->setObjectName(QString::fromLatin1(areaName));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the contents follow the viewport's width and grow in height as tiles arrive. Without it
    // the contents would keep their own size when the grid is filled after the form is built.
    area->setWidgetResizable(true);
    contents = new QWidget();
    contents->setObjectName(QString::fromLatin1(contentsName));
    auto* inner = new QVBoxLayout(contents);
    inner->setContentsMargins(10, 0, 0, 0);
    grid = new QGridLayout();
    grid->setObjectName(QString::fromLatin1(gridName));
    grid->setSpacing(0);
    inner->addLayout(grid);
    // A caller that asks for the layout has more to put under the grid and must add the closing
    // stretch itself; a stretch added here would push its widgets to the bottom. The stretch keeps
    // a few rows of tiles at the top instead of spreading them over the height.
    if (contentsLayout)
        *contentsLayout = inner;
    else
        inner->addStretch(1);
    // QScrollArea wants the contents' layout in place before this call, and it takes ownership of
    // the contents.
    area->setWidget(contents);
    layout->addWidget(area);
    return page;
}

}  // namespace

// Runs once per dialog and before any member is used, since it assigns them all. The order inside
// matters: parents before children, texts after the buttons exist, and the connection by name at
// the very end.
void Ui_ServerSelectionDlg::setupUi(QWidget* dialog) {
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("ServerSelectionDlg"));
    dialog->resize(800, 500);
    dialog->setStyleSheet(QString::fromUtf8(kDialogStyle));

    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(8, 8, 8, 8);

    bgWidget = new QWidget(dialog);
    bgWidget->setObjectName(QStringLiteral("bgWidget"));
    bgWidget->setStyleSheet(QStringLiteral("#bgWidget{ background-color:#456a90; border-radius:1px; }"));
    bgWidget->setAttribute(Qt::WA_StyledBackground);
    verticalLayout_4 = new QVBoxLayout(bgWidget);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(0);
    // The 2 pixels left free on each side show bgWidget's background as a frame around the title
    // bar and the body.
    verticalLayout_4->setContentsMargins(2, 2, 2, 2);

    titleWidget = new TitleBarEx(bgWidget);
    titleWidget->setObjectName(QStringLiteral("titleWidget"));
    verticalLayout_4->addWidget(titleWidget);

    bodyWidget = new QWidget(bgWidget);
    bodyWidget->setObjectName(QStringLiteral("bodyWidget"));
    bodyWidget->setAttribute(Qt::WA_StyledBackground);
    verticalLayout_3 = new QVBoxLayout(bodyWidget);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);

    widget_2 = new QWidget(bodyWidget);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    verticalLayout = new QVBoxLayout(widget_2);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    // The last server and the legend.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(0, 5, 30, 0);
    btnServerLastLogin = new QPushButton(widget_2);
    btnServerLastLogin->setObjectName(QStringLiteral("btnServerLastLogin"));
    horizontalLayout->addWidget(btnServerLastLogin);
    // Takes up the spare width, so the legend stays at the right edge.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnLC = legendEntry(widget_2, "btnLC");
    btnFM = legendEntry(widget_2, "btnFM");
    btnYJ = legendEntry(widget_2, "btnYJ");
    btnWH = legendEntry(widget_2, "btnWH");
    for (ServerButton* entry : {btnLC, btnFM, btnYJ, btnWH})
        horizontalLayout->addWidget(entry);
    verticalLayout->addLayout(horizontalLayout);

    // The area tabs.
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(60);
    horizontalLayout_2->setContentsMargins(30, 0, 0, 0);
    btnTelecomArea = areaTab(widget_2, "btnTelecomArea");
    btnTelecomArea->setMinimumSize(62, 16);
    btnNetcomArea = areaTab(widget_2, "btnNetcomArea");
    btnNetcomArea->setMinimumSize(62, 16);
    btnOtherArea = areaTab(widget_2, "btnOtherArea");
    btnOtherArea->setMinimumSize(62, 30);
    btnOtherArea->setFixedWidth(62);
    btnOtherArea->setStyleSheet(QString());
    for (QPushButton* tab : {btnTelecomArea, btnNetcomArea, btnOtherArea})
        horizontalLayout_2->addWidget(tab);
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Exclusive, so that checking one tab in ShowArea unchecks the others. The tiles have a
    // separate group in the dialog; sharing one would let a tile uncheck its area's tab.
    buttonGroup = new QButtonGroup(dialog);
    buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
    buttonGroup->setExclusive(true);
    for (QPushButton* tab : {btnTelecomArea, btnNetcomArea, btnOtherArea})
        buttonGroup->addButton(tab);
    verticalLayout->addLayout(horizontalLayout_2);

    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(6);
    horizontalLayout_4->setContentsMargins(20, 0, 60, 0);
    line = new QFrame(widget_2);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The #line rule draws the line as a one pixel top border, so this height is all it needs.
    line->setFixedHeight(1);
    horizontalLayout_4->addWidget(line);
    verticalLayout->addLayout(horizontalLayout_4);

    // One page per area.
    stackedWidget = new QStackedWidget(widget_2);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    QVBoxLayout* telecomContents = nullptr;
    TelecomPage = areaPage("TelecomPage", &telecomTopSpacer, scrollArea, "scrollArea", scrollAreaWidgetContents,
                           "scrollAreaWidgetContents", gridLayout_3, "gridLayout_3", &telecomContents);
    // Can only be made after areaPage has returned, because that call assigns
    // scrollAreaWidgetContents, its parent. It goes below the tile grid and above the stretch.
    lbloading = new QLabel(scrollAreaWidgetContents);
    lbloading->setObjectName(QStringLiteral("lbloading"));
    telecomContents->addWidget(lbloading);
    telecomContents->addStretch(1);
    NetcomPage = areaPage("NetcomPage", &netcomTopSpacer, scrollArea_2, "scrollArea_2", scrollAreaWidgetContents_2,
                          "scrollAreaWidgetContents_2", gridLayout_5, "gridLayout_5");
    OtherPage = areaPage("OtherPage", nullptr, scrollArea_3, "scrollArea_3", scrollAreaWidgetContents_3,
                         "scrollAreaWidgetContents_3", gridLayout_7, "gridLayout_7");
    // The order is fixed: ShowArea passes 0 for telecom, 1 for netcom and 2 for the third area as
    // the page index.
    stackedWidget->addWidget(TelecomPage);
    stackedWidget->addWidget(NetcomPage);
    stackedWidget->addWidget(OtherPage);
    // The stretch factor gives the pages the height that the rows above and below leave over.
    verticalLayout->addWidget(stackedWidget, 1);

    // Confirm and cancel.
    widget_3 = new QWidget(widget_2);
    // Confirm and cancel share this container, so the dialog hides both, margins included, with
    // one call.
    widget_3->setObjectName(QStringLiteral("widget_3"));
    horizontalLayout_6 = new QHBoxLayout(widget_3);
    horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
    horizontalLayout_6->setSpacing(6);
    horizontalLayout_6->setContentsMargins(11, 11, 11, 11);
    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnConfirm = new QPushButton(widget_3);
    btnConfirm->setObjectName(QStringLiteral("btnConfirm"));
    btnCancel = new QPushButton(widget_3);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    horizontalLayout_3->addWidget(btnConfirm);
    horizontalLayout_3->addWidget(btnCancel);
    horizontalLayout_6->addLayout(horizontalLayout_3);
    verticalLayout->addWidget(widget_3);

    verticalLayout_3->addWidget(widget_2);
    verticalLayout_4->addWidget(bodyWidget, 1);
    gridLayout->addWidget(bgWidget, 0, 0);

    retranslateUi(dialog);
    // Only a starting page, with no tab checked to go with it; InitServerList brings tab and page
    // together through ShowArea.
    stackedWidget->setCurrentIndex(1);
    // Connects the on_<name>_<signal> slots to children that exist now, so a widget made after
    // this call needs its own connect. It finds the slots because setupUi is called from the body
    // of the dialog's constructor, where the object already reports its own class's meta-object.
    QMetaObject::connectSlotsByName(dialog);
}

// Safe to repeat, as it only sets texts on existing widgets; the dialog calls it again at a
// language change. The window title goes through tr(), while the button captions are fixed and
// come out the same in any language.
void Ui_ServerSelectionDlg::retranslateUi(QWidget* dialog) {
    dialog->setWindowTitle(tr("ServerSelectionDlg"));
    btnTelecomArea->setText(QStringLiteral("电信"));
    btnNetcomArea->setText(QStringLiteral("网通"));
    btnOtherArea->setText(QStringLiteral("苍穹之境"));
    btnConfirm->setText(QStringLiteral("确定"));
    btnCancel->setText(QStringLiteral("取消"));
}
