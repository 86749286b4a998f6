#pragma once
// The basic page of the settings dialog: what closing the panel does and
// what the lobby does when a game starts; hidden start-up options (start
// with the desktop session, automatic login, built-in browser).
#include <QWidget>

namespace Ui {
class BasicSettingsView;
}

class BasicSettingsView : public QWidget {
    Q_OBJECT
public:
    // Builds the page and loads its controls.
    explicit BasicSettingsView(QWidget* parent = nullptr);
    ~BasicSettingsView() override;

    // ApplyToSettings; a start-up box the user changed adds or removes the
    // lobby's autostart entry; then the settings store is saved.
    virtual void Save();
    // Controls from the settings; the start-up box shows whether the
    // autostart entry "KivoNet" exists, not the stored RunOnStartup.
    virtual void LoadSettings();
    // Controls into the settings store's memory.
    virtual void ApplyToSettings();

    // The autostart entry's command: the lobby started the way a shell
    // starts it.
    static std::wstring AutoRunCommand();

private:
    void SyncAutoRun();

    Ui::BasicSettingsView* ui;
    bool m_autoRunShown = false;  // the entry's state when the box was loaded
};
