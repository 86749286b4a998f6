#pragma once
// The assist dialog "辅助设置": six in-game assist switches of the main
// game. However it is closed, its destruction stores the switches in the
// settings store, saves the store and sends them to the game's assist
// window (class "WWW_KIVOW_COM") as WM_COPYDATA 10029, one byte per switch.
#include <array>
#include <cstdint>

#include "services/settings.h"
#include "widgets/cdialogex.h"

namespace Ui {
class AssistDialog;
}

class AssistDialog : public CDialogEx {
    Q_OBJECT
public:
    // The record's code and the assist window's class.
    static constexpr uint64_t kAssistRecordCode = 10029;
    static constexpr const wchar_t kAssistWindowClass[] = L"WWW_KIVOW_COM";
    // One byte per switch, in the settings' row order.
#define KIVO_ASSIST_COUNT(type, key, fallback, use) +1
    using AssistRecord = std::array<char, 0 KIVO_ASSIST_SETTINGS(KIVO_ASSIST_COUNT)>;
#undef KIVO_ASSIST_COUNT

    explicit AssistDialog(QWidget* parent = nullptr);
    ~AssistDialog() override;

    // The six check boxes from the settings (each names its switch's key,
    // settingboxes.h).
    void LoadSwitches();
    // The six check boxes into the settings; the store is saved.
    void StoreSwitches();
    // Sends the stored switches to the assist window, if one exists; true
    // when it took them.
    bool SendSwitches();

    // One byte per switch in the order YGTime, SJTime, SYTime, ScrShot,
    // LevTip, DZTime: 1 on, 0 off.
    static AssistRecord MakeAssistRecord(const AssistSetting& assist);

private:
    Ui::AssistDialog* ui;
};
