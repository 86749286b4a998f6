#pragma once
// The form of a game page: the background area (a stack of the plain page
// with the age-rating button and the web page) above the control strip with
// the version line, the big action buttons, the busy animation, the server
// button, the progress group and the pause and stop buttons.
#include <QCoreApplication>

class CProgressBar;
class GameWebView;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class ServerButton;

class Ui_GameDetailWidget {
public:
    QVBoxLayout* verticalLayout;
    QWidget* widget;  // carries the game's background
    QVBoxLayout* widgetLayout;
    QStackedWidget* stackWidget;
    QWidget* commonPage;
    QPushButton* btnAgeHint;
    QWidget* browserPage;
    QVBoxLayout* browserLayout;
    GameWebView* WebBrowser;
    QWidget* controlWidget;
    QHBoxLayout* controlLayout;
    QLabel* lbVersion;
    QPushButton* btnAssistant;
    QPushButton* btnReport;
    QLabel* lbdir_desc;
    QLabel* lbInstallPath;
    QVBoxLayout* progressLayout;
    QHBoxLayout* progressTextLayout;
    QLabel* lbDownloadInfo;
    QLabel* lbPercent;
    CProgressBar* progressBar;
    QLabel* lbInstalling;
    QPushButton* btnPause;
    QPushButton* btnNext;
    QPushButton* btnStop;
    ServerButton* btnServerSetting;
    QVBoxLayout* buttonColumn;
    QPushButton* btnUpdate;
    QPushButton* btnDownload;
    QPushButton* btnRun;
    QPushButton* btnEnterBBS;
    QPushButton* btnOpenKivoWeb;

    // Builds the form on page (page 1 of the stack current) and binds the
    // page's slots named after an object and its signal.
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);

    Q_DECLARE_TR_FUNCTIONS(GameDetailWidget)
};
