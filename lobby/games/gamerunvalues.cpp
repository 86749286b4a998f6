#include "gamerunvalues.h"

#include <QString>

#include "libcommon/gamedefs.h"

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

    // The chosen server is the record with that index: a list may skip
    // lines, so its position need not be the index.
    std::wstring guid = L"-1";
    if (f.serverIndex >= 0)
        for (const GameRunFacts::Server& server : f.servers)
            if (server.index == f.serverIndex) {
                guid = QString::fromStdWString(server.guid).trimmed().toStdWString();
                break;
            }

    // The alternative client of the main game marks its net-bar source.
    const std::wstring netbar = (f.gameId == GAME_ID_MAIN_U3D ? L"u" : L"") + f.netbar;

    return {f.paramFormat, mode, std::to_wstring(f.port), login, std::to_wstring(f.serverIndex), guid, netbar};
}
