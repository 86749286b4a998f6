#pragma once
// The SDK's windows, as the rest of the SDK opens them. Every function may
// be called from any thread (see guithread.h for where the windows run).
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "guithread.h"
#include "portaldialogs.h"
#include "uitypes.h"

namespace portalkit::ui {

// Starts what the first window needs, so that no window waits for it: in a
// host without Qt, the SDK's own GUI thread and, on it, the browser engine
// (whose start stalls the rest of the process for a moment: better while the
// game starts than at its first dialog), waited for; in a host with a
// QApplication, the engine's library is loaded on the calling thread and
// the engine starts on the host's GUI thread without the caller waiting
// (once the host has made its QApplication, when it has not yet); in the
// SDK's windows program, on a thread of its own, the caller not waiting (the
// game waits for InitWqmSDK's answer alone).
void prepareWindows();

// An anti-addiction pop-up request; returns at once.
void showAntiAddictionPopup(const PopupContent& config, PopupMode mode, int hideMain);
// A message bubble request; returns at once.
void showMessageBubble(const BubbleContent& config);
// Closes every anti-addiction window (pop-ups, the real-name pages, the
// bubble, and what they opened) and waits until they are closed: a new
// player has logged in.
void closeAntiAddictionWindows();

// Shows the dialog made by make on the GUI thread (openDialog), and waits
// until it ends (awaitWindow); the answer is result(dialog) once it has
// finished, none when no dialog could be shown or it went without
// finishing.
template <typename Dialog, typename Result>
Result awaitDialog(Result none, std::function<Dialog*()> make, std::function<Result(Dialog*)> result);

// A message box with the caption and text over owner (0: none), modal to
// it; waits until it is closed.
void runMessageBox(WindowId owner, const QString& text, const QString& caption);

template <typename Dialog, typename Result>
Result awaitDialog(Result none, std::function<Dialog*()> make, std::function<Result(Dialog*)> result) {
    auto answer = std::make_shared<Result>(none);
    awaitWindow([answer, make = std::move(make), result = std::move(result)](std::function<void()> ended) {
        Dialog* dialog = make();
        if (!dialog) {
            ended();
            return;
        }
        QPointer<Dialog> alive(dialog);
        openDialog(dialog, [answer, alive, result, ended](bool finished) {
            if (finished && alive)
                *answer = result(alive.data());
            ended();
        });
    });
    return *answer;
}

}  // namespace portalkit::ui
