// A game that ends while the SDK's windows are or were up, to see that it
// ends cleanly: every Qt message from the moment it starts to end fails it
// (a line "QT-MESSAGE-AT-EXIT: ..." on the standard error and exit code 3).
//
//   kivo-exit-probe LOG SCENARIO ENDING GO
//
// It opens a window of its own (named as the game), starts the SDK and,
// by SCENARIO:
//   bubble      logs a player in (the platform's heartbeat shows a bubble)
//   messagebox  logs a player in and pays (the pay page fails: the SDK's
//               error box, which the test closes)
//   dialog      opens the login dialog on a thread of its own and leaves
//               it up
// then waits until the file GO exists and ends by ENDING:
//   return      returning from main
//   exit        exit() on the main thread
//   thread      exit() on another thread
// Each step appends a line to LOG.
#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sdk/portalkit.h"

namespace {

FILE* g_log = nullptr;
std::atomic<bool> g_ending{false};

void note(const std::string& line) {
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

void onQtMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    if (!g_ending) {
        std::fprintf(stderr, "%s\n", text.constData());
        return;
    }
    std::fprintf(stderr, "QT-MESSAGE-AT-EXIT: %s\n", text.constData());
    std::fflush(stderr);
    _exit(3);
}

void openWindow() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t w = xcb_generate_id(c);
    const uint32_t background[] = {screen->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 640, 480, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, background);
    const char title[] = "Exit probe";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
    const char pidName[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof pidName - 1, pidName), nullptr);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    if (atom)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(atom);
    xcb_map_window(c, w);
    xcb_flush(c);
    // The connection stays open, and with it the window, to the end.
}

void onLogin(const char* data) { note(std::string("login ") + data); }
void onPay(int code) { note("pay " + std::to_string(code)); }

[[noreturn]] void endNow() {
    g_ending = true;
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5)
        return 2;
    g_log = std::fopen(argv[1], "a");
    if (!g_log)
        return 2;
    qInstallMessageHandler(onQtMessage);
    const std::string scenario = argv[2], ending = argv[3], go = argv[4];
    openWindow();
    note("init " + std::to_string(InitWqmSDK("exit-probe")));
    SetGameProcessId(static_cast<uint32_t>(getpid()));
    if (scenario == "bubble") {
        DoQmLogin(onLogin);
    } else if (scenario == "messagebox") {
        DoQmLogin(onLogin);
        PayInfo info = {L"月卡", 30, L"一区", L"probe-1"};
        DoQmPay(&info, onPay);
    } else if (scenario == "dialog") {
        std::thread([] { DoQmLogin(onLogin); }).detach();
    }
    while (access(go.c_str(), F_OK) != 0)
        usleep(20000);
    note("ending");
    if (ending == "thread") {
        std::thread(endNow).detach();
        for (;;)
            pause();
    }
    if (ending == "exit")
        endNow();
    g_ending = true;
    return 0;
}
