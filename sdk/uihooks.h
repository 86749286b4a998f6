#pragma once
// The SDK's windows, as the engine and the exports reach them. The windows
// themselves live in the SDK's user-interface part, which fills this table
// when it is built in; an empty entry logs that the window was not shown
// and gives the answer of a window that closed at once.
#include <cstdint>
#include <functional>
#include <string>

#include "popupconfig.h"
#include "portalkit.h"

namespace portalkit {

using WindowRef = uint64_t;

// A copy of the host's payment record that owns its texts; mark holds the
// order id once the order service gave one.
struct PayRecord {
    std::wstring goodsName;
    int32_t money = 0;
    std::wstring server;
    std::wstring mark;
};

struct UiHooks {
    // A modal message box with an OK button; owner 0 = none. Returns when
    // it is closed. Default: logged only.
    std::function<void(WindowRef owner, const std::wstring& text, const std::wstring& caption)> messageBox;
    // The portal login dialog, modal over owner on the calling thread. Must
    // call the callback exactly once (login data, or "" for none). Default:
    // the callback gets "".
    std::function<void(WindowRef owner, LoginCallback callback)> loginDialog;
    // The pay dialog, modal over owner on the calling thread. Must call the
    // callback exactly once. Default: the callback gets 90001, as for a
    // page that did not load.
    std::function<void(WindowRef owner, const PayRecord& record, PayCallback callback)> payDialog;
    // An anti-addiction pop-up on a user-interface thread of its own; must
    // not block. Default: logged only.
    std::function<void(const PopupConfig& config, PopupMode mode, int32_t hideMain)> showPopup;
    // A message bubble on a user-interface thread of its own; must not
    // block. Default: logged only.
    std::function<void(const BubbleConfig& bubble)> showBubble;
    // Starts what the first window needs (the SDK's own user-interface
    // thread and the browser engine) and returns once it has started, so
    // that no window waits for it and the game does not pay for it at the
    // first window. Default: nothing.
    std::function<void()> prepareWindows;
    // Ends the SDK user-interface thread that calls it, with the pop-up or
    // bubble it shows (after a certification there succeeded). Default:
    // nothing.
    std::function<void()> endCurrentUiThread;
};

// Replaces the table (all entries at once).
void setUiHooks(UiHooks hooks);
// A copy of the table with every empty entry filled by its default.
UiHooks uiHooks();

}  // namespace portalkit
