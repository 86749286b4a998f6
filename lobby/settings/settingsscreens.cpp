/*
 * Each function builds its dialog as a local, runs it with exec() and destroys it on return, so
 * results are read while the dialog still lives.
 */
#include "settingsscreens.h"

#include "aboutdialog.h"
#include "assistdialog.h"
#include "installpathsettingdlg.h"
#include "settingsdialog.h"
#include "skindialog.h"

bool RunSettingsDialog(QWidget* parent) {
    SettingsDialog dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}

void RunSkinDialog(QWidget* parent) {
    CSkinDialog dialog(parent);
    // Called before exec(), since the constructor marks no preview.
    dialog.CurrentSkinIndex();
    dialog.exec();
}

void RunAboutDialog(QWidget* parent) {
    AboutDialog dialog(parent);
    dialog.exec();
}

void RunAssistDialog(QWidget* parent) {
    AssistDialog dialog(parent);
    dialog.exec();
}

QString AskInstallPath(QWidget* parent) {
    InstallPathSettingDlg prompt(parent);
    if (prompt.exec() != QDialog::Accepted)
        return QString();
    return prompt.chosenPath();
}
