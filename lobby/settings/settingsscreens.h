#pragma once
// What the main window and the game pages call to show the settings-area
// screens. Each runs its dialog modally on the caller's stack with parent
// as parent and returns when it has closed.
#include <QString>

class QWidget;

// The settings dialog; true when the user confirmed (the settings are then
// saved and CGlobal::sigChangeInstallPath has been emitted).
bool RunSettingsDialog(QWidget* parent);
// The skin dialog with the current skin marked.
void RunSkinDialog(QWidget* parent);
// The "About" box.
void RunAboutDialog(QWidget* parent);
// The assist dialog; its switches are saved and sent when it closes.
void RunAssistDialog(QWidget* parent);
// The install-folder prompt: the folder the user chose and confirmed with
// "设置" (also stored as GameSetting::InstallPath in memory), or an empty
// text when the user closed the prompt or confirmed without choosing.
QString AskInstallPath(QWidget* parent);
