#pragma once
// The SDK's windows, as the engine and the exports reach them. The windows
// themselves live in the SDK's user-interface part, which fills this table
// when it is built in.
#include <cstdint>
#include <functional>
#include <string>

#include "debuglog.h"
#include "oslayer/text.h"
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

// Every entry is filled: an entry the user-interface part leaves as it is
// logs that the window was not shown and gives the answer of a window that
// closed at once.
struct UiHooks {
    // A modal message box with an OK button over owner (0 = none); returns
    // once it is closed.
    std::function<void(WindowRef owner, const std::wstring& text, const std::wstring& caption)> messageBox =
        [](WindowRef, const std::wstring& text, const std::wstring& caption) {
            debugLog("message box not shown: " + kos::wideToUtf8(caption) + ": " + kos::wideToUtf8(text));
        };
    // The portal login dialog over owner; returns once it has ended: the
    // login data (ANSI code page), "" for none. forCallback: the host
    // passed a callback (without one the page's login is not handed over).
    std::function<std::string(WindowRef owner, bool forCallback)> loginDialog = [](WindowRef, bool) {
        debugLog("login dialog not shown");
        return std::string();
    };
    // The pay dialog over owner; returns once it has ended: the result code
    // (90001 when the page could not be shown).
    std::function<int(WindowRef owner, const PayRecord& record)> payDialog = [](WindowRef, const PayRecord&) {
        debugLog("pay dialog not shown");
        return PORTALKIT_PAY_FAILED;
    };
    // An anti-addiction pop-up; returns at once.
    std::function<void(const PopupConfig& config, PopupMode mode, int32_t hideMain)> showPopup =
        [](const PopupConfig& config, PopupMode, int32_t) {
            debugLog("anti-addiction pop-up not shown: " + ansiForLog(config.title));
        };
    // A message bubble; returns at once.
    std::function<void(const BubbleConfig& bubble)> showBubble = [](const BubbleConfig& bubble) {
        debugLog("message bubble not shown: " + ansiForLog(bubble.title));
    };
    // Closes every anti-addiction window (pop-ups, real-name pages, the
    // bubble, what they opened) and returns once they are closed.
    std::function<void()> closeAntiAddiction = [] {};
    // Starts what the first window needs (the SDK's own user-interface
    // thread and the browser engine), so that no window waits for it and
    // the game does not pay for it at the first window.
    std::function<void()> prepareWindows = [] {};
    // Ends the SDK user-interface thread that calls it, with the pop-up or
    // bubble it shows (after a certification there succeeded).
    std::function<void()> endCurrentUiThread = [] {};
    // The host has Qt of its own (an application object, or its code
    // links Qt's GUI): the SDK's windows then live in a process of their
    // own.
    std::function<bool()> hostHasQt = [] { return false; };
    // Runs work, which blocks, while the caller waits for it: a caller on
    // the host's Qt GUI thread in an event loop of its own, so that the
    // host goes on drawing; any other on its own.
    std::function<void(std::function<void()> work)> awaitAway = [](std::function<void()> work) { work(); };
};

// Replaces the table (all entries at once).
void setUiHooks(UiHooks hooks);
// A copy of the table.
UiHooks uiHooks();

}  // namespace portalkit
