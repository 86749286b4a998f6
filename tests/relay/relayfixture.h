#pragma once
// Runs the real relay from the program folder and plays the two programs
// around it: the game launcher (the test itself sending records) and the
// lobby (a window titled "KivoNetPlatform" served by a thread).
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "busfixtures.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "sandbox.h"

namespace relaytest {

// The relay as a child process. Its waits run at `timeScale` of their real
// length (KIVO_TIME_SCALE in its environment).
class RelayProcess {
public:
    explicit RelayProcess(std::vector<std::string> args = {RELAY_RUN_OPTION}, double timeScale = 0.05);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // The exit code as the program returned it (-1 stays -1); 128 + the
    // signal number when a signal ended it; nothing when it still runs
    // after timeoutMs.
    std::optional<int> waitExit(int timeoutMs = 20000);
    void killHard();

private:
    pid_t m_pid = -1;
    std::optional<int> m_exit;
};

std::string relayProgram();

class RelayTest : public kivotest::SandboxTest {
protected:
    void SetUp() override;

    // The relay's window once it is up (empty after 10 s without it).
    kos::WindowRef waitForRelayWindow();
    // The launcher's side: WM_COPYDATA to the relay's window.
    kos::SendResult sendRecord(uint64_t code, const std::string& bytes, uint64_t wParam = 0);
    kos::SendResult sendToRelay(uint32_t message, uint64_t wParam = 0);
    // Live relay windows on the bus.
    size_t relayWindowCount();
};

// A window titled like the lobby's main window.
std::unique_ptr<kivotest::ServedWindow> makeLobby(kivotest::ServedWindow::Handler handler = {});

// Record helpers: little-endian fields in a byte string.
void putInt(std::string& record, size_t offset, int32_t value);
void putText(std::string& record, size_t offset, const std::string& text);

}  // namespace relaytest
