#pragma once
// What running, updating and the manual game path need of a game's other
// areas: install detection and the saved install path, the last-call
// marker, the version check, the version reset and the usage report.
//
// Each function stands for the operation of its area and forwards to it
// once that area is there; until then the body here does the work itself
// (the version check and the usage report only as little as an unreachable
// service would).
#include <string>

class CGameObject;

namespace gamelinks {

// The game's files in the folder: the folder becomes installRoot; status 3
// and the three program paths when the client (and the launcher, when the
// game has one) are there, else status 0 and no paths.
bool CheckGameFiles(CGameObject& game, const std::wstring& folder);
// Install detection: the two folders beside the lobby's, then the saved
// install path.
bool IsInstalled(CGameObject& game);
// Saves the game's install path in the shared database; false when the
// write fails.
bool WriteGamePath(CGameObject& game, const std::wstring& path);
// The game's own launcher started the game last ("VekGame").
bool ReadLastCall();
// Records the lobby as the game's last starter ("PLATFORM").
void WriteLastCall(CGameObject& game);
// The version check of an installed game, on the calling thread.
void RequestVersionInfo(CGameObject& game);
// Forgets the versions: status 0, busy and version flags cleared.
void ResetVersionInfo(CGameObject& game);
// One usage report to the platform; true when it was delivered.
bool ReportUsageEvent(int code, const std::string& info);

}  // namespace gamelinks
