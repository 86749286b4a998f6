#pragma once
// The assist dialog "辅助设置": six in-game assist switches of the main
// game. However it is closed, its destruction stores the switches in the
// settings store, saves the store and sends them to the game's assist
// window (class "WWW_KIVOW_COM") as WM_COPYDATA 10029, one byte per switch.
#include <array>
#include <cstdint>

#include "widgets/cdialogex.h"

struct AssistSetting;

namespace Ui {
class AssistDialog;
}

class AssistDialog : public CDialogEx {
    Q_OBJECT
public:
    // The record's code and the assist window's class.
    static constexpr uint64_t kAssistRecordCode = 10029;
    static constexpr const wchar_t kAssistWindowClass[] = L"WWW_KIVOW_COM";
    using AssistRecord = std::array<char, 6>;

    explicit AssistDialog(QWidget* parent = nullptr);
    ~AssistDialog() override;

    // The six check boxes from the settings.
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
