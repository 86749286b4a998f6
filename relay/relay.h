#pragma once
// The relay's hidden core window: it takes the game launcher's records and
// forwards them to the lobby's main window under the codes the lobby reads.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "oslayer/winbus.h"

namespace relay {

// The records as forwarded, built from what arrived (only the bytes that
// came are read; missing fields stay zero).
std::string buildVersionInfo(std::string_view received);
std::string buildUpdateProgress(std::string_view received);
std::string buildUpdateResult(std::string_view received, int32_t& result);

class CoreWindow {
public:
    // Makes the window; false when the bus refuses it.
    bool create();
    const kos::BusWindow* window() const { return m_window.get(); }

private:
    int64_t windowProc(const kos::BusMessage& m);
    void relayCopyData(const kos::BusMessage& m);
    void destroyWindow();

    std::unique_ptr<kos::BusWindow> m_window;
    // Set once the window is going away: nothing is forwarded after.
    bool m_closing = false;
};

// The program: returns its exit code.
int runRelay(int argc, char** argv);

}  // namespace relay
