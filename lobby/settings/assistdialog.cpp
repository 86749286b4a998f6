#include "assistdialog.h"

#include "ui_assistdialog.h"

#include <string_view>

#include "services/global.h"
#include "oslayer/winbus.h"
#include "settingboxes.h"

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

void AssistDialog::LoadSwitches() { settingboxes::Load(this, AppSettings()); }

void AssistDialog::StoreSwitches() {
    CSettings& settings = CGlobal::instance()->m_settings;
    settingboxes::Apply(this, settings);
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
#define KIVO_ASSIST_BYTE(type, key, fallback, use) static_cast<char>(assist.key ? 1 : 0),
    return AssistRecord{KIVO_ASSIST_SETTINGS(KIVO_ASSIST_BYTE)};
#undef KIVO_ASSIST_BYTE
}
