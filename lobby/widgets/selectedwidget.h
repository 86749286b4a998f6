#pragma once
// The 30 x 30 selection badge (a white tick on a dark disc) of the avatar
// and skin buttons.
#include <QWidget>

class SelectedWidget : public QWidget {
    Q_OBJECT
public:
    explicit SelectedWidget(QWidget* parent = nullptr);

    static constexpr int kSize = 30;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};
