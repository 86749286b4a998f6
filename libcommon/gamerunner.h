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

class CGameRunner {
public:
    CGameRunner(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install);
    // The copy that enters the game map: the run values come along, the
    // template excepted (a run always brings one).
    CGameRunner(CGameCore& core, const GameCatalogue& catalogue, GameInstall& install, const CGameRunner& other);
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

    // The run values, replaced as one set by each run.
    GameText runToken;  // token or joined login text
    GameText runServerIndex;
    GameText runServerGuid;
    GameText runLoginMode;
    GameText runTemplate;  // command-line template
    GameText runPort;      // local TCP port text
    GameText runNetbar;    // net-bar source
};
