/*
 * Builds the widget tree of a game page in code: a style sheet, a stack with a plain page and a
 * web page, and below it a fixed-height control strip. Object names tie the parts together, since
 * the style sheet selects widgets by them and Qt's slot lookup matches the page's
 * on_<name>_<signal> slots to them. setupUi creates and names everything, then sets the texts
 * through retranslateUi, and binds the slots last. The page calls retranslateUi again when the
 * language changes. The widgets end up as descendants of the page, which deletes them with itself.
 */
#include "gamedetailform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "widgets/cprogressbar.h"
#include "gamewebview.h"
#include "serverbutton.h"

namespace {

// The page's own look; skin images live under "ui/games/operation".
const char kPageStyle[] = R"(
#controlWidget {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1,
        stop:0 rgba(9, 14, 24, 0), stop:0.3 rgba(9, 14, 24, 150), stop:1 rgba(9, 14, 24, 225));
}
#lbVersion, #lbdir_desc, #lbInstallPath { color: #c3ccd8; font-size: 12px; }
#lbDownloadInfo, #lbPercent { color: #e9eef5; font-size: 12px; }
#btnServerSetting {
    min-height: 40px; max-height: 40px; min-width: 170px;
    padding: 0 18px; border-radius: 20px;
    color: #eef2f7; font-size: 13px;
    background: rgba(255, 255, 255, 26); border: 1px solid rgba(255, 255, 255, 70);
}
#btnServerSetting:hover { border-color: #fda989; color: #ffffff; }
#btnServerSetting:disabled { color: #8a94a3; border-color: rgba(255, 255, 255, 30); }
#btnRun { border-image: url(ui/games/operation/btn_run_normal.png); }
#btnRun:hover { border-image: url(ui/games/operation/btn_run_hover.png); }
#btnRun:pressed { border-image: url(ui/games/operation/btn_run_pressed.png); }
#btnRun:disabled { border-image: url(ui/games/operation/btn_run_disabled.png); }
#btnDownload { border-image: url(ui/games/operation/btn_download_normal.png); }
#btnDownload:hover { border-image: url(ui/games/operation/btn_download_hover.png); }
#btnDownload:pressed { border-image: url(ui/games/operation/btn_download_pressed.png); }
#btnDownload:disabled { border-image: url(ui/games/operation/btn_download_disabled.png); }
#btnUpdate { border-image: url(ui/games/operation/btn_update_normal.png); }
#btnUpdate:hover { border-image: url(ui/games/operation/btn_update_hover.png); }
#btnUpdate:pressed { border-image: url(ui/games/operation/btn_update_pressed.png); }
#btnUpdate:disabled { border-image: url(ui/games/operation/btn_update_disabled.png); }
#btnOpenKivoWeb, #btnEnterBBS {
    border-image: url(ui/games/operation/btn_action_normal.png);
    color: #ffffff; font-size: 22px; font-weight: bold;
}
#btnOpenKivoWeb:hover, #btnEnterBBS:hover { border-image: url(ui/games/operation/btn_action_hover.png); }
#btnOpenKivoWeb:pressed, #btnEnterBBS:pressed { border-image: url(ui/games/operation/btn_action_pressed.png); }
#btnPause { border-image: url(ui/games/operation/btn_pause.png); }
#btnPause:hover { border-image: url(ui/games/operation/btn_pause_hover.png); }
#btnPause:checked { border-image: url(ui/games/operation/btn_resume.png); }
#btnPause:checked:hover { border-image: url(ui/games/operation/btn_resume_hover.png); }
#btnStop { border-image: url(ui/games/operation/btn_stop.png); }
#btnStop:hover { border-image: url(ui/games/operation/btn_stop_hover.png); }
#btnAssistant, #btnReport {
    color: #dfe5ee; font-size: 12px; background: transparent; border: none; padding: 0 6px;
}
#btnAssistant:hover, #btnReport:hover { color: #fda989; }
#btnAgeHint { border-image: url(ui/games/operation/age_hint.png); background: transparent; }
)";

