#pragma once
// The main window's tool bar in its first form: the platform's mark, the
// game library button, the signed-in name, and the window buttons. It acts
// as the frameless window's title bar. The buttons carry the object names
// the main window's slots are bound by (btnGamePage, btnWebBack,
// btnSwitchUser, btnMini, btnMax, btnExit); the full tool bar with its avatar and menus replaces
// this one.
#include <QWidget>

class QLabel;
class QPushButton;

class MainToolbar : public QWidget {
    Q_OBJECT
public:
    explicit MainToolbar(QWidget* parent = nullptr);

    void setNickName(const QString& name);
    QPushButton* maxButton() const { return m_btnMax; }
    QPushButton* webBackButton() const { return m_btnWebBack; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* m_lbUserName;
    QPushButton* m_btnMax;
    QPushButton* m_btnWebBack;
};
