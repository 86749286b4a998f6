/*
 * Collects the numbered picture buttons from the form, gives each its number as its name, and
 * sends their clicks through UseHead, which updates the marks and emits HeaderChanged.
 */
#include "headerdlg.h"

#include "ui_headerdlg.h"
#include "widgets/headbutton.h"
#include "widgets/titlebarex.h"
#include "widgets/translucency.h"

namespace {

constexpr int kAvatars = 20;

// Pads to two digits: 7 gives "07". The same text ends the button's object name in the form, is
// the name set on the button and is what its mark is matched by.
QString Number(int i) { return QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')); }

}  // namespace

QString CHeaderDlg::PicturePath(const QString& number) {
    return QStringLiteral(":/new/Resources/ui/header/%1.jpg").arg(number);
}

CHeaderDlg::CHeaderDlg(QWidget* parent) : CDialogEx(parent), ui(std::make_unique<Ui_HeaderDlg>()) {
    ui->setupUi(this);
    ui->bgWidget->setAttribute(Qt::WA_StyledBackground);
    for (int i = 1; i <= kAvatars; ++i)
        m_buttons.push_back(ui->scrollAreaWidgetContents->findChild<HeadButton*>(QStringLiteral("btn") + Number(i)));
    for (HeadButton* button : m_buttons)
        connect(button, &HeadButton::BtnClicked, this, &CHeaderDlg::UseHead);
    // The parent hears of each choice when it has the slot for it.
    if (parent && parent->metaObject()->indexOfSlot("on_slot_HeadChanged(QString)") >= 0)
        connect(this, SIGNAL(HeaderChanged(QString)), parent, SLOT(on_slot_HeadChanged(QString)));
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setName(Number(int(i) + 1));
    ui->title->setTitle(QStringLiteral("头像设置"), 9);
    translucency::AddDropShadow(ui->bgWidget);
}

CHeaderDlg::~CHeaderDlg() = default;

void CHeaderDlg::UseHead(QString number) {
    for (HeadButton* button : m_buttons)
        button->setSelectedByName(number);
    // Sent even when the picture was already the marked one.
    emit HeaderChanged(number);
}
