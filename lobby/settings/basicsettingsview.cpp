#include "basicsettingsview.h"

#include "ui_basicsettingsview.h"

#include <string>

#include "global.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "shellutil.h"

namespace {

constexpr wchar_t kAutoRunName[] = L"KivoNet";

// One argument of a desktop entry's command line, quoted.
std::wstring QuotedArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
        if (c == L'"' || c == L'`' || c == L'$' || c == L'\\')
            out.push_back(L'\\');
        out.push_back(c);
    }
    out.push_back(L'"');
    return out;
}

}  // namespace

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
    const GeneralSetting& general = CGlobal::instance()->m_settings.m_general;
    if (general.MiniToTray)
        ui->radioBtnMiniToTray->setChecked(true);
    else
        ui->radioBtnExit->setChecked(true);
    if (general.MiniAfterGameRun)
        ui->radioBtnMiniUI->setChecked(true);
    else
        ui->radioBtnHoldOnUI->setChecked(true);
    m_autoRunShown = IsAutoRunEnabled(kAutoRunName);
    ui->checkBoxRunOnStartup->setChecked(m_autoRunShown);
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
    ApplyToSettings();
    SyncAutoRun();
    CGlobal::instance()->m_settings.Save();
}

std::wstring BasicSettingsView::AutoRunCommand() {
    return QuotedArgument(kos::utf8ToWide(kos::programFilePath())) + L" --shell-execute";
}

void BasicSettingsView::SyncAutoRun() {
    // Only a change the user made touches the entry: an entry written by
    // someone else stays as it is while the box merely shows it.
    const bool wanted = ui->checkBoxRunOnStartup->isChecked();
    if (wanted == m_autoRunShown)
        return;
    if (SetAutoRun(kAutoRunName, AutoRunCommand(), wanted)) {
        m_autoRunShown = wanted;
        CGlobal::Log(L"[BasicSettingsView]Start with the desktop: %s.", wanted ? L"on" : L"off");
    } else {
        CGlobal::Log(L"[BasicSettingsView]The autostart entry could not be %s.", wanted ? L"written" : L"removed");
    }
}
