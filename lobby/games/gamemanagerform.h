#pragma once
// The form of the game library page: the left panel with its shortcut
// buttons at fixed places, the (hidden) game list and the stack of game
// pages.
#include <QCoreApplication>

class QButtonGroup;
class QHBoxLayout;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

class Ui_GameManagerWidget {
public:
    QHBoxLayout* horizontalLayout;
    QWidget* LeftPanel;
    QPushButton* btnInfo;
    QButtonGroup* buttonGroup;
    QPushButton* btnCoins;
    QPushButton* btnCustom;
    QPushButton* btnI;
    QPushButton* btnSetting;
    QListWidget* listWidget;
    QVBoxLayout* verticalLayout;
    QStackedWidget* stackedWidget;

    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};