// The name serves both as the style sheet's #name selector and as the middle part of an
// on_<name>_clicked slot, so renaming a button here silently drops its look and its click handler.
// Without a focus policy, a click leaves the keyboard focus where it was, for example in the web
// view.
QPushButton* button(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel* label(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

}  // namespace

// The member pointers have no initial values, so nothing may use them before this has run. It is
// meant to run once per page, as it creates each widget afresh.
void Ui_GameDetailWidget::setupUi(QWidget* page) {
    // A name the caller has already given the page is kept.
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("GameDetailWidget"));
    page->resize(1231, 604);
    // The image paths in the sheet are relative, so they resolve against the process's working
    // directory.
    page->setStyleSheet(QString::fromUtf8(kPageStyle));

    verticalLayout = new QVBoxLayout(page);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    // With zero margins and spacing in the layouts around it, this widget covers the whole page,
    // and the stack and the strip lie on its background.
    widget = new QWidget(page);
    widget->setObjectName(QStringLiteral("widget"));
    widgetLayout = new QVBoxLayout(widget);
    widgetLayout->setObjectName(QStringLiteral("widgetLayout"));
    widgetLayout->setSpacing(0);
    widgetLayout->setContentsMargins(0, 0, 0, 0);

    stackWidget = new QStackedWidget(widget);
    stackWidget->setObjectName(QStringLiteral("stackWidget"));
    // Created without a parent; addWidget below hands it to the stack, as it does browserPage. The
    // order of the two calls fixes the indexes: 0 for this page, 1 for the browser.
    commonPage = new QWidget();
    commonPage->setObjectName(QStringLiteral("commonPage"));
    btnAgeHint = button(commonPage, "btnAgeHint");
    // commonPage has no layout, so the button keeps this position and size however the page is
    // resized.
    btnAgeHint->setGeometry(950, 210, 75, 61);
    stackWidget->addWidget(commonPage);
    browserPage = new QWidget();
    browserPage->setObjectName(QStringLiteral("browserPage"));
    browserLayout = new QVBoxLayout(browserPage);
    browserLayout->setObjectName(QStringLiteral("browserLayout"));
    browserLayout->setContentsMargins(0, 0, 0, 0);
    WebBrowser = new GameWebView(browserPage);
    WebBrowser->setObjectName(QStringLiteral("WebBrowser"));
    // Unlike the buttons, the web view takes focus by click and by Tab, which typing into a page
    // needs.
    WebBrowser->setFocusPolicy(Qt::StrongFocus);
    browserLayout->addWidget(WebBrowser);
    stackWidget->addWidget(browserPage);
    // Stretch 1 gives the stack all the height the strip leaves: at the initial 604 pixels, 604 -
    // 104 = 500.
    widgetLayout->addWidget(stackWidget, 1);

    controlWidget = new QWidget(widget);
    controlWidget->setObjectName(QStringLiteral("controlWidget"));
    controlWidget->setAttribute(Qt::WA_StyledBackground);
    controlWidget->setFixedHeight(104);
    controlLayout = new QHBoxLayout(controlWidget);
    controlLayout->setObjectName(QStringLiteral("controlLayout"));
    controlLayout->setSpacing(12);
    // The top and bottom margins leave 104 - 18 - 22 = 64 pixels, exactly the height of the big
    // action buttons. Change the three together.
    controlLayout->setContentsMargins(36, 18, 40, 22);

    lbVersion = label(controlWidget, "lbVersion");
    lbVersion->setFixedHeight(26);
    controlLayout->addWidget(lbVersion);
    btnAssistant = button(controlWidget, "btnAssistant");
    controlLayout->addWidget(btnAssistant);
    btnReport = button(controlWidget, "btnReport");
    controlLayout->addWidget(btnReport);
    lbdir_desc = label(controlWidget, "lbdir_desc");
    controlLayout->addWidget(lbdir_desc);
    lbInstallPath = label(controlWidget, "lbInstallPath");
    controlLayout->addWidget(lbInstallPath);

    // Has no parent until addLayout puts it into controlLayout; buttonColumn is handled the same
    // way.
    progressLayout = new QVBoxLayout();
    progressLayout->setObjectName(QStringLiteral("progressLayout"));
    progressLayout->setSpacing(8);
    progressTextLayout = new QHBoxLayout();
    progressTextLayout->setObjectName(QStringLiteral("progressTextLayout"));
    lbDownloadInfo = label(controlWidget, "lbDownloadInfo");
    // The stretch lets the info text take the spare width and pushes the percentage to the right
    // end of the row.
    progressTextLayout->addWidget(lbDownloadInfo, 1);
    lbPercent = label(controlWidget, "lbPercent");
    lbPercent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressTextLayout->addWidget(lbPercent);
    // Together with the equal stretch after the bar, this centres the text row and the bar
    // vertically in the strip.
    progressLayout->addStretch(1);
    progressLayout->addLayout(progressTextLayout);
    progressBar = new CProgressBar(controlWidget);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setFixedHeight(8);
    // The percentage is shown in lbPercent instead, as an 8 pixel bar has no room for text.
    progressBar->setTextVisible(false);
    progressLayout->addWidget(progressBar);
    progressLayout->addStretch(1);
    controlLayout->addLayout(progressLayout);

    lbInstalling = label(controlWidget, "lbInstalling");
    lbInstalling->setFixedSize(40, 40);
    // Frames of any size are scaled to the 40 by 40 label.
    lbInstalling->setScaledContents(true);
    controlLayout->addWidget(lbInstalling);
    btnPause = button(controlWidget, "btnPause");
    // Checked means paused: the style sheet then shows the resume image, and on_btnPause_clicked
    // receives the new state as its argument.
    btnPause->setCheckable(true);
    btnPause->setFixedSize(32, 32);
    controlLayout->addWidget(btnPause);
    btnNext = button(controlWidget, "btnNext");
    controlLayout->addWidget(btnNext);
    btnStop = button(controlWidget, "btnStop");
    btnStop->setFixedSize(32, 32);
    controlLayout->addWidget(btnStop);

    // Takes up the spare width, so the server button and the action buttons sit at the right edge.
    controlLayout->addStretch(1);

    // Being a ServerButton, it can't come from button(), so the name, cursor and focus policy are
    // set by hand.
    btnServerSetting = new ServerButton(controlWidget, ServerButton::OneRow);
    btnServerSetting->setObjectName(QStringLiteral("btnServerSetting"));
    btnServerSetting->setCursor(Qt::PointingHandCursor);
    btnServerSetting->setFocusPolicy(Qt::NoFocus);
    btnServerSetting->setAutoRepeatDelay(300);
    controlLayout->addWidget(btnServerSetting);

    buttonColumn = new QVBoxLayout();
    buttonColumn->setObjectName(QStringLiteral("buttonColumn"));
    buttonColumn->setSpacing(0);
    btnUpdate = button(controlWidget, "btnUpdate");
    btnDownload = button(controlWidget, "btnDownload");
    btnRun = button(controlWidget, "btnRun");
    btnEnterBBS = button(controlWidget, "btnEnterBBS");
    btnOpenKivoWeb = button(controlWidget, "btnOpenKivoWeb");
    // The strip's inner height has room for one of these five. Hidden widgets take no space in a
    // layout, so the one the page shows fills the column, whichever it is.
    for (QPushButton* b : {btnUpdate, btnDownload, btnRun, btnEnterBBS, btnOpenKivoWeb}) {
        b->setFixedSize(220, 64);
        buttonColumn->addWidget(b);
    }
    controlLayout->addLayout(buttonColumn);

    widgetLayout->addWidget(controlWidget);
    verticalLayout->addWidget(widget);

    // Must follow the creation of every button and label it writes to.
    retranslateUi(page);
    stackWidget->setCurrentIndex(1);
    // Finds children by object name, so it must come after all of them are named and parented
    // under the page. A second call would connect the slots again, and one click would run its
    // handler twice.
    QMetaObject::connectSlotsByName(page);
}

void Ui_GameDetailWidget::retranslateUi(QWidget* page) {
    // Only the texts the form itself carries: texts the page sets stay.
    page->setWindowTitle(tr("GameDetailWidget"));
    // The literal is both the lookup key, in the GameDetailWidget context, and the fallback text,
    // so editing it loses its translations until they are updated too.
    btnAssistant->setText(tr("辅助设置"));
    btnReport->setText(tr("战绩查询"));
    lbdir_desc->setText(tr("当前游戏安装目录："));
    btnServerSetting->setText(tr("服务器设置"));
    // UpdateGameDetail blanks this text and btnDownload's when it refreshes the page; btnRun gets
    // no text here.
    btnUpdate->setText(tr("升级游戏"));
    btnDownload->setText(tr("安装"));
    btnEnterBBS->setText(tr("游戏论坛"));
    btnOpenKivoWeb->setText(tr("进入官网"));
}
