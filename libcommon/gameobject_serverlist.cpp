// A game's server list and the player's last server.
//
// Placeholder until server lists exist: no list, no saved server.
#include "gameobject.h"

void CGameObject::GetServerList(std::vector<ServerItem>& servers, std::string& md5) {
    (void)servers;
    md5.clear();
}

std::wstring CGameObject::GetLastLoginServer() { return std::wstring(); }

int CGameObject::GetServerIndex() {
    int current = status;
    return current == STATUS_NO_INSTALL || current == STATUS_OFFLINE ? 0 : -1;
}
