#pragma once
// What running, updating and the manual game path need of a game's areas
// that are still to come: the version reset of the install area and the
// usage report. Each forwards to its area once that exists; until then the
// body here does the work itself (the usage report only as little as an
// unreachable service would).
#include <string>

class CGameObject;

namespace gamelinks {

// Forgets the versions: status 0, busy and version flags cleared.
void ResetVersionInfo(CGameObject& game);
// One usage report to the platform; true when it was delivered.
bool ReportUsageEvent(int code, const std::string& info);

}  // namespace gamelinks
