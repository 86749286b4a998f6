#pragma once
// The install-folder prompt: tells the user that the main game is not
// installed on this computer and asks for the folder to install it into.
//
//   InstallPathSettingDlg prompt(this);
//   connect(&prompt, &InstallPathSettingDlg::sigPathChanged, ...);
//   prompt.exec();
//
// "设置" stores a chosen folder as GameSetting::InstallPath (in memory; the
// settings store writes it at its next save), emits sigPathChanged (also
// when no folder was chosen) and ends the dialog accepted. The title bar's
// close button ends it rejected, without the signal. A picked folder that
// other users could change (AcceptGameFolder) is refused with a message
// naming it and is not chosen. Frameless: a left-button drag anywhere on it
// moves it.
#include <QDialog>
#include <QString>

#include "widgets/cdialogex.h"

namespace Ui {
class InstallPathSettingDlg;
}

class InstallPathSettingDlg : public QDialog {
    Q_OBJECT
public:
    explicit InstallPathSettingDlg(QWidget* parent = nullptr);
    ~InstallPathSettingDlg() override;

    // Greyed hint in the folder field while no folder is chosen.
    void setPlaceholderText(const QString& text);
    // The folder chosen with the picker; empty when none (or cancelled).
    QString chosenPath() const { return path; }

signals:
    // The receiver reads GameSetting::InstallPath.
    void sigPathChanged();

public slots:
    void on_btnTitleExit_clicked();
    void on_btnDir_clicked();
    void on_btnStart_clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    Ui::InstallPathSettingDlg* ui;
    FramelessDrag drag;  // the drag rule of the lobby's frameless dialogs
    QString path;
};
