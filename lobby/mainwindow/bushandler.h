#pragma once
// The lobby's address on the window bus (title "KivoNetPlatform"): opens
// the bus window and answers its messages on the GUI thread, the launcher's
// records, the activation messages, the web page's back state, the close
// and the external login's token. What the window does about a message it
// learns by the signals.
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "oslayer/winbus.h"

class CKivoAccount;

class BusHandler : public QObject {
    Q_OBJECT
public:
    // The window's title, by which other programs find it.
    static constexpr const wchar_t kWindowTitle[] = L"KivoNetPlatform";
    static constexpr const wchar_t kWindowClass[] = L"MainWindowClass";

    // The token of an external login goes into account.
    explicit BusHandler(CKivoAccount& account, QObject* parent = nullptr);
    ~BusHandler() override;

    // Opens the bus window and tells the start-up code how to leave the bus.
    // False (and logged) when the bus cannot be reached.
    bool Open();
    kos::WindowRef window() const;

    // One message; the result goes back to the sender.
    int64_t Handle(const kos::BusMessage& message);

signals:
    // Bring the lobby forward.
    void activateRequested();
    // The exit path, once the sender has its answer.
    void closeRequested();
    // The external login has handed over the account: the window shows.
    void loginArrived();
    void webBackStateChanged(bool canGoBack);
    void updateProgress(int gameId, QString text, ulong done, ulong total);

private:
    void HandleCopyData(const kos::BusMessage& message);

    CKivoAccount& m_account;
    std::unique_ptr<kos::BusWindow> m_window;
};
