#include "installpathsettingdlg.h"

#include "ui_installpathsettingdlg.h"

#include <QDir>
#include <QMouseEvent>

#include "directorypicker.h"
#include "services/global.h"
#include "widgets/translucency.h"

InstallPathSettingDlg::InstallPathSettingDlg(QWidget* parent) : QDialog(parent), ui(new Ui::InstallPathSettingDlg) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    translucency::SetBackground(this);
    ui->setupUi(this);  // also joins the slots by object name
    ui->edtPath->setReadOnly(true);
    path.clear();
}

InstallPathSettingDlg::~InstallPathSettingDlg() { delete ui; }

void InstallPathSettingDlg::setPlaceholderText(const QString& text) { ui->edtPath->setPlaceholderText(text); }

void InstallPathSettingDlg::on_btnTitleExit_clicked() { close(); }

void InstallPathSettingDlg::on_btnDir_clicked() {
    // The picker starts at the top of the user's own files, where a player
    // can create the game's folder; a cancel clears the choice.
    QString chosen = PickDirectory(this, tr("Select Directory"), QDir::homePath());
    if (!AcceptGameFolder(this, chosen))
        chosen.clear();
    ui->edtPath->setText(chosen);
    path = chosen;
}

void InstallPathSettingDlg::on_btnStart_clicked() {
    if (!path.isEmpty())
        CGlobal::instance()->m_settings.m_game.InstallPath = path.toStdWString();
    emit sigPathChanged();
    accept();
}

void InstallPathSettingDlg::mousePressEvent(QMouseEvent* e) { drag.press(this, e); }

void InstallPathSettingDlg::mouseMoveEvent(QMouseEvent* e) { drag.move(this, e); }

void InstallPathSettingDlg::mouseReleaseEvent(QMouseEvent* e) { drag.release(e); }
