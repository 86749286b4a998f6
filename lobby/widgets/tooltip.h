#pragma once
// A small image-backed bubble that its owner places above a point and hides
// again itself.
#include <QPoint>
#include <QWidget>

namespace Ui {
class ToolTip;
}

class ToolTip : public QWidget {
    Q_OBJECT
public:
    explicit ToolTip(QWidget* parent = nullptr);
    ~ToolTip() override;

    // Shows text with the bubble's bottom edge at pos.y and its horizontal
    // centre at pos.x (in the parent's coordinates when it has one).
    void showText(const QString& text, const QPoint& pos);
    QString text() const;

private:
    Ui::ToolTip* ui;
};
