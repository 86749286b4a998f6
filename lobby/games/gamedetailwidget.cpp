#include "gamedetailwidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QUrl>

#include <algorithm>

#include "cataloguelabels.h"
#include "widgets/cprogressbar.h"
#include "gamedetailshared.h"
#include "gamerunvalues.h"
#include "gamewebview.h"
#include "services/bridge/gamebridge.h"
#include "services/httphelper.h"
#include "libcommon/inifile.h"
#include "widgets/movieonshow.h"
#include "widgets/mytooltip.h"
#include "serverbutton.h"
#include "serverselectiondlg.h"
#include "widgets/tooltip.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "libcommon/pathutil.h"
#include "libcommon/procutil.h"
#include "libcommon/shellutil.h"
#include "services/startup.h"
#include "services/utils.h"

namespace {

// The age-rating notice of the main game, line by line.
const char* const kAgeNoticeLines[] = {
    "    1.本游戏是─款玩法丰富的MOBA类游戏,适用于年满12周岁及以上的用户，建议未成年人在家长监护下",
    "    使用游戏产品",
    "",
    "    2.游戏以7v7组队对抗玩法为主，提供苍穹之境和苍穹擂台两种经典模式任由玩家选择，并创新性地",
    "    加入荒原寻宝、镜影对决等多种休闲娱乐玩法。",
    "",
    "    3.未成年人必须在征得监护人同意后并在监护人的指导和监督下才可进行游戏充值。未满8周岁的玩家",
    "     不能进行游戏充值。8周岁以上未满16周岁的玩家，单次充值金额不得超过50元人民市，每月充值金",
    "    额累计不得超过200元人民币。16周岁以上未满18周岁的玩家，单次充值金额不得超过100元人民币，",
    "    每月充值金额累计不得招过400元人民币。",
};

constexpr int kProgressMax = 300;
constexpr int kRestartDelayMs = 2000;

QString AgeNoticeText() {
    QString text;
    for (const char* line : kAgeNoticeLines)
        text += QString::fromUtf8(line) + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

}  // namespace

using namespace gamedetail;

class GameDetailWidget::OtherGameListener final : public IGameListener {
public:
    OtherGameListener(GameDetailWidget* page, int gameId) : m_page(page), m_gameId(gameId) {}
    void OnProgress(uint64_t done, uint64_t total) override { m_page->OnProgress(done, total); }
    void OnEvent(int type, int code, std::string info) override {
        emit m_page->sigOtherGameEvent(m_gameId, type, code, std::move(info));
    }

private:
    GameDetailWidget* m_page;
    int m_gameId;
};

GameDetailWidget::GameDetailWidget(QWidget* parent) : QWidget(parent) {
    // Events cross from the game's threads with a narrow text.
    qRegisterMetaType<std::string>("std::string");
    ui.setupUi(this);
    ui.controlWidget->setAttribute(Qt::WA_StyledBackground);
    // Only the height: the bar keeps the width its skin image gives it.
    ui.progressBar->setFixedHeight(8);
    // The line above the bar has the bar's width whatever it says, shown
    // with the bar or alone.
    ui.lbDownloadInfo->setMinimumWidth(ui.progressBar->minimumWidth());

    ui.progressBar->setValue(0);
    ui.progressBar->setMaximum(kProgressMax);
    ui.btnAssistant->setIcon(QIcon(QStringLiteral("ui/games/operation/setting.png")));

    m_pPauseTip = new ToolTip(this);
    m_pPauseTip->hide();

    m_pInstallingMovie = new QMovie(QStringLiteral("./ui/common/installing.gif"), QByteArray(), this);
    ui.lbInstalling->hide();
    PlayMovieWhileShown(ui.lbInstalling, m_pInstallingMovie);
    // The busy animation keeps its place while hidden: a pause hides it,
    // and the pause button beside it stays under the pointer.
    QSizePolicy busy = ui.lbInstalling->sizePolicy();
    busy.setRetainSizeWhenHidden(true);
    ui.lbInstalling->setSizePolicy(busy);

    ui.btnPause->installEventFilter(this);
    ui.btnNext->hide();

    connect(this, &GameDetailWidget::sigGoBack, ui.WebBrowser, &GameWebView::slot_GoBack);
    connect(this, &GameDetailWidget::sigRefresh, ui.WebBrowser, &GameWebView::slot_Refresh);
    connect(ui.WebBrowser, &GameWebView::loadingFinishSignal, this, &GameDetailWidget::slot_cangoback);
    // Emitted on the game's threads, and on the GUI thread for the
    // launcher's update result: queued to this page's thread either way, so
    // that the page acts once the game's fan-out is over.
    connect(this, &GameDetailWidget::sigEventReturn, this, &GameDetailWidget::on_slot_handle_result,
            Qt::QueuedConnection);
    connect(this, &GameDetailWidget::sigOtherGameEvent, this, &GameDetailWidget::on_slot_handle_other_result,
            Qt::QueuedConnection);
    connect(this, &GameDetailWidget::sigUpdateProgress, this,
            qOverload<QString, qulonglong, qulonglong>(&GameDetailWidget::on_slot_update_progress),
            Qt::QueuedConnection);
    connect(CGlobal::instance(), &CGlobal::sigChangeInstallPath, this, &GameDetailWidget::on_slot_update_installpath);
}

ServerSelectionDlg* GameDetailWidget::ServerDialog() {
    // Made when first needed: most pages never open it, and a page's start
    // costs the dialog's form with every widget styled.
    if (!m_pServerDlg)
        m_pServerDlg = new ServerSelectionDlg(this);
    return m_pServerDlg;
}

void GameDetailWidget::ShowAgeHint() {
    if (!m_ageNotice) {
        m_ageNotice = new MyToolTip(this);
        m_ageNotice->setFixedSize(980, 450);
        m_ageNotice->setTitle(QStringLiteral("《Vek英雄》适龄提示"));
        m_ageNotice->setTitleStyle(QStringLiteral("font: 30px;"));
        m_ageNotice->setTextStyle(QStringLiteral("font: 20px;"));
        m_ageNotice->setText(AgeNoticeText());
        m_ageNotice->setTarget(ui.btnAgeHint);
    }
    ui.btnAgeHint->show();
}

GameDetailWidget::~GameDetailWidget() {
    // After this no game thread calls the page any more; what was queued
    // before goes with the page.
    for (const Listening& l : m_listening)
        l.game->RemoveListener(l.listener);
    m_listening.clear();
    m_otherGames.clear();
    // A ping pass still running reports to nobody from here on.
    delete m_pPingPass;
    m_pPingPass = nullptr;
}

void GameDetailWidget::InitGameDetail(IGameHandler* game) {
    if (!game)
        return;
    m_nGameId = game->GetGameId();
    m_pGame = game;
    ListenTo(game);

    ui.btnAgeHint->hide();
    WriteLog(IdTag(m_nGameId), L"Begin InitGameDetail, Add Listener.");
    UpdateGameDetail();
    ui.btnServerSetting->setEnabled(false);
    ChooseContents();
    // After the contents: they may set the game's home page.
    cataloguelabels::Fill(this, m_nGameId);
    WriteLog(IdTag(m_nGameId), L"End InitGameDetail.");
    ui.WebBrowser->SetFocusState(true);
}

void GameDetailWidget::ListenTo(IGameHandler* game) {
    if (!game ||
        std::any_of(m_listening.begin(), m_listening.end(), [game](const Listening& l) { return l.game == game; }))
        return;
    IGameListener* listener = this;
    if (game != m_pGame) {
        m_otherGames.push_back(std::make_unique<OtherGameListener>(this, game->GetGameId()));
        listener = m_otherGames.back().get();
    }
    m_listening.push_back({game, listener});
    game->AddListener(listener);
}

// ---- the listener bridge (game threads)

void GameDetailWidget::OnProgress(uint64_t done, uint64_t total) {
    // The alternative client's page shows no progress, neither its own
    // game's nor the main game's.
    if (m_nGameId == GAME_ID_MAIN_U3D)
        return;
    emit sigUpdateProgress(QString(), done, total);
}

void GameDetailWidget::OnEvent(int type, int code, std::string info) {
    emit sigEventReturn(type, code, std::move(info));
}

// ---- small services of the page

int GameDetailWidget::ControlBarHeight() const { return ui.controlWidget->height(); }

void GameDetailWidget::ApplyVisitorMode() {
    if (Global().m_account.IsRegistered != 0)
        return;
    ui.btnServerSetting->hide();
    if (m_pGame)
        m_pGame->SetSupportServerSelect(false);
}

void GameDetailWidget::SetWebViewFocus() { ui.WebBrowser->SetFocusState(true); }

void GameDetailWidget::Log(const std::wstring& tag, const QString& text) const { WriteLog(tag, text.toStdWString()); }

bool GameDetailWidget::SendAnalytics(int event, const QString& info) {
    return CHttpHelper::GetInstance().DataUp(event, m_nGameId, info);
}

bool GameDetailWidget::ReportGameEvent(DataUpEvent event, const QString& info) {
    return LogDataUpResult(event, SendAnalytics(event, info));
}

void GameDetailWidget::RestartLobby() {
    UnInitLib();
    QCoreApplication::quit();
    LeaveForNextLobby();
    QProcess::startDetached(QString::fromStdString(kos::programFilePath()), {QStringLiteral("--switch-user")},
                            QString::fromStdString(kos::programDir()));
}

// ---- events of the game (GUI thread)

void GameDetailWidget::on_slot_handle_result(int type, int code, std::string info) {
    HandleResult(0, type, code, std::move(info));
}

void GameDetailWidget::on_slot_handle_other_result(int gameId, int type, int code, std::string info) {
    HandleResult(gameId, type, code, std::move(info));
}

void GameDetailWidget::HandleResult(int eventGameId, int type, int code, std::string info) {
    if (!m_pGame)
        return;
    Log(L"[Handle_Result]" + IdTag(m_nGameId),
        QStringLiteral("type:%1 code:%2 info:%3").arg(type).arg(code).arg(QString::fromStdString(info)));
    if (type == EVENT_TYPE_RUN_BUTTON_CLICKED)
        m_gameRunning = false;
    GameEventFacts facts;
    facts.pageGameId = m_nGameId;
    facts.eventGameId = eventGameId;
    facts.type = type;
    facts.code = code;
    facts.info = std::move(info);
    facts.status = m_pGame->GetStatus();
    facts.installFailures = m_nInstallFailures;
    facts.noAutoRun = m_bNoAutoRun;
    Perform(DecideGameEvent(facts), code);
}

QWidget* GameDetailWidget::Control(GameControl control) const {
    switch (control) {
    case GameControl::Run: return ui.btnRun;
    case GameControl::Download: return ui.btnDownload;
    case GameControl::Update: return ui.btnUpdate;
    case GameControl::ServerSetting: return ui.btnServerSetting;
    case GameControl::DownloadInfo: return ui.lbDownloadInfo;
    case GameControl::ProgressBar: return ui.progressBar;
    case GameControl::Stop: return ui.btnStop;
    }
    return nullptr;
}

void GameDetailWidget::Perform(const std::vector<GameAction>& actions, int code) {
    const std::wstring tag = L"[Handle_Result]" + IdTag(m_nGameId);
    // Boxes and follow-on operations run nested event loops in which the
    // page may be closed with its window.
    QPointer<GameDetailWidget> alive(this);
    for (const GameAction& a : actions) {
        if (!alive)
            return;
        switch (a.step) {
        case GameStep::Log:
            Log(a.tag.empty() ? tag : QString::fromStdString(a.tag).toStdWString(), QString::fromStdString(a.text));
            break;
        case GameStep::EmitGameExit: emit sigGameExit(m_nGameId); break;
        case GameStep::SetUpdateChecked: m_bUpdateChecked = a.value != 0; break;
        case GameStep::SetNoAutoRun: m_bNoAutoRun = a.value != 0; break;
        case GameStep::SetDownloading: m_bDownloading = a.value != 0; break;
        case GameStep::SetUpdating: m_bUpdating = a.value != 0; break;
        case GameStep::CountInstallFailure: ++m_nInstallFailures; break;
        case GameStep::ResetInstallFailures: m_nInstallFailures = 0; break;
        case GameStep::TakeInstallPath:
            TakeInstallPath(a.tag.empty() ? tag : QString::fromStdString(a.tag).toStdWString());
            break;
        case GameStep::KillLauncher:
            // The game's own launcher: a program of that name elsewhere is
            // not the game's.
            EndProgramIn(m_pGame->GetLauncherExeName(), {m_pGame->GetInstallRoot()});
            break;
        case GameStep::CheckInstalled: m_pGame->CheckInstalled(); break;
        case GameStep::SetStatus: m_pGame->SetStatus(a.value); break;
        case GameStep::UpdateServerControl: UpdateServerSelectCtrl(); break;
        case GameStep::HideInstalling: ui.lbInstalling->hide(); break;
        case GameStep::PauseButton: ui.btnPause->setVisible(a.value != 0); break;
        case GameStep::Hide: Control(static_cast<GameControl>(a.value))->hide(); break;
        case GameStep::Show: Control(static_cast<GameControl>(a.value))->show(); break;
        case GameStep::Analytics:
            ReportGameEvent(static_cast<DataUpEvent>(a.value), QString::fromStdString(a.text));
            break;
        case GameStep::StartDownload: on_btnDownload_clicked(); break;
        case GameStep::StartUpdate: on_btnUpdate_clicked(); break;
        case GameStep::RunGame: on_btnRun_clicked(); break;
        case GameStep::RestartLobby:
            ui.lbDownloadInfo->setText(QStringLiteral("更新出现问题，2秒后自动重启大厅..."));
            ui.lbInstalling->hide();
            // As the lobby always did: the GUI thread waits, nothing is
            // painted meanwhile.
            kos::sleepMs(kRestartDelayMs);
            RestartLobby();
            break;
        case GameStep::ErrorBox:
            ShowBox(this, QCoreApplication::translate("GameDetailWidget", "Hint"),
                    CUtils::GameErrorText(code, QString::fromStdWString(m_pGame->GetName())));
            break;
        case GameStep::NoticeBox: ShowBox(this, QStringLiteral("提示"), QString::fromStdString(a.text)); break;
        case GameStep::Refresh: UpdateGameDetail(); break;
        }
    }
}

void GameDetailWidget::TakeInstallPath(const std::wstring& tag) {
    m_strInstallPath = QString::fromStdWString(RemoveTrailingSeparator(NormalizePath(m_pGame->GetInstallRoot())));
    Log(tag, m_strInstallPath);
}

void GameDetailWidget::UpdateGameDetail() {
    ui.lbVersion->clear();
    ui.lbPercent->clear();
    ui.lbDownloadInfo->clear();
    ui.progressBar->setValue(0);
    ui.progressBar->hide();
    emit hideMiniProgress();

    // The skin's images carry these buttons' words.
    ui.btnRun->setText(QString());
    ui.btnUpdate->setText(QString());
    ui.btnDownload->setText(QString());

    for (QWidget* w : std::initializer_list<QWidget*>{ui.btnRun, ui.btnUpdate, ui.btnDownload, ui.btnPause, ui.btnStop,
                                                      ui.lbVersion, ui.btnEnterBBS, ui.btnOpenKivoWeb, ui.lbInstalling})
        w->hide();
    ui.btnRun->setEnabled(true);
    ui.btnPause->setChecked(false);
    ui.btnServerSetting->hide();
    ui.btnServerSetting->setEnabled(true);
    for (QWidget* w : std::initializer_list<QWidget*>{ui.btnAssistant, ui.btnReport, ui.lbdir_desc, ui.lbInstallPath})
        w->hide();

    if (!m_pGame)
        return;
    const int status = m_pGame->GetStatus();
    WriteLog(IdTag(m_nGameId) + L"UpdateGameDetail", std::to_wstring(status));
    switch (status) {
    case STATUS_NO_INSTALL:
        ui.btnDownload->show();
        ui.btnDownload->setEnabled(true);
        ShowKeptPart();
        break;
    case STATUS_VERSION_NEED_UPDATE:
        ui.btnUpdate->show();
        ui.btnUpdate->setEnabled(true);
        if (m_pGame->IsSupportServerSelect())
            ui.btnServerSetting->show();
        break;
    case STATUS_OFFLINE:
        ui.lbVersion->clear();
        ui.btnOpenKivoWeb->show();
        break;
    default:
        ui.btnRun->show();
        if (m_pGame->IsSupportServerSelect())
            ui.btnServerSetting->show();
        break;
    }
}

void GameDetailWidget::on_slot_update_properties(int gameId) {
    if (gameId == m_nGameId)
        UpdateGameDetail();
}

void GameDetailWidget::on_slot_handle_core_abend() {
    // The relay's end says nothing of this game's own work: a page that
    // shows a run, a download or an update in progress keeps showing it.
    const bool gameBusy = m_pGame && (m_pGame->IsDownloading() || m_pGame->IsUpdating() || m_pGame->IsInstalling() ||
                                      m_pGame->IsUninstalling());
    if (m_gameRunning || m_bDownloading || m_bUpdating || gameBusy)
        return;
    UpdateGameDetail();
}

// ---- running the game

void GameDetailWidget::on_btnRun_clicked() {
    if (!m_pGame)
        return;
    CGlobal::Log(L"[on_btnRun_clicked]Start.");
    // While the game's status check runs (its version file or server list
    // may still be on the way), nothing it decides is known yet.
    if (!m_pGame->IsInitFinished()) {
        CGlobal::Log(L"[on_btnRun_clicked]The status check still runs.");
        RefuseRun(QStringLiteral("正在检查游戏版本，请稍候再开始游戏。"));
        return;
    }

    // A launcher that has not run for a while may have an update waiting:
    // that update runs first and starts the game when it succeeds.
    if (IsLauncherRunTimeElapsed()) {
        if (!m_bUpdateChecked) {
            CGlobal::Log(L"[on_btnRun_clicked]Check Update...");
            m_bNoAutoRun = false;
            on_btnUpdate_clicked();
            return;
        }
    } else {
        CGlobal::Log(L"[on_btnRun_clicked]Check Update but launcher run so soon.");
    }

    ui.btnRun->setEnabled(false);
    ui.btnServerSetting->setEnabled(false);

    const bool alternative = m_nGameId == GAME_ID_MAIN_U3D;
    m_pGame->SetClientMode(alternative ? 1 : 0);
    m_pGame->SetLauncherGameExe();

    // A list the page never loaded cannot have changed under the player:
    // it is loaded now.
    if (m_strServerListMd5.empty()) {
        UpdateServerSelectCtrl();
    } else if (!m_pGame->IsMd5Same(m_strServerListMd5)) {
        CGlobal::Log(L"[on_btnRun_clicked]Start reload serverlist.");
        UpdateServerSelectCtrl();
        RefuseRun(QStringLiteral("大区列表已更新，请重新选择大区再运行游戏"));
        return;
    }

    CSettings& settings = Global().m_settings;
    if (settings.m_source.SourceType == L"KivoLogin") {
        // The external login program's file goes with the game. Without a
        // known install folder there is nowhere to put it.
        const std::string from = GetModuleDirA() + "KivoLogin.ini";
        const bool copied = !m_strInstallPath.isEmpty() &&
                            kos::copyFile(from, (m_strInstallPath + QStringLiteral("/KivoLogin.ini")).toStdString());
        if (!copied)
            CGlobal::Log(L"复制kivologin.ini失败.");
    }

    const auto nothingToPick = [this] {
        return m_nServerIndex == -1 && m_pGame->IsSupportServerSelect() && m_vcServerList.empty();
    };
    if (nothingToPick())
        UpdateServerSelectCtrl();  // the list may have come meanwhile
    if (nothingToPick()) {
        // No server to pick: a dialog without tiles would only open again
        // on the next click. The player hears why the game does not start.
        CGlobal::Log(L"[on_btnRun_clicked]No server to choose from.");
        RefuseRun(QStringLiteral("暂时没有可选择的服务器，游戏无法开始。请稍后再试。"));
        return;
    }
    if (m_nServerIndex == -1) {
        QPointer<GameDetailWidget> alive(this);
        on_btnServerSetting_clicked();
        if (!alive)
            return;
    }

    emit sigGameStart(m_nGameId);

    CKivoAccount& account = Global().m_account;
    GameRunFacts facts;
    facts.gameId = m_nGameId;
    facts.paramFormat = settings.m_source.ParamFormat;
    facts.loginType = settings.m_source.LoginType;
    facts.sourceType = settings.m_source.SourceType;
    facts.port = GameBridge().GetPort();
    facts.token = account.Token.toStdWString();
    facts.accountName = account.AccountName.toStdWString();
    facts.accountLoginType = account.AccountType.toStdWString();
    facts.qqwxCode = account.ThirdPartyId.toStdWString();
    facts.netbar = account.NetbarSource.toStdWString();
    facts.deviceGuid = settings.m_kivoNet.GUID;
    facts.supportServerSelect = m_pGame->IsSupportServerSelect();
    facts.serverIndex = m_nServerIndex;
    for (const ServerItem& server : m_vcServerList)
        facts.servers.push_back({server.index, ServerText(server.guid)});
    const GameRunValues v = MakeGameRunValues(facts);
    m_gameRunning = m_pGame->RunGame(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);

    SaveLastServer();
    ReportGameEvent(ePointRunGameStart, QString());
}

void GameDetailWidget::RefuseRun(const QString& text) {
    QPointer<GameDetailWidget> alive(this);
    ShowBox(this, QStringLiteral("提示"), text);
    if (!alive)
        return;
    ui.btnRun->setEnabled(true);
    ui.btnServerSetting->setEnabled(true);
}

void GameDetailWidget::SaveLastServer() {
    const std::wstring path = GetSpecialPath(12) + L"\\Kivo.net\\" + L"Vavovuz.od";
    const std::wstring section = std::to_wstring(m_nGameId);
    CIniFile file(path);
    file.WriteString(section, L"LastLogin", m_strLastLoginServer.toStdWString());
    file.WriteIniString(section, L"Index", m_nServerIndex);
}

// ---- Qt events

void GameDetailWidget::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) {
        ui.retranslateUi(this);
        // The form's texts are back: the game's fields replace them again.
        if (m_pGame)
            cataloguelabels::Fill(this, m_nGameId);
        ShowServer();
        return;
    }
    QWidget::changeEvent(e);
}

bool GameDetailWidget::event(QEvent* e) {
    // A page made in a shown library is asked to style its widgets at once;
    // a hidden page is styled when it is first shown instead, so that the
    // pages nobody opens cost nothing for it.
    if (e->type() == QEvent::PolishRequest && !isVisible())
        return true;
    // The page is styled before its widgets: its background comes with them.
    if (e->type() == QEvent::Polish)
        ApplyBackground();
    return QWidget::event(e);
}

void GameDetailWidget::paintEvent(QPaintEvent* e) { (void)e; }
