#pragma once
// The "About" box: the skin's icon, the client version and the publisher's
// lines (name, home page link, rights notice). Run modally on the caller's
// stack; the title bar's close button ends it.
#include "widgets/cdialogex.h"

namespace Ui {
class AboutDialog;
}

class AboutDialog : public CDialogEx {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    Ui::AboutDialog* ui;
};
