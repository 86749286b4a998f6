#include "basicsettingsview.h"

#include "ui_basicsettingsview.h"

#include "services/global.h"
#include "libcommon/shellutil.h"

BasicSettingsView::BasicSettingsView(QWidget* parent) : QWidget(parent), ui(new Ui::BasicSettingsView) {
    ui->setupUi(this);
    ui->label->hide();
    ui->checkBoxAutoLogin->hide();
    ui->checkBoxEmbedBrowser->hide();
    ui->checkBoxRunOnStartup->hide();
    BasicSettingsView::LoadSettings();
}

BasicSettingsView::~BasicSettingsView() { delete ui; }

void BasicSettingsView::LoadSettings() {
    const GeneralSetting& general = AppSettings().m_general;
    if (general.MiniToTray)
        ui->radioBtnMiniToTray->setChecked(true);
    else
        ui->radioBtnExit->setChecked(true);
    if (general.MiniAfterGameRun)
        ui->radioBtnMiniUI->setChecked(true);
    else
        ui->radioBtnHoldOnUI->setChecked(true);
    ui->checkBoxRunOnStartup->setChecked(IsAutoRunEnabled(L"KivoNet"));
    ui->checkBoxAutoLogin->setChecked(general.AutoLogin);
    ui->checkBoxEmbedBrowser->setChecked(general.EmbedBrowser);
}

void BasicSettingsView::ApplyToSettings() {
    GeneralSetting& general = CGlobal::instance()->m_settings.m_general;
    general.MiniToTray = ui->radioBtnMiniToTray->isChecked();
    general.RunOnStartup = ui->checkBoxRunOnStartup->isChecked();
    general.AutoLogin = ui->checkBoxAutoLogin->isChecked();
    general.EmbedBrowser = ui->checkBoxEmbedBrowser->isChecked();
    general.MiniAfterGameRun = ui->radioBtnMiniUI->isChecked();
}

void BasicSettingsView::Save() {
    // The start-up box only records the wish; the autostart entry is left
    // as it is.
    ApplyToSettings();
    CGlobal::instance()->m_settings.Save();
}
