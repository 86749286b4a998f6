#pragma once
// The 80-pixel bar across the top of the main window. It is the frameless
// window's title bar: page buttons, avatar and nick name, the window
// buttons, the more-menu and the user menu. Nearly every button acts
// through the main window's slot of the same name (joined by name when the
// main window's form is built), so the bar only places its buttons, opens
// its two menus and shows the avatar and name.
#include <QWidget>

#include <memory>

class CMenuEx;
class QPushButton;
class Ui_ToolbarWidget;
class UserInfoMenu;

class ToolbarWidget : public QWidget {
    Q_OBJECT
public:
    explicit ToolbarWidget(QWidget* parent = nullptr);
    ~ToolbarWidget() override;

    // The avatar button shows the stored avatar number.
    void InitAvatar();
    // Shows avatar No and stores it as the account's avatar.
    void setAvatar(QString No);
    // The account's display name in the name label, the avatar's tool tip
    // and the user menu.
    void setNickName();
    // Builds the more-menu and the user menu (the constructor calls it).
    void InitMoreMenu();

    // The avatar button's style for an avatar number ("07").
    static QString AvatarStyleSheet(const QString& No);

    CMenuEx* moreMenu() const { return m_pMoreMenu; }
    UserInfoMenu* userMenu() const { return m_pUserInfoMenu; }
    QPushButton* button(const char* objectName) const;

public slots:
    void on_btnUserAvatar_clicked();
    void on_btnMore_clicked();
    void on_btnFeedback_clicked();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // Moves a menu under the button, centred on it as the skin draws it.
    void PlaceUnder(QWidget* menu, QPushButton* anchor) const;

    std::unique_ptr<Ui_ToolbarWidget> ui;

    CMenuEx* m_pMoreMenu = nullptr;
    UserInfoMenu* m_pUserInfoMenu = nullptr;
};
