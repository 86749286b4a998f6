/*
 * Moves the basic options between the page's controls and the shared settings store. The two radio
 * pairs are copied by hand, while check boxes bound by key go through settingboxes. Loading
 * happens once on construction; edits stay in the controls until Save copies them to memory and
 * writes the store.
 */
#include "basicsettingsview.h"

#include "ui_basicsettingsview.h"

#include "services/global.h"
#include "libcommon/shellutil.h"
#include "settingboxes.h"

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
    // Must come before the start-up box is set below: a bound box takes its stored flag here,
    // which would otherwise overwrite the real autostart state.
    settingboxes::Load(this, AppSettings());
    // What the session will do, not the stored wish.
    ui->checkBoxRunOnStartup->setChecked(IsAutoRunEnabled(L"KivoNet"));
}

void BasicSettingsView::ApplyToSettings() {
    CSettings& settings = CGlobal::instance()->m_settings;
    // Only one button of each pair is read, so an unchecked one stands for the other choice.
    settings.m_general.MiniToTray = ui->radioBtnMiniToTray->isChecked();
    settings.m_general.MiniAfterGameRun = ui->radioBtnMiniUI->isChecked();
    settingboxes::Apply(this, settings);
}

void BasicSettingsView::Save() {
    // The start-up box only records the wish; the autostart entry is left
    // as it is.
    ApplyToSettings();
    CGlobal::instance()->m_settings.Save();
}
