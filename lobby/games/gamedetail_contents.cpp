// The game page's contents besides its buttons: the game's background with
// the age-rating notice, or the game's web page; what the main window's web
// tool bar does to that page; the links to the game's home page and forum.
#include <QEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>

#include "gamedetailshared.h"
#include "gamedetailwidget.h"
#include "gamewebview.h"
#include "services/utils.h"

using namespace gamedetail;

namespace {

// The game whose page is the platform's apps page, and where that page
// lives (a deployment value).
constexpr int kAppsPageGame = 10023;
const char kAppsHost[] = "apps.kivogame.com";

bool IsMainGame(int id) { return id == GAME_ID_MAIN || id == GAME_ID_MAIN_U3D; }

GameDetailWidget::AssistDialogOpener& AssistOpener() {
    static GameDetailWidget::AssistDialogOpener opener;
    return opener;
}

}  // namespace

void GameDetailWidget::SetAssistDialogOpener(AssistDialogOpener opener) { AssistOpener() = std::move(opener); }

void GameDetailWidget::ChooseContents() {
    // Given to the background when the page is styled (GameDetailWidget::event).
    m_backgroundSheet =
        // A game without its own picture keeps a plain gradient.
        QStringLiteral(
            "#widget { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #17243a, stop:1 #2a2140);"
            " border-image: url(ui/games/%1/background.jpg); }")
            .arg(m_nGameId);
    if (testAttribute(Qt::WA_WState_Polished))
        ApplyBackground();
    if (m_nGameId == kAppsPageGame) {
        ui.stackWidget->setCurrentIndex(1);
        navigate(QStringLiteral("https://%1/appinfo/apps.html?gameid=10023&channelid=jt_kivo&adid=1")
                     .arg(QLatin1String(kAppsHost)));
        return;
    }
    if (!IsMainGame(m_nGameId))
        return;
    const SourceSetting& source = AppSettings().m_source;
    if (source.SourceType == L"Quix") {
        // The publisher's own client shows no web page of ours.
        ui.stackWidget->setCurrentIndex(0);
        ShowAgeHint();
        return;
    }
    ui.stackWidget->setCurrentIndex(1);
    if (!source.CustomUrl.empty() && !source.CustomMainUrl.empty()) {
        m_pGame->SetMainWebUrl(source.CustomMainUrl);
        navigate(QString::fromStdWString(source.CustomUrl));
    } else {
        navigate(QString::fromStdWString(m_pGame->GetMainWebUrl()));
    }
}

void GameDetailWidget::ApplyBackground() {
    if (m_backgroundSheet.isEmpty())
        return;
    ui.widget->setStyleSheet(m_backgroundSheet);
    m_backgroundSheet.clear();
}

void GameDetailWidget::LoadWebPage(const QUrl& address) { ui.WebBrowser->LoadUrl(address); }

void GameDetailWidget::navigate(QString address) {
    ui.WebBrowser->SetFocusState(true);
    LoadWebPage(QUrl(address));
}

void GameDetailWidget::slot_cangoback() {
    emit sigCanGoBack(ui.WebBrowser->CanGoBack());
    ui.WebBrowser->SetFocusState(true);
}

// ---- the main window's web tool bar; every page hears it, the visible
// page of a listed game acts

void GameDetailWidget::on_slot_webbrowser_back() {
    if (m_nGameId != GAME_ID_MAIN || !isVisible())
        return;
    emit sigGoBack();
    FocusWebView();
}

void GameDetailWidget::on_slot_webbrowser_refresh() {
    if (m_nGameId != GAME_ID_MAIN || !isVisible())
        return;
    emit sigRefresh();
    FocusWebView();
}

void GameDetailWidget::FocusWebView() {
    ui.WebBrowser->SetFocusState(true);
    ui.WebBrowser->setFocus(Qt::OtherFocusReason);
}

void GameDetailWidget::on_slot_webbrowser_home() {
    if (!IsMainGame(m_nGameId) || !isVisible() || !m_pGame)
        return;
    ui.WebBrowser->SetFocusState(true);
    LoadWebPage(QUrl(QString::fromStdWString(m_pGame->GetMainWebUrl())));
}

void GameDetailWidget::on_slot_webbrowser_report() {
    if (m_nGameId != GAME_ID_MAIN || !isVisible())
        return;
    ui.WebBrowser->SetFocusState(true);
    LoadWebPage(QUrl(ForumRolePageUrl()));
}

// ---- buttons

void GameDetailWidget::on_btnOpenKivoWeb_clicked() {
    const QString url = m_pGame ? QString::fromStdWString(m_pGame->GetMainWebUrl()) : QString();
    if (url.isEmpty())
        CUtils::OpenOfficialSite();
    else
        CUtils::OpenUrl(url);
}

void GameDetailWidget::on_btnEnterBBS_clicked() {
    QString url = m_pGame ? QString::fromStdWString(m_pGame->GetGameForumUrl()) : QString();
    if (url.isEmpty())
        url = SettingText(WebUrls().OfficialForum);
    CUtils::OpenUrl(url);
}

void GameDetailWidget::on_btnAssistant_clicked() {
    if (AssistOpener())
        AssistOpener()(this);
}

void GameDetailWidget::on_btnReport_clicked() { ui.stackWidget->setCurrentIndex(0); }

// ---- page events

void GameDetailWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    ui.btnAgeHint->move(ui.widget->width() - 50 - ui.btnAgeHint->width(),
                        ui.widget->height() - 50 - ui.controlWidget->height() - ui.btnAgeHint->height());
    ui.WebBrowser->SetFocusState(true);
}

void GameDetailWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (m_nGameId == GAME_ID_MAIN)
        FocusWebView();
}
