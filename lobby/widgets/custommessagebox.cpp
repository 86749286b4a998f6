#include "custommessagebox.h"

#include "ui_custommessagebox.h"

#include <QApplication>

#include "translucency.h"

CustomMessageBox::CustomMessageBox(QWidget* parent, const QString& title, const QString& text, int mode)
    : CDialogEx(parent), ui(new Ui::CustomMessageBox) {
    Q_UNUSED(title);
    buildForm();
    ui->lbMessage->setText(text);
    setMode(mode);
}

CustomMessageBox::CustomMessageBox(QWidget* parent) : CDialogEx(parent), ui(new Ui::CustomMessageBox) { buildForm(); }

CustomMessageBox::~CustomMessageBox() { delete ui; }

void CustomMessageBox::buildForm() {
    ui->setupUi(this);
    ui->titleWidget->setTitle(QStringLiteral("提示"), 9);
    translucency::AddDropShadow(ui->bgWidget);
}

void CustomMessageBox::setMode(int mode) {
    ui->btnConfirm->setText(QApplication::tr("Confirm"));
    ui->btnCancel->setText(QApplication::tr("Cancel"));
    if (mode == ConfirmOnly) {
        // Confirm alone, centred between the outer spacers.
        ui->btnCancel->hide();
        ui->horizontalSpacer_2->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    } else {
        ui->btnCancel->show();
        ui->horizontalSpacer_2->changeSize(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    ui->horizontalLayout->invalidate();
}

void CustomMessageBox::on_btnConfirm_clicked() { accept(); }

void CustomMessageBox::on_btnCancel_clicked() { reject(); }
