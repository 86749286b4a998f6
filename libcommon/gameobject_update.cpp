// Update through the game's launcher, pause, resume and the manual game path.
//
// Placeholder until these exist: no thread starts.
#include "gameobject.h"

bool CGameObject::StartUpdate() {
    isUpdating = false;
    return false;
}

bool CGameObject::SetGamePath(std::wstring folder) {
    chosenPath.set(std::move(folder));
    return false;
}

bool CGameObject::Pause() { return false; }

bool CGameObject::Resume() { return false; }

bool CGameObject::Stop() { return Pause(); }
