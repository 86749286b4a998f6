// Status check and install detection of a game.
//
// Placeholder until install detection and the version check exist: the
// check finds nothing, ends at once and tells the listeners, so that the
// game pages leave their waiting state with the game not installed.
#include "gameobject.h"

void CGameObject::CheckStatusThread(CGameObject* game) {
    game->isInitFinished = true;
    game->hasVersionInfo = true;
    game->DispatchEvent(EVENT_TYPE_STATUS_INITIALIZE, KIVO_ERROR_OK, std::string());
}
