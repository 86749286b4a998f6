#pragma once
// A dark rounded hint panel with an optional title, shown while the mouse
// is over its target widget. It shows where its owner placed it.
#include <QDialog>
#include <QPointer>

namespace Ui {
class MyToolTip;
}

class MyToolTip : public QDialog {
    Q_OBJECT
public:
    explicit MyToolTip(QWidget* parent = nullptr);
    ~MyToolTip() override;

    // Watches target for Enter and Leave; the tooltip is deleted after
    // its target. A null or unchanged target changes nothing.
    void setTarget(QWidget* target);
    QWidget* target() const { return m_target; }

    void setText(const QString& text);
    void setTextStyle(const QString& styleSheet);
    void setTitle(const QString& title);
    void setTitleStyle(const QString& styleSheet);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::MyToolTip* ui;
    QPointer<QWidget> m_target;  // not owned
};
