#include "gamelinks.h"

#include "gameobject.h"

namespace gamelinks {

void ResetVersionInfo(CGameObject& game) {
    game.localVersion.set(L"");
    game.serverVersion.set(L"");
    game.status = STATUS_NO_INSTALL;
    game.isUpdating = false;
    game.isInstalling = false;
    game.isDownloading = false;
    game.hasVersionInfo = false;
}

bool ReportUsageEvent(int code, const std::string& info) {
    // No report service yet: every report counts as undelivered.
    (void)code;
    (void)info;
    return false;
}

}  // namespace gamelinks
