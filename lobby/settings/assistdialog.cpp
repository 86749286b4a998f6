#include "assistdialog.h"

#include "ui_assistdialog.h"

#include <QCheckBox>

#include <string_view>

#include "services/global.h"
#include "oslayer/winbus.h"

namespace {

// The switches in record order, with their check boxes.
struct Switch {
    bool AssistSetting::*setting;
    QCheckBox* Ui::AssistDialog::*box;
};
const Switch kSwitches[] = {
    {&AssistSetting::YGTime, &Ui::AssistDialog::chkMonsterTime},
    {&AssistSetting::SJTime, &Ui::AssistDialog::chkCrystalTime},
    {&AssistSetting::SYTime, &Ui::AssistDialog::chkViewTime},
    {&AssistSetting::ScrShot, &Ui::AssistDialog::chkHonorShot},
    {&AssistSetting::LevTip, &Ui::AssistDialog::chkOneLevel},
    {&AssistSetting::DZTime, &Ui::AssistDialog::chkFinalSkillTime},
};
static_assert(sizeof kSwitches / sizeof kSwitches[0] == std::tuple_size<AssistDialog::AssistRecord>::value);

}  // namespace

AssistDialog::AssistDialog(QWidget* parent) : CDialogEx(parent), ui(new Ui::AssistDialog) {
    ui->setupUi(this);  // also joins the slots by object name
    ui->titleBar->setTitle(QStringLiteral("辅助设置"), 9);
    LoadSwitches();
}

AssistDialog::~AssistDialog() {
    // There is no cancel: every way out keeps the switches as they stand.
    StoreSwitches();
    SendSwitches();
    delete ui;
}

void AssistDialog::LoadSwitches() {
    const AssistSetting& assist = AppSettings().m_assist;
    for (const Switch& s : kSwitches)
        ((*ui).*s.box)->setChecked(assist.*s.setting);
}

void AssistDialog::StoreSwitches() {
    CSettings& settings = CGlobal::instance()->m_settings;
    for (const Switch& s : kSwitches)
        settings.m_assist.*s.setting = ((*ui).*s.box)->isChecked();
    settings.Save();
}

bool AssistDialog::SendSwitches() {
    const AssistRecord record = MakeAssistRecord(AppSettings().m_assist);
    const kos::WindowRef assistWindow = kos::findWindow(kAssistWindowClass, L"");
    if (!kos::isWindow(assistWindow))
        return false;
    // Waits until the assist window has handled the record.
    const kos::BusMessage message = kos::copyDataMessage(
        kAssistRecordCode, std::string_view(record.data(), record.size()), static_cast<uint64_t>(effectiveWinId()));
    return kos::sendMessage(assistWindow, message).ok();
}

AssistDialog::AssistRecord AssistDialog::MakeAssistRecord(const AssistSetting& assist) {
    AssistRecord record{};
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = assist.*kSwitches[i].setting ? 1 : 0;
    return record;
}
