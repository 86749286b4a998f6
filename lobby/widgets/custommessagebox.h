#pragma once
// The lobby's message box: title bar "提示", one message, Confirm and, for
// questions, Cancel. Built on the caller's stack and run with exec():
//   CustomMessageBox box(this, QApplication::tr("Hint"), text, CustomMessageBox::ConfirmCancel);
//   if (box.exec() == QDialog::Accepted) ...
#include "cdialogex.h"

namespace Ui {
class CustomMessageBox;
}

class CustomMessageBox : public CDialogEx {
    Q_OBJECT
public:
    enum Mode {
        ConfirmOnly = 0,    // notices and errors
        ConfirmCancel = 1,  // yes/no questions
    };

    // The title is accepted for the callers' sake; the bar always reads "提示".
    CustomMessageBox(QWidget* parent, const QString& title, const QString& text, int mode);
    // The bare box: form texts, both buttons.
    explicit CustomMessageBox(QWidget* parent = nullptr);
    ~CustomMessageBox() override;

    // Sets the button texts again and shows the buttons of mode (any mode
    // other than ConfirmOnly shows both).
    void setMode(int mode);

private slots:
    void on_btnConfirm_clicked();
    void on_btnCancel_clicked();

private:
    void buildForm();

    Ui::CustomMessageBox* ui;
};
