/*
 * Hosts the basic and game pages in a stack driven by the list on the side. Confirming checks the
 * folders first, then saves both pages and closes; cancelling closes without touching the store.
 */
#include "settingsdialog.h"

#include "ui_settingsdialog.h"

#include <QApplication>
#include <QListWidgetItem>

#include "basicsettingsview.h"
#include "gamesettingsview.h"
#include "services/utils.h"
#include "widgets/translucency.h"

SettingsDialog::SettingsDialog(QWidget* parent) : CDialogEx(parent), ui(new Ui::SettingsDialog) {
    ui->setupUi(this);  // also joins the slots by object name
    ui->titleWidget->setTitle(QStringLiteral("设置"), 9);

    for (const QString& text : {QApplication::tr("Basic Settings"), QApplication::tr("Game Settings")}) {
        auto* item = new QListWidgetItem(text, ui->AListWidget);
        item->setTextAlignment(Qt::AlignCenter);
    }
    // Selecting the row also brings up its page through the slot joined in setupUi. Row numbers
    // serve directly as page indexes, so the texts above must stay in the stack's page order.
    ui->AListWidget->setCurrentRow(0);
    ui->lbVersion->setText(QApplication::tr("Version:") + CUtils::GetClientVersion());

    ui->btnApply->hide();
    translucency::AddDropShadow(ui->bgWidget);
}

SettingsDialog::~SettingsDialog() { delete ui; }

void SettingsDialog::hideTitleLeftSpacer() { ui->titleWidget->hideLeftSpacer(); }

BasicSettingsView* SettingsDialog::basicPage() const { return ui->pageBasicSettings; }

GameSettingsView* SettingsDialog::gamePage() const { return ui->pageGameSettings; }

void SettingsDialog::on_AListWidget_currentRowChanged(int currentRow) {
    ui->stackedWidget->setCurrentIndex(currentRow);
}

void SettingsDialog::on_btnConfirm_clicked() {
    // A folder that cannot be used keeps the dialog open with nothing saved.
    if (!ui->pageGameSettings->CheckPaths()) {
        // Brings the game page forward, since the field that CheckPaths focused may be on the page
        // not shown.
        ui->AListWidget->setCurrentRow(1);
        return;
    }
    // The game page goes last because its Save announces the install folder; by then the basic
    // page's values are stored too.
    ui->pageBasicSettings->Save();
    ui->pageGameSettings->Save();
    accept();
}

void SettingsDialog::on_btnCancel_clicked() { reject(); }

void SettingsDialog::on_btnApply_clicked() { on_btnConfirm_clicked(); }
