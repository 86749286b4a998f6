#pragma once
// What the main window and its parts use of the lobby's application-wide
// state, handed to them instead of each reaching for the one object.
#include "services/account.h"
#include "services/guid.h"
#include "services/bridge/gamebridge.h"
#include "services/settings.h"

struct MainWindowServices {
    CSettings& settings;
    CKivoAccount& account;
    CKivoLogin& kivoLogin;
    CGuid& guid;

    // The lobby's own: the members of its application-wide object.
    static MainWindowServices Lobby();

    // The external login program brings a main page of its own: the window
    // takes the size for it.
    bool CustomMainPage() const;
};
