/*
 * Turns messages arriving at the lobby's bus window into Qt signals, calls on the game manager and
 * a stored login token. Open creates the window with a callback into Handle, which sorts messages
 * by number; those carrying copied data go on to HandleCopyData, which sorts again by dwData and
 * checks record sizes before reading. Open needs the application object to exist, as the shared
 * notifier becomes its child. The window lives until the handler goes or the registered bus leaver
 * drops it, whichever comes first.
 */
#include "bushandler.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstring>
#include <string>

#include "services/account.h"
#include "libcommon/applog.h"
#include "services/httphelper.h"
#include "libcommon/libcommon.h"
#include "oslayer/qt/busnotifier.h"
#include "oslayer/text.h"
#include "protocol/launcherrecords.h"
#include "protocol/relaydefs.h"
#include "services/startup.h"

namespace {

// A non-zero wParam means the page can go back.
constexpr uint32_t kWebBackStateMessage = 12029;

void WriteMainLog(const wchar_t* text) { WriteLog(L"[MainWindow]", text); }

// One notifier serves every bus window of the GUI thread.
void ServeBusOnGuiThread() {
    // Static, so a second Open, even from another handler, reuses the first notifier.
    static kos::BusNotifier* notifier = nullptr;
    if (!notifier)
        notifier = new kos::BusNotifier(QCoreApplication::instance());
}

}  // namespace

// The account is held by reference and must outlive the handler.
BusHandler::BusHandler(CKivoAccount& account, QObject* parent) : QObject(parent), m_account(account) {}

// The leaver registered by Open captures this, so it is withdrawn before the members go.
BusHandler::~BusHandler() { SetBusLeaver(nullptr); }

bool BusHandler::Open() {
    ServeBusOnGuiThread();
    m_window =
        kos::BusWindow::create(kWindowClass, kWindowTitle, [this](const kos::BusMessage& m) { return Handle(m); });
    if (!m_window)
        WriteMainLog(L"The window bus cannot be reached; other programs will not find the lobby.");
    // Registered even when creation failed; resetting an empty pointer does nothing. Once the
    // leaver has run, window() returns an empty reference.
    SetBusLeaver([this] { m_window.reset(); });
    return m_window != nullptr;
}

kos::WindowRef BusHandler::window() const { return m_window ? m_window->ref() : kos::WindowRef(); }

// The sender gets 0 for every message, known or not, so the answer does not tell whether it was
// understood.
int64_t BusHandler::Handle(const kos::BusMessage& message) {
    if (message.message == kos::kMsgCopyData) {
        HandleCopyData(message);
        return 0;
    }
    if (message.message == g_ActiveInstanceMsg || message.message == kActivateInstanceMessage) {
        qDebug() << "_GLOABLE_ACTIVE_INSTANCE_MSG " << message.message;
        WriteLog(L"[MainWindow]", L"Activation message " + std::to_wstring(message.message) + L".");
        emit activateRequested();
        return 0;
    }
    if (message.message == kWebBackStateMessage) {
        emit webBackStateChanged(message.wParam != 0);
        return 0;
    }
    if (message.message == kos::kMsgClose) {
        // Directly connected slots run before the 0 is returned; one that must wait until the
        // sender has its answer needs a queued connection.
        emit closeRequested();
        return 0;
    }
    return 0;
}

void BusHandler::HandleCopyData(const kos::BusMessage& message) {
    const std::string& bytes = message.data;
    switch (message.dwData) {
    case LOBBY_CODE_UPDATE_PROGRESS: {
        UpdateProgressData record;
        if (!ReadLauncherRecord(bytes.data(), bytes.size(), record)) {
            WriteMainLog(L"An update progress record of the wrong size was dropped.");
            return;
        }
        const QString text = QString::fromStdWString(kos::ansiToWide(LauncherText(record.text)));
        emit updateProgress(record.gameId, text, record.done, record.total);
        return;
    }
    case WM_PLATFORM_UPDATE_GAME:
    case WM_COPYDATA_GAME_VERSION: {
        const bool update = message.dwData == WM_PLATFORM_UPDATE_GAME;
        const size_t size = update ? sizeof(LauncherUpdateResult) : sizeof(LauncherVersionInfo);
        // Only a minimum: a longer record passes and is handed on at its full length. The check
        // also covers the read of the id below.
        if (bytes.size() < size) {
            WriteMainLog(update ? L"An update result of the wrong size was dropped."
                                : L"A version record of the wrong size was dropped.");
            return;
        }
        int32_t gameId = 0;
        // Copied rather than cast, because the bytes of a string need not be aligned for an
        // int32_t.
        std::memcpy(&gameId, bytes.data(), sizeof gameId);
        const std::wstring tag = L"[" + std::to_wstring(gameId) + L"]";
        const wchar_t* name = update ? L"WM_PLATFORM_UPDATE_GAME" : L"WM_COPYDATA_GAME_VERSION";
        WriteLog(tag, std::wstring(L"[MainWindow]Going to Enter ") + name + L".");
        if (update)
            GetGameManager()->ProcessUpdateResult(bytes.data(), bytes.size());
        else
            GetGameManager()->ProcessVersionInfo(bytes.data(), bytes.size());
        WriteLog(tag, std::wstring(L"[MainWindow]Going to leave ") + name + L".");
        return;
    }
    default: break;
    }
    // These ids are obtained at run time, so they cannot be case labels in the switch above.
    if (message.dwData == kos::registerWindowMessage(L"kivolobby")) {
        // A UTF-16 text, read within the bytes that came; a missing
        // terminator ends it at the last whole character.
        std::u16string token(bytes.size() / 2, u'\0');
        // Whole units only: 9 bytes give 4 characters and the odd last byte is ignored.
        std::memcpy(token.data(), bytes.data(), token.size() * 2);
        const size_t end = token.find(u'\0');
        if (end != std::u16string::npos)
            token.resize(end);
        // Stored before loginArrived is emitted, so that its slots already find the new token in
        // the account.
        m_account.Token = QString::fromUtf16(token.data(), static_cast<int>(token.size()));
        ReportEvent(ePointLogin);
        ReportEvent(ePointTest45, QStringLiteral("Kivologin"));
        emit loginArrived();
    } else if (message.dwData == kos::registerWindowMessage(L"KivoLoginClose")) {
        emit closeRequested();
    }
}
