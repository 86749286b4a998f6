#pragma once
// A combo box drawn as the account icon only, its line edit moved clear of
// the icon. No screen uses it.
#include <QComboBox>

class ComboBoxEx : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBoxEx(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};
