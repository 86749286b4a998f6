/* A game as publishers write them, in plain Xlib: one window drawn by the
 * main thread's loop, and the SDK's calls on a thread of the game's own, as
 * the guide says. Its window is made the ways games make theirs: managed by
 * the window manager or bypassing it (override-redirect), with or without
 * _NET_WM_PID, windowed or fullscreen, and, as SDL does for fullscreen
 * windows, minimising itself when it loses the keyboard.
 *
 *   kivo-x-game LOG [OPTION...] STEP...
 *
 * Options:
 *   --override-redirect      the window bypasses the window manager
 * A window that bypasses the window manager, or any window on a display
 * without one, is given the keyboard by the game itself once it shows.
 *   --no-pid                 no _NET_WM_PID on the window
 *   --fullscreen             asks the window manager for fullscreen
 *   --minimise-on-focus-loss iconifies the window 200 ms after it lost the
 *                            keyboard (unless it came back meanwhile)
 *   --no-window              no window at all
 *   --transient-for-root     the window is transient for the root window,
 *                            as SDL makes its windows where no window
 *                            manager runs
 *   --at=X,Y,W,H             where the window stands (100,100,640,480)
 *   --sdk=NAME               (the build that does not link the SDK) loads
 *                            the SDK with dlopen(NAME) as its thread starts
 * Steps, in order on the SDK's thread after InitWqmSDK:
 *   login      DoQmLogin            "login <data>"
 *   pay        DoQmPay              "pay <code>"
 *   wait=FILE  until FILE exists    "waited"
 *
 * LOG gets one line per event: "window <id>", "init <result>", the steps'
 * lines, "steps done", and from the window "focus in", "focus out",
 * "key <keysym name>", "click <x> <y>" and "minimise". The game runs until
 * its window is closed or it is killed. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "sdk/portalkit.h"

#ifdef KIVO_X_GAME_DLOPEN
/* The build that loads the SDK itself, as a plugin host does. */
#include <dlfcn.h>
static int(*p_InitWqmSDK)(const char*);
static int(*p_DoQmLogin)(LoginCallback);
static void(*p_DoQmPay)(const PayInfo*, PayCallback);
#define InitWqmSDK p_InitWqmSDK
#define DoQmLogin p_DoQmLogin
#define DoQmPay p_DoQmPay
#endif

static FILE* g_log;
static const char* g_sdkName;
static pthread_mutex_t g_logLock = PTHREAD_MUTEX_INITIALIZER;

static void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    pthread_mutex_lock(&g_logLock);
    vfprintf(g_log, format, args);
    fputc('\n', g_log);
    fflush(g_log);
    pthread_mutex_unlock(&g_logLock);
    va_end(args);
}

static void onLogin(const char* data) { note("login %s", data); }
static void onPay(int code) { note("pay %d", code); }

struct Steps {
    int count;
    char** steps;
};

static void* sdkCalls(void* arg) {
    const struct Steps* s = arg;
#ifdef KIVO_X_GAME_DLOPEN
    void* sdk = g_sdkName ? dlopen(g_sdkName, RTLD_NOW | RTLD_LOCAL) : NULL;
    if (!sdk) {
        note("sdk not loaded: %s", g_sdkName ? dlerror() : "no --sdk");
        return NULL;
    }
    *(void**)&p_InitWqmSDK = dlsym(sdk, "InitWqmSDK");
    *(void**)&p_DoQmLogin = dlsym(sdk, "DoQmLogin");
    *(void**)&p_DoQmPay = dlsym(sdk, "DoQmPay");
#endif
    note("init %d", InitWqmSDK("x-game"));
    for (int i = 0; i < s->count; ++i) {
        const char* step = s->steps[i];
        if (strcmp(step, "login") == 0) {
            DoQmLogin(onLogin);
        } else if (strcmp(step, "pay") == 0) {
            PayInfo info = {L"月卡", 30, L"一区", L"x-game-1"};
            DoQmPay(&info, onPay);
        } else if (strncmp(step, "wait=", 5) == 0) {
            while (access(step + 5, F_OK) != 0) {
                struct timespec tick = {0, 20 * 1000 * 1000};
                nanosleep(&tick, NULL);
            }
            note("waited");
        }
    }
    note("steps done");
    return NULL;
}

