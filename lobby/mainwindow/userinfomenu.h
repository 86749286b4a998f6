#pragma once
// The small frameless drop-down under the tool bar's avatar: the user's
// name, "换头像" (change avatar) and the log-out button. Its buttons reach
// the main window's slots by name; the menu itself only hides: when it
// loses focus or its window is deactivated, on Esc, and when log-out is
// clicked (before the main window's user switch runs).
#include <QWidget>

#include <memory>

class LabelEx;
class Ui_UserInfoMenu;

class UserInfoMenu : public QWidget {
    Q_OBJECT
public:
    explicit UserInfoMenu(QWidget* parent = nullptr);
    ~UserInfoMenu() override;

    // The account's display name in the label and the name button; the
    // avatar button's text.
    void setUserName();

    LabelEx* userNameLabel() const;

    // True once the first user menu window of the process has been set up
    // without a shadow.
    static bool shadowRemoved();

signals:
    void switchUser();

public slots:
    void on_btnSwitchUser_clicked();
    // An open menu hides first, so that a second click reopens it in place.
    virtual void show();
    virtual void hide();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    std::unique_ptr<Ui_UserInfoMenu> ui;
};
