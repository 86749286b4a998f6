/* A small game as a publisher's game meets the SDK: a window of its own,
 * the SDK's six exports from its public header and library, and nothing
 * else of the system.
 *
 *   trialgame LOG STEP...
 *
 * At start it opens its window ("window <id>"), starts the SDK ("init
 * <result>") and names itself as the running game; then it runs the steps
 * in order and appends what each gave to LOG, one line each:
 *   login      DoQmLogin            "login <data>"
 *   pay        DoQmPay              "pay <code>"
 *   logout     DoQmLogout           "logout"
 *   wait=FILE  until FILE exists    "waited"
 * and "exit" before it returns 0. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "sdk/portalkit.h"

static FILE* g_log;
static xcb_connection_t* g_x;

static void note(const char* what, const char* value) {
    fprintf(g_log, "%s%s%s\n", what, value ? " " : "", value ? value : "");
    fflush(g_log);
}

static void onLogin(const char* data) { note("login", data); }

static void onPay(int code) {
    char text[16];
    snprintf(text, sizeof text, "%d", code);
    note("pay", text);
}

static xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(g_x, xcb_intern_atom(g_x, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

/* The game's window, where the program puts it, with its process id. */
static uint32_t openWindow(void) {
    g_x = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(g_x))
        return 0;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(g_x)).data;
    uint32_t w = xcb_generate_id(g_x);
    uint32_t background[] = {screen->black_pixel};
    xcb_create_window(g_x, XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 640, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, background);
    const char title[] = "Kivo trial game";
    uint32_t pid = (uint32_t)getpid();
    uint32_t hints[18] = {4, 100, 100}; /* PPosition */
    xcb_change_property(g_x, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
    xcb_change_property(g_x, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(g_x, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(g_x, w);
    xcb_flush(g_x);
    return w;
}

/* The game's own loop while it waits: its window's events are read. */
static void idle(void) {
    xcb_generic_event_t* e;
    while ((e = xcb_poll_for_event(g_x)) != NULL)
        free(e);
    usleep(20000);
}

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    g_log = fopen(argv[1], "a");
    if (!g_log)
        return 2;
    char text[32];
    snprintf(text, sizeof text, "%u", openWindow());
    note("window", text);

    snprintf(text, sizeof text, "%d", InitWqmSDK("trial-game"));
    note("init", text);
    SetGameProcessId((uint32_t)getpid());

    for (int i = 2; i < argc; ++i) {
        const char* step = argv[i];
        if (strcmp(step, "login") == 0) {
            DoQmLogin(onLogin);
        } else if (strcmp(step, "pay") == 0) {
            PayInfo info = {L"月卡", 30, L"一区", L"trial-1"};
            DoQmPay(&info, onPay);
        } else if (strcmp(step, "logout") == 0) {
            DoQmLogout();
            note("logout", NULL);
        } else if (strncmp(step, "wait=", 5) == 0) {
            while (access(step + 5, F_OK) != 0)
                idle();
            note("waited", NULL);
        }
    }
    note("exit", NULL);
    fclose(g_log);
    xcb_disconnect(g_x);
    return 0;
}
