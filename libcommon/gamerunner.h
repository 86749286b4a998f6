#pragma once
// Running one game: the run values the client's command line is made of,
// the start of the client and the wait for it, the client mode and the
// client entry in the launcher's configuration file. It owns the run
// values; the game keeps the flag that tells a client runs.
#include <string>

#include "gamevalue.h"

class CGameCore;
struct GameCatalogue;
struct GameInstall;

// The run values, one row each (gamevalue.h), replaced as one set by each
// run: they come along into the game map, the template excepted (a run
// always brings one).
// clang-format off
#define KIVO_RUNNER_VALUES(ROW)                                                                     \
    ROW(GameText, runToken, L"", Kept) /* token or joined login text */                             \
    ROW(GameText, runServerIndex, L"", Kept)                                                        \
    ROW(GameText, runServerGuid, L"", Kept)                                                         \
    ROW(GameText, runLoginMode, L"30", Kept)                                                        \
    ROW(GameText, runTemplate, L"HOST=%s PARAM1=%s SERVER=%s", Emptied) /* command-line template */ \
    ROW(GameText, runPort, L"", Kept) /* local TCP port text */                                     \
    ROW(GameText, runNetbar, L"", Kept) /* net-bar source */
// clang-format on

class CGameRunner {
public:
    CGameRunner(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install);
    // The copy that enters the game map.
    CGameRunner(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install, const CGameRunner& other)
        : CGameRunner(core, catalogue, install) {
        CopyValues(other);
    }
    CGameRunner(const CGameRunner&) = delete;
    CGameRunner& operator=(const CGameRunner&) = delete;

    // IGameHandler::RunGame, IGameHandler::SetClientMode and
    // IGameHandler::SetLauncherGameExe.
    bool Run(std::wstring commandTemplate, std::wstring loginMode, std::wstring port, std::wstring token,
             std::wstring serverIndex, std::wstring serverGuid, std::wstring netbar);
    void SetClientMode(int mode);
    void SetLauncherGameExe();

    void RunGameThread();
    // Waits for a client that someone else started; offered, not called.
    void WaitForGameThread();
    // The run values for the client's command line; empty when the login
    // text, the server index or the server GUID is missing.
    std::wstring BuildCommandLine() const;

    // The run values as one set.
    struct RunValues {
        std::wstring commandTemplate, loginMode, port, token, serverIndex, serverGuid, netbar;
    };

private:
    friend struct GameStateProbe;  // the tests' look at this state

    RunValues ReadRunValues() const;

    CGameCore& m_core;
    const GameCatalogue& m_catalogue;
    GameInstall& m_install;
    RankedMutex& m_lock;  // the game's, which the values are bound to

    KIVO_PART_VALUES(KIVO_RUNNER_VALUES)
};
