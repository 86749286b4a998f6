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

    // ApplyToSettings, then the settings store is saved.
    virtual void Save();
    // Controls from the settings; the start-up box shows whether the
    // autostart entry "KivoNet" exists, not the stored RunOnStartup.
    virtual void LoadSettings();
    // Controls into the settings store's memory; the check boxes name their
    // settings (settingboxes.h).
    virtual void ApplyToSettings();

private:
    Ui::BasicSettingsView* ui;
};
