// The SDK's windows process (sdk/windowsprocess.h): started by the SDK in
// a host with Qt of its own, with the link to it as descriptor 3, the
// host's process id and its program's path; it shows the SDK's windows for
// that host until the host ends.
#include <cstdio>
#include <cstdlib>

#include "oslayer/msglink.h"
#include "oslayer/paths.h"
#include "sdk/ui/guithread.h"
#include "sdk/windowsprocess.h"

int main(int argc, char** argv) {
    // What it makes (the debug log, the engine's files) is the player's
    // alone, whatever the host's umask.
    kos::keepNewFilesPrivate();
    kos::MessageLink host = kos::linkFromStarter();
    // The game that started it is the one that made the link.
    const int hostPid = argc == 3 ? std::atoi(argv[1]) : 0;
    if (!host.valid() || hostPid <= 0 || hostPid != host.peerProcessId()) {
        std::fprintf(stderr, "%s: started by the SDK library only\n", argc > 0 ? argv[0] : "portalkit-windows");
        return 2;
    }
    kos::actForProgram(argv[2]);
    portalkit::ui::serveAsWindowsProcess();
    portalkit::windowsprocess::serveHost(std::move(host), hostPid);
}
