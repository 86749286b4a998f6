#pragma once
// One avatar of the avatar chooser: a button that carries the avatar's
// number as its name and shows a selection badge in its top-left corner.
#include <QPushButton>

class SelectedWidget;

class HeadButton : public QPushButton {
    Q_OBJECT
public:
    explicit HeadButton(QWidget* parent = nullptr);

    void setName(const QString& name);
    QString name() const { return m_name; }
    // Selected (badge shown) exactly when name is this button's name.
    void setSelectedByName(const QString& name);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isBadgeVisible() const;
    void showBadge();
    void hideBadge();

signals:
    void BtnClicked(QString name);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    SelectedWidget* m_frame;
    bool m_selected = false;
    QString m_name;
};
