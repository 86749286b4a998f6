#pragma once
// The form of the server dialog: the frame with the title bar, a row with
// the last server (kept hidden) and the latency legend, the area tabs, a
// line, one page per area with a grid of server tiles, and the confirm row.
#include <QCoreApplication>

class QButtonGroup;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class ServerButton;
class TitleBarEx;

class Ui_ServerSelectionDlg {
public:
    QGridLayout* gridLayout;
    QWidget* bgWidget;
    QVBoxLayout* verticalLayout_4;
    TitleBarEx* titleWidget;
    QWidget* bodyWidget;
    QVBoxLayout* verticalLayout_3;
    QWidget* widget_2;
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout;
    QPushButton* btnServerLastLogin;
    ServerButton* btnLC;
    ServerButton* btnFM;
    ServerButton* btnYJ;
    ServerButton* btnWH;
    QHBoxLayout* horizontalLayout_2;
    QPushButton* btnTelecomArea;
    QPushButton* btnNetcomArea;
    QPushButton* btnOtherArea;
    QButtonGroup* buttonGroup;
    QHBoxLayout* horizontalLayout_4;
    QFrame* line;
    QStackedWidget* stackedWidget;
    QWidget* TelecomPage;
    QSpacerItem* telecomTopSpacer;
    QScrollArea* scrollArea;
    QWidget* scrollAreaWidgetContents;
    QGridLayout* gridLayout_3;
    QLabel* lbloading;
    QWidget* NetcomPage;
    QSpacerItem* netcomTopSpacer;
    QScrollArea* scrollArea_2;
    QWidget* scrollAreaWidgetContents_2;
    QGridLayout* gridLayout_5;
    QWidget* OtherPage;
    QScrollArea* scrollArea_3;
    QWidget* scrollAreaWidgetContents_3;
    QGridLayout* gridLayout_7;
    QWidget* widget_3;
    QHBoxLayout* horizontalLayout_6;
    QHBoxLayout* horizontalLayout_3;
    QPushButton* btnConfirm;
    QPushButton* btnCancel;

    // Builds the form on dialog (netcom page current) and binds the dialog's
    // slots named after an object and its signal.
    void setupUi(QWidget* dialog);
    void retranslateUi(QWidget* dialog);

    Q_DECLARE_TR_FUNCTIONS(ServerSelectionDlg)
};
