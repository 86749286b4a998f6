#include "gamerunvalues.h"

#include <QString>

#include "gamedefs.h"

GameRunValues MakeGameRunValues(const GameRunFacts& f) {
    // The external login program's mode replaces the configured one.
    const std::wstring mode = f.sourceType == L"KivoLogin" ? std::wstring(L"KivoLogin") : f.loginType;

    std::wstring login = f.token;
    if (f.accountLoginType == L"Account" || f.accountLoginType == L"Phone") {
        if (f.supportServerSelect && !f.token.empty() && !f.accountName.empty())
            login = f.deviceGuid + L"|" + f.token;
    } else if (f.accountLoginType == L"QQWX") {
        login = f.qqwxCode + L"|" + f.token;
    }

    std::wstring guid = L"-1";
    if (f.serverIndex >= 0 && static_cast<size_t>(f.serverIndex) < f.serverGuids.size())
        guid = QString::fromStdWString(f.serverGuids[static_cast<size_t>(f.serverIndex)]).trimmed().toStdWString();

    // The alternative client of the main game marks its net-bar source.
    const std::wstring netbar = (f.gameId == GAME_ID_MAIN_U3D ? L"u" : L"") + f.netbar;

    return {f.paramFormat, mode, std::to_wstring(f.port), login, std::to_wstring(f.serverIndex), guid, netbar};
}
