// Uninstallation of a game and the installed server list's digest.
//
// Placeholder until uninstalling exists.
#include "gameobject.h"

bool CGameObject::Uninstall() { return false; }

// As for a list that cannot be read: only an empty digest matches.
bool CGameObject::IsMd5Same(const std::string& md5) { return md5.empty(); }
