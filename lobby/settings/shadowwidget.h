#pragma once
// The panel that slides over a skin preview while the pointer is on it,
// with the button "立即使用" that applies the preview's skin.
#include <QWidget>

namespace Ui {
class ShadowWidget;
}

class ShadowWidget : public QWidget {
    Q_OBJECT
public:
    // Joins "立即使用" to the parent's slot useSkin() (a SkinButton).
    explicit ShadowWidget(QWidget* parent = nullptr);
    ~ShadowWidget() override;

    // Fixes the size of the inner panel.
    void setInnerSize(int width, int height);

private:
    Ui::ShadowWidget* ui;
};