static long long nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    g_log = fopen(argv[1], "a");
    if (!g_log)
        return 2;
    int overrideRedirect = 0, setPid = 1, fullscreen = 0, minimise = 0, window = 1, transientForRoot = 0;
    int x = 100, y = 100, width = 640, height = 480;
    struct Steps steps = {0, calloc((size_t)argc, sizeof(char*))};
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--override-redirect") == 0)
            overrideRedirect = 1;
        else if (strcmp(argv[i], "--no-pid") == 0)
            setPid = 0;
        else if (strcmp(argv[i], "--fullscreen") == 0)
            fullscreen = 1;
        else if (strcmp(argv[i], "--minimise-on-focus-loss") == 0)
            minimise = 1;
        else if (strcmp(argv[i], "--no-window") == 0)
            window = 0;
        else if (strcmp(argv[i], "--transient-for-root") == 0)
            transientForRoot = 1;
        else if (strncmp(argv[i], "--sdk=", 6) == 0)
            g_sdkName = argv[i] + 6;
        else if (strncmp(argv[i], "--at=", 5) == 0)
            sscanf(argv[i] + 5, "%d,%d,%d,%d", &x, &y, &width, &height);
        else
            steps.steps[steps.count++] = argv[i];
    }

    Window w = 0;
    Display* display = NULL;
    Atom closeAtom = None;
    if (window) {
        /* The SDK's windows speak to the display from threads of their own. */
        XInitThreads();
        display = XOpenDisplay(NULL);
        if (!display)
            return 3;
        closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWindowAttributes a;
        memset(&a, 0, sizeof a);
        a.background_pixel = 0x2060a0; /* the game's colour, on a TrueColor screen */
        a.override_redirect = overrideRedirect ? True : False;
        a.event_mask = KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask | ExposureMask;
        w = XCreateWindow(display, DefaultRootWindow(display), x, y, (unsigned)width, (unsigned)height, 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
        XStoreName(display, w, "Kivo X game");
        XClassHint cls = {"kivo-x-game", "KivoXGame"};
        XSetClassHint(display, w, &cls);
        XSetWMProtocols(display, w, &closeAtom, 1);
        XWMHints hints;
        memset(&hints, 0, sizeof hints);
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        XSetWMHints(display, w, &hints);
        XSizeHints size;
        memset(&size, 0, sizeof size);
        size.flags = USPosition | USSize;
        size.x = x;
        size.y = y;
        size.width = width;
        size.height = height;
        XSetWMNormalHints(display, w, &size);
        if (setPid) {
            const unsigned long pid = (unsigned long)getpid();
            XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, (const unsigned char*)&pid, 1);
        }
        if (transientForRoot) {
            const Window root = DefaultRootWindow(display);
            XChangeProperty(display, w, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                            (const unsigned char*)&root, 1);
        }
        if (fullscreen) {
            Atom state = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
            XChangeProperty(display, w, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                            (const unsigned char*)&state, 1);
        }
        XMapWindow(display, w);
        XFlush(display);
    }
    /* As games do, the SDK is started once the window shows (a window
     * manager maps it a moment after the game asked). */
    if (display) {
        const long long until = nowMs() + 10000;
        for (int mapped = 0; !mapped && nowMs() < until;) {
            XEvent e;
            if (XCheckTypedWindowEvent(display, w, MapNotify, &e)) {
                mapped = 1;
                XPutBackEvent(display, &e);
            } else {
                struct pollfd p = {ConnectionNumber(display), POLLIN, 0};
                poll(&p, 1, 10);
            }
        }
    }
    note("window %lu", (unsigned long)w);

    pthread_t sdk;
    pthread_create(&sdk, NULL, sdkCalls, &steps);

    if (!display) {
        for (;;)
            pause();
    }
    /* Managed: a window manager runs (it names its check window) and the
     * window does not bypass it. */
    int managed = 0;
    if (!overrideRedirect) {
        Atom type;
        int format;
        unsigned long items = 0, left;
        unsigned char* check = NULL;
        XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                           0, 1, False, XA_WINDOW, &type, &format, &items, &left, &check);
        managed = items == 1;
        if (check)
            XFree(check);
    }
    long long minimiseAt = 0; /* the focus went: minimise then, unless it came back */
    for (;;) {
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            switch (e.type) {
            case MapNotify:
                /* A window nobody manages takes the keyboard itself. */
                if (!managed)
                    XSetInputFocus(display, w, RevertToParent, CurrentTime);
                break;
            case FocusIn:
                if (e.xfocus.detail != NotifyInferior && e.xfocus.detail != NotifyPointer) {
                    note("focus in");
                    minimiseAt = 0;
                }
                break;
            case FocusOut:
                if (e.xfocus.mode != NotifyGrab && e.xfocus.mode != NotifyUngrab &&
                    e.xfocus.detail != NotifyInferior && e.xfocus.detail != NotifyPointer) {
                    note("focus out");
                    if (minimise)
                        minimiseAt = nowMs() + 200;
                }
                break;
            case KeyPress: {
                const KeySym sym = XLookupKeysym(&e.xkey, 0);
                const char* name = XKeysymToString(sym);
                note("key %s", name ? name : "?");
                break;
            }
            case ButtonPress:
                note("click %d %d", e.xbutton.x_root, e.xbutton.y_root);
                break;
            case ClientMessage:
                if ((Atom)e.xclient.data.l[0] == closeAtom) {
                    note("closed");
                    XCloseDisplay(display);
                    return 0;
                }
                break;
            default:
                break;
            }
        }
        if (minimiseAt != 0 && nowMs() >= minimiseAt) {
            minimiseAt = 0;
            note("minimise");
            XIconifyWindow(display, w, DefaultScreen(display));
        }
        XFlush(display);
        struct pollfd p = {ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 16);
    }
}
