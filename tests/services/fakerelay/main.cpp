// A stand-in relay for the lobby's tests: it opens the relay's window on
// the bus and serves it until it is closed. Started with "--obey" it ends
// on WM_CLOSE; otherwise it ignores WM_CLOSE, as a hung relay would.
#include <cstring>

#include "oslayer/winbus.h"
#include "relay/relaydefs.h"

int main(int argc, char** argv) {
    const bool obey = argc > 1 && std::strcmp(argv[1], "--obey") == 0;
    auto window = kos::BusWindow::create(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE, [obey](const kos::BusMessage& m) {
        if (obey && m.message == kos::kMsgClose)
            kos::BusLoop::current().quit(0);
        return int64_t{0};
    });
    if (!window)
        return 3;
    return kos::BusLoop::current().run();
}
