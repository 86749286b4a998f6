#pragma once
// The settings dialog: a list of two pages on the left (basic settings and
// game settings) and the pages on the right. Confirm checks the folders,
// saves both pages and announces the install folder; Cancel and the title
// bar's close button change nothing. Run modally on the caller's stack.
#include "widgets/cdialogex.h"

namespace Ui {
class SettingsDialog;
}

class BasicSettingsView;
class GameSettingsView;

class SettingsDialog : public CDialogEx {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // Lets the title bar's icon start at its left edge.
    void hideTitleLeftSpacer();

    BasicSettingsView* basicPage() const;
    GameSettingsView* gamePage() const;

private slots:
    void on_AListWidget_currentRowChanged(int currentRow);
    void on_btnConfirm_clicked();
    void on_btnCancel_clicked();
    void on_btnApply_clicked();

private:
    Ui::SettingsDialog* ui;
};
