#pragma once
// The seven values a game page hands to IGameHandler::RunGame, made from the
// settings, the logged-in account and the chosen server. How they become
// the client's command line is the game object's business.
#include <array>
#include <string>
#include <vector>

struct GameRunFacts {
    int gameId = 0;
    // [Source] of "source.cfg"
    std::wstring paramFormat;
    std::wstring loginType;
    std::wstring sourceType;
    int port = 0;  // the bridge's local TCP port
    // the account
    std::wstring token;
    std::wstring accountName;
    std::wstring accountLoginType;  // "Account", "Phone", "QQWX" or empty
    std::wstring qqwxCode;
    std::wstring netbar;  // "0", "SW" or "FH"
    std::wstring deviceGuid;
    // the game and its chosen server
    bool supportServerSelect = false;
    int serverIndex = -1;  // the chosen record's index field; -1 none
    struct Server {
        int index;  // the record's index field (not always its position)
        std::wstring guid;
    };
    std::vector<Server> servers;  // the server list
};

// Template, login mode, port, login value, server index, server GUID,
// net-bar source.
using GameRunValues = std::array<std::wstring, 7>;

GameRunValues MakeGameRunValues(const GameRunFacts& facts);
