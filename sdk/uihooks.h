#pragma once
// The SDK's windows, as the engine and the exports reach them. The windows
// themselves live in the SDK's user-interface part, which fills this table
// when it is built in.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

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

// The SDK's modal windows, each a kind of one request: an export that opens
// a window adds its kind here, its row in the table below and its window
// where the user-interface part builds them.
enum class DialogKind {
    // A message box with an OK button.
    Message,
    // The portal login dialog.
    Login,
    // The pay dialog.
    Pay,
};

struct DialogRequest {
    DialogKind kind = DialogKind::Message;
    // The window it opens over (0 = none).
    WindowRef owner = 0;
    // Message: its text and caption.
    std::wstring text;
    std::wstring caption;
    // Login: the host passed a callback (without one the page's login is
    // not handed over).
    bool forCallback = false;
    // Pay: what is bought.
    PayRecord record;

    static DialogRequest message(WindowRef owner, std::wstring text, std::wstring caption) {
        DialogRequest r;
        r.kind = DialogKind::Message;
        r.owner = owner;
        r.text = std::move(text);
        r.caption = std::move(caption);
        return r;
    }
    static DialogRequest login(WindowRef owner, bool forCallback) {
        DialogRequest r;
        r.kind = DialogKind::Login;
        r.owner = owner;
        r.forCallback = forCallback;
        return r;
    }
    static DialogRequest pay(WindowRef owner, PayRecord record) {
        DialogRequest r;
        r.kind = DialogKind::Pay;
        r.owner = owner;
        r.record = std::move(record);
        return r;
    }
};

// What a dialog ended with: login, the login data (ANSI code page), "" for
// none; pay, the result code.
struct DialogAnswer {
    std::string text;
    int code = 0;
};

// One row per kind: its name in the log, and the answer of the window when
// it closes at once (also when it could not be shown).
struct DialogRow {
    DialogKind kind;
    const char* name;
    // The log line that says it was not shown carries its caption and text.
    bool logsText;
    DialogAnswer closed;
};
inline const DialogRow kDialogRows[] = {
    {DialogKind::Message, "message box", true, {}},
    {DialogKind::Login, "login dialog", false, {"", 0}},
    {DialogKind::Pay, "pay dialog", false, {"", PORTALKIT_PAY_FAILED}},
};

const DialogRow& dialogRow(DialogKind kind);
// Logs that the window was not shown and gives its closed-at-once answer.
DialogAnswer dialogNotShown(const DialogRequest& request);

// Every entry is filled: an entry the user-interface part leaves as it is
// logs that the window was not shown and gives the answer of a window that
// closed at once.
struct UiHooks {
    // A modal window over the request's owner; returns once it has ended.
    std::function<DialogAnswer(const DialogRequest& request)> dialog = dialogNotShown;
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
    // the game does not pay for it at the first window (in the SDK's
    // windows program without waiting for it: the game waits there).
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
