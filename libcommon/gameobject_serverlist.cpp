// A game's server list and the player's last server.
#include "applog.h"
#include "gameobject.h"
#include "serverlist.h"

namespace {

// An installed game that still needs an update passes: only a missing install or an offline game
// rules the list out.
bool HasNoList(int status) { return status == STATUS_NO_INSTALL || status == STATUS_OFFLINE; }

}  // namespace

// On the early return servers and md5 keep whatever the caller passed in; they are not cleared.
void CGameObject::GetServerList(std::vector<ServerItem>& servers, std::string& md5) {
    if (HasNoList(status)) {
        KIVO_LOGEX(L"[%d]GetServerList:Status return.", ID);
        return;
    }
    std::wstring path;
    // A list fetched by the updater takes precedence; otherwise path is overwritten with the one
    // in the install folder.
    if (m_updater.DownloadedServerList(&path)) {
        KIVO_LOGEX(L"[%d][GetServerList]竞台下载了serverlist", ID);
    } else {
        path = installRoot.get() + L"//" + ServerList.get();
    }
    KIVO_LOGEX(L"[%d]Begin get server list.", ID);
    CGameServerList::GetServerList(ID, path, servers, md5);
    KIVO_LOGEX(L"[%d]End get server list", ID);
}

std::wstring CGameObject::GetLastLoginServer() {
    if (HasNoList(status))
        return std::wstring();
    return CGameServerList::GetLastLogin(ID);
}

// Without a list the result is 0, so 0 alone does not prove that a server was recorded.
int CGameObject::GetServerIndex() {
    if (HasNoList(status))
        return 0;
    return CGameServerList::GetLastIndex(ID);
}
