#include "headerdlg.h"

#include <QButtonGroup>
#include <QGraphicsDropShadowEffect>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/headbutton.h"
#include "widgets/titlebarex.h"

namespace {

constexpr int kAvatars = 20;
constexpr int kColumns = 5;
constexpr int kButtonSize = 70;
constexpr int kPitch = 80;
constexpr int kFirstOffset = 10;

QString Number(int i) { return QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')); }

QString StyleSheet() {
    QString sheet = QStringLiteral(
        "*{color:#122435;font:14px \"微软雅黑\";}\n"
        "QPushButton{min-width:70px;max-width:70px;min-height:70px;max-height:70px;border-radius:4px;}\n"
        "#lbAppIcon{min-width:16px;max-width:16px;min-height:16px;max-height:16px;"
        "border-image:url(ui/mainwindow/dialog/head.png);}\n"
        "#lbTitle{color:#99a2af;}\n"
        "#lbRe{min-width:4px;max-width:4px;min-height:4px;max-height:4px;}\n");
    for (int i = 1; i <= kAvatars; ++i)
        sheet +=
            QStringLiteral("#btn%1{\n\tborder-image:url(%2);\n}\n").arg(Number(i), CHeaderDlg::PicturePath(Number(i)));
    return sheet;
}

}  // namespace

QString CHeaderDlg::PicturePath(const QString& number) {
    return QStringLiteral(":/new/Resources/ui/header/%1.jpg").arg(number);
}

CHeaderDlg::CHeaderDlg(QWidget* parent) : CDialogEx(parent) {
    buildForm();
    for (HeadButton* button : m_buttons)
        connect(button, &HeadButton::BtnClicked, this, &CHeaderDlg::UseHead);
    // The parent hears of each choice when it has the slot for it.
    if (parent && parent->metaObject()->indexOfSlot("on_slot_HeadChanged(QString)") >= 0)
        connect(this, SIGNAL(HeaderChanged(QString)), parent, SLOT(on_slot_HeadChanged(QString)));
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setName(Number(int(i) + 1));
    m_title->setTitle(QStringLiteral("头像设置"), 9);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(QStringLiteral("Gray")));
    shadow->setBlurRadius(18);
    findChild<QWidget*>(QStringLiteral("bgWidget"))->setGraphicsEffect(shadow);
}

void CHeaderDlg::buildForm() {
    setObjectName(QStringLiteral("HeaderDlg"));
    resize(459, 396);
    setWindowTitle(QStringLiteral("HeaderDlg"));
    setStyleSheet(StyleSheet());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* bg = new QWidget(this);
    bg->setObjectName(QStringLiteral("bgWidget"));
    bg->setAttribute(Qt::WA_StyledBackground);
    bg->setStyleSheet(QStringLiteral("#bgWidget{\n\tbackground-color:#456a90;\n\tborder-radius:1px 1px;\n}"));
    outer->addWidget(bg);

    auto* column = new QVBoxLayout(bg);
    column->setObjectName(QStringLiteral("verticalLayout_3"));
    column->setSpacing(0);
    column->setContentsMargins(2, 2, 2, 2);
    m_title = new TitleBarEx(bg);
    m_title->setObjectName(QStringLiteral("title"));
    column->addWidget(m_title);

    auto* body = new QWidget(bg);
    body->setObjectName(QStringLiteral("bodyWidget"));
    body->setStyleSheet(QStringLiteral("QPushButton{\n\tbackground-color:red;\n}"));
    column->addWidget(body, 1);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setObjectName(QStringLiteral("verticalLayout"));
    bodyLayout->setSpacing(0);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    bodyLayout->addWidget(scroll);
    auto* contents = new QWidget();
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    contents->setGeometry(0, 0, 420, 412);
    contents->setMinimumHeight(412);
    scroll->setWidget(contents);

    auto* group = new QButtonGroup(this);
    group->setObjectName(QStringLiteral("buttonGroup"));
    for (int i = 0; i < kAvatars; ++i) {
        auto* button = new HeadButton(contents);
        button->setObjectName(QStringLiteral("btn") + Number(i + 1));
        button->setGeometry(kFirstOffset + kPitch * (i % kColumns), kFirstOffset + kPitch * (i / kColumns), kButtonSize,
                            kButtonSize);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        group->addButton(button);
        m_buttons.push_back(button);
    }
    QMetaObject::connectSlotsByName(this);
}

void CHeaderDlg::UseHead(QString number) {
    for (HeadButton* button : m_buttons)
        button->setSelectedByName(number);
    emit HeaderChanged(number);
}
