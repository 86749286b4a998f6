// The game page's server choice: the game's server list, the last server
// on the server button, the latencies measured in the background, and the
// server dialog.
#include <QPointer>

#include <algorithm>

#include "gamedetailshared.h"
#include "gamedetailwidget.h"
#include "services/ping.h"
#include "serverbutton.h"
#include "serverselectiondlg.h"

using namespace gamedetail;

namespace {

const char kChooseServer[] = "请选择区服";

}  // namespace

void GameDetailWidget::UpdateServerSelectCtrl() {
    WriteLog(L"UpdateServerSelectCtrl", L":start");
    if (m_pServerDlg) {
        m_pServerDlg->ResetServerFlag();
        WriteLog(L"UpdateServerSelectCtrl", L"ResetServerFlag");
    } else {
        WriteLog(L"UpdateServerSelectCtrl", L"pDlg = NULL");
    }
    if (!m_pGame || !m_pGame->IsSupportServerSelect())
        return;

    std::vector<ServerItem> servers;
    std::string md5;
    m_pGame->GetServerList(servers, md5);
    m_vcServerList = std::move(servers);
    m_strServerListMd5 = std::move(md5);
    // Times measured for the records just replaced belong to nobody now.
    delete m_pPingPass;
    m_pPingPass = nullptr;
    if (m_vcServerList.empty()) {
        // A server of an earlier list is no choice any more.
        WriteLog(L"UpdateServerSelectCtrl", L":ServerList size is 0.");
        m_nServerIndex = -1;
        m_nPingShown = -1;
        return;
    }
    emit sigServerListPrepare();

    // Until its time comes back, the button shows the first server's.
    m_nPingShown = 0;
    m_nServerPing = 0;
    const QString last = QString::fromStdWString(m_pGame->GetLastLoginServer());
    if (!last.isEmpty()) {
        if (ServerItem* found = FindServerByName(last)) {
            m_nPingShown = static_cast<int>(found - m_vcServerList.data());
            m_nServerIndex = found->index;
            m_strLastLoginServer = FieldText(found->name);
            Global().m_guid.SetGuid(FieldText(found->guid));
        }
    } else {
        m_strLastLoginServer = QString::fromUtf8(kChooseServer);
        m_nPingShown = -1;
        m_nServerIndex = -1;
    }
    StartPingPass();

    if (m_pGame->IsSupportServerSelect()) {
        ui.btnServerSetting->setText(QString());
        ui.btnServerSetting->setServerName(m_strLastLoginServer);
        ui.btnServerSetting->setNameStyle(QStringLiteral("white"), QStringLiteral("14px"));
        ui.btnServerSetting->setStatus(m_nServerPing);
        Log(L"[UpdateServerSelectCtrl]ServerLastLogin:", m_strLastLoginServer);
    }
}

ServerItem* GameDetailWidget::FindServerByName(const QString& name) {
    for (ServerItem& server : m_vcServerList)
        if (FieldText(server.name) == name)
            return &server;
    return nullptr;
}

void GameDetailWidget::StartPingPass() {
    // The shown server first, so that the button has its time soon even
    // when servers before it in the list do not answer.
    m_pingOrder.clear();
    if (m_nPingShown >= 0)
        m_pingOrder.push_back(static_cast<size_t>(m_nPingShown));
    for (size_t i = 0; i < m_vcServerList.size(); ++i)
        if (static_cast<int>(i) != m_nPingShown)
            m_pingOrder.push_back(i);
    std::vector<ServerItem> copy;
    copy.reserve(m_pingOrder.size());
    for (size_t position : m_pingOrder)
        copy.push_back(m_vcServerList[position]);

    m_pPingPass = new QObject(this);
    QPointer<QObject> pass = m_pPingPass;
    const bool started =
        Global().StartPingThread(std::move(copy), m_pPingPass, [this, pass](size_t at, const ServerItem& measured) {
            // Posted to the receiver: it runs only while this pass is current.
            if (pass && at < m_pingOrder.size())
                TakePing(m_pingOrder[at], measured.latency);
        });
    if (!started)
        WriteLog(L"UpdateServerSelectCtrl", L"The servers cannot be pinged.");
}

void GameDetailWidget::TakePing(size_t position, int latency) {
    if (position >= m_vcServerList.size())
        return;
    m_vcServerList[position].latency = latency;
    if (m_pServerDlg)
        m_pServerDlg->UpdateServerPing(position, latency);
    if (static_cast<int>(position) != m_nPingShown)
        return;
    m_nServerPing = latency;
    ui.btnServerSetting->setStatus(latency);
}

void GameDetailWidget::ShowServer() {
    // A language change puts the form's text back; the server line stays.
    if (m_pGame && m_pGame->IsSupportServerSelect() && !ui.btnServerSetting->serverName().isEmpty())
        ui.btnServerSetting->setText(QString());
}

void GameDetailWidget::on_btnServerSetting_clicked() {
    CGlobal::Log(L"[on_btnServerSetting_clicked]Start.");
    if (m_vcServerList.empty()) {
        CGlobal::Log(L"[on_btnServerSetting_clicked]m_vcServerList.size=0, reload serverlist.");
        UpdateServerSelectCtrl();
    }
    ServerSelectionDlg* dialog = ServerDialog();
    dialog->InitServerList(m_vcServerList, m_strServerName, m_strLastLoginServer);

    // The page may go with its window while the dialog runs.
    QPointer<GameDetailWidget> alive(this);
    const int result = dialog->exec();
    if (!alive || result != QDialog::Accepted)
        return;

    m_strServerName = dialog->m_strServerName;
    m_nServerIndex = dialog->m_nServerIndex;
    m_nServerPing = dialog->m_nServerPing;
    m_strServerGuid = dialog->m_strServerGuid;
    // A time still being measured for the chosen server comes to the button.
    m_nPingShown = -1;
    for (size_t i = 0; i < m_vcServerList.size(); ++i)
        if (m_vcServerList[i].index == m_nServerIndex && FieldText(m_vcServerList[i].name) == m_strServerName) {
            m_nPingShown = static_cast<int>(i);
            break;
        }
    ui.btnServerSetting->setText(QString());
    ui.btnServerSetting->setServerName(m_strServerName);
    ui.btnServerSetting->setStatus(m_nServerPing);
    m_strLastLoginServer = m_strServerName;
    SaveLastServer();
    Global().m_guid.SetGuid(m_strServerGuid);
    ReportGameEvent(ePointGameSelectSever, m_strServerName);
}
