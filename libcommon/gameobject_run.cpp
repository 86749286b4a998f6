// Running a game, its client mode and the launcher's client entry.
//
// Placeholder until running exists: the run values are stored, no run
// thread starts.
#include "gameobject.h"

bool CGameObject::RunGame(std::wstring commandTemplate, std::wstring loginMode, std::wstring port, std::wstring token,
                          std::wstring serverIndex, std::wstring serverGuid, std::wstring netbar) {
    runTemplate.set(std::move(commandTemplate));
    runLoginMode.set(std::move(loginMode));
    runPort.set(std::move(port));
    runToken.set(std::move(token));
    runServerIndex.set(std::move(serverIndex));
    runServerGuid.set(std::move(serverGuid));
    runNetbar.set(std::move(netbar));
    return false;
}

void CGameObject::SetClientMode(int mode) { clientMode = mode; }

void CGameObject::SetLauncherGameExe() {}

bool CGameObject::CheckInstalled() { return false; }
