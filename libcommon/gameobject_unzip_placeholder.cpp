// Unpacking of a downloaded setup package.
//
// Placeholder until unpacking exists (the install area replaces this file):
// the unpack starts and fails at once, so that a finished download does not
// leave the game looking busy.
#include "gameobject.h"

void CGameObject::UnZipFileThread(CGameObject* game) {
    if (game->isInstalling)
        return;
    game->isDownloading = false;
    game->DispatchEvent(EVENT_TYPE_UNZIP_START, KIVO_ERROR_OK, std::string());
    game->DispatchEvent(EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED, KIVO_ERROR_UNZIP_FAILED, std::string());
}
