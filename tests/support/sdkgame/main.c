/* A game as publishers write them, for the SDK's life cycle: a window drawn
 * by a 60 fps loop on the main thread (plain Xlib, or OpenGL through GLX),
 * and the SDK's exports, from its public header and library only, called
 * on a thread of the game's own, as the guide says.
 *
 *   sdkgame LOG [OPTION...] STEP...
 *
 * The build with SDL (kivo-sdl-game) draws its window through SDL's
 * renderer instead, as SDL games do; the options and steps are the same.
 *
 * Options (before the steps):
 *   gl              draws with OpenGL (GLX) and swaps buffers every frame
 *   probe           every frame also maps, fills and unmaps 256 KiB
 *   frames=FILE     writes "<start ms> <length ms> <wait ms>" for every frame
 *                   to FILE: when it began, how long it took to the next
 *                   one, and how much of that the main thread waited for a
 *                   CPU (runnable, not running: the machine's other work)
 *   atexit=CALL     registers, before anything else of the program runs, an
 *                   exit handler that calls CALL (init, login, pay, logout,
 *                   version, setpid) once exit has begun and writes
 *                   "atexit CALL <result>" (login and pay: what the
 *                   callback got, "none" when it was not called)
 * Steps, in order, on the SDK's thread, each appending a line to LOG:
 *   init       InitWqmSDK                       "init <result>"
 *   login      DoQmLogin                        "login <data>"
 *   pay        DoQmPay                          "pay <code>"
 *   logout     DoQmLogout                       "logout"
 *   wait=FILE  until FILE exists                "waited"
 *   idle=MS    MS milliseconds pass             "idled"
 *   return     the loop ends and main returns   "returning"
 *   exit       exit(0) on this thread while the loop draws   "exiting"
 * A step ending in '&' (login&, pay&) runs on a thread of its own, and the
 * next step follows at once.
 * "window <id>" comes first, once the window is up. Every line of LOG
 * ends in " @<ms>", the time since the program started; with frames=FILE
 * the steps' starts are in FILE too, as "mark <step> <ms>". The last
 * handler of the exit (registered first) writes "ended @<ms>" when the
 * exit's own work is done. */
#define _GNU_SOURCE
#ifdef KIVO_SDL_GAME
#include <SDL.h>
#include <SDL_syswm.h>
#endif
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "sdk/portalkit.h"

static FILE* g_log;
static FILE* g_frames;
static pthread_mutex_t g_logLock = PTHREAD_MUTEX_INITIALIZER;
static struct timespec g_start;
static atomic_int g_running = 1;
static int g_gl, g_probe;
static const char* g_atexitCall;
static char g_callbackText[512];
static int g_callbackCalled;

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)(t.tv_sec - g_start.tv_sec) * 1000.0 + (double)(t.tv_nsec - g_start.tv_nsec) / 1e6;
}

static void note(const char* what, const char* value) {
    pthread_mutex_lock(&g_logLock);
    fprintf(g_log, "%s%s%s @%.1f\n", what, value ? " " : "", value ? value : "", nowMs());
    fflush(g_log);
    pthread_mutex_unlock(&g_logLock);
}

static void mark(const char* step) {
    if (!g_frames)
        return;
    pthread_mutex_lock(&g_logLock);
    fprintf(g_frames, "mark %s %.1f\n", step, nowMs());
    pthread_mutex_unlock(&g_logLock);
}

static void onLogin(const char* data) {
    if (g_atexitCall) {
        snprintf(g_callbackText, sizeof g_callbackText, "%s", data);
        g_callbackCalled = 1;
    }
    note("login", data);
}

static void onPay(int code) {
    char text[16];
    snprintf(text, sizeof text, "%d", code);
    if (g_atexitCall) {
        snprintf(g_callbackText, sizeof g_callbackText, "%s", text);
        g_callbackCalled = 1;
    }
    note("pay", text);
}

/* Registered before anything else: runs last of the exit's handlers. */
static void atExit(void) {
    char text[600];
    const char* call = g_atexitCall;
    if (call) {
        g_callbackCalled = 0;
        if (strcmp(call, "init") == 0) {
            snprintf(text, sizeof text, "%d", InitWqmSDK("sdk-game"));
        } else if (strcmp(call, "login") == 0) {
            DoQmLogin(onLogin);
            snprintf(text, sizeof text, "%s", g_callbackCalled ? g_callbackText : "none");
        } else if (strcmp(call, "pay") == 0) {
            PayInfo info = {L"月卡", 30, L"一区", L"exit-1"};
            DoQmPay(&info, onPay);
            snprintf(text, sizeof text, "%s", g_callbackCalled ? g_callbackText : "none");
        } else if (strcmp(call, "logout") == 0) {
            snprintf(text, sizeof text, "%d", DoQmLogout());
        } else if (strcmp(call, "version") == 0) {
            snprintf(text, sizeof text, "%s", GetQmVersion());
        } else if (strcmp(call, "setpid") == 0) {
            SetGameProcessId((uint32_t)getpid());
            snprintf(text, sizeof text, "done");
        } else {
            snprintf(text, sizeof text, "unknown");
        }
        char line[700];
        snprintf(line, sizeof line, "atexit %s", call);
        note(line, text);
    }
    note("ended", NULL);
    if (g_frames)
        fclose(g_frames);
}

static int runStep(const char* step);

static void* aside(void* step) {
    runStep((const char*)step);
    free(step);
    return NULL;
}

/* One step; 0 when the steps end with it. */
static int runStep(const char* step) {
    char text[32];
    const size_t length = strlen(step);
    if (length > 1 && step[length - 1] == '&') {
        pthread_t thread;
        if (pthread_create(&thread, NULL, aside, strndup(step, length - 1)) == 0)
            pthread_detach(thread);
        return 1;
    }
    mark(step);
    if (strcmp(step, "init") == 0) {
        snprintf(text, sizeof text, "%d", InitWqmSDK("sdk-game"));
        note("init", text);
        SetGameProcessId((uint32_t)getpid());
    } else if (strcmp(step, "login") == 0) {
        DoQmLogin(onLogin);
    } else if (strcmp(step, "pay") == 0) {
        PayInfo info = {L"月卡", 30, L"一区", L"game-1"};
        DoQmPay(&info, onPay);
    } else if (strcmp(step, "logout") == 0) {
        DoQmLogout();
        note("logout", NULL);
    } else if (strncmp(step, "wait=", 5) == 0) {
        while (access(step + 5, F_OK) != 0)
            usleep(20000);
        note("waited", NULL);
    } else if (strncmp(step, "idle=", 5) == 0) {
        usleep((useconds_t)atoi(step + 5) * 1000);
        note("idled", NULL);
    } else if (strcmp(step, "return") == 0) {
        note("returning", NULL);
        g_running = 0;
        return 0;
    } else if (strcmp(step, "exit") == 0) {
        note("exiting", NULL);
        exit(0);
    }
    return 1;
}

static void* sdkSteps(void* arg) {
    char** steps = (char**)arg;
    for (int i = 0; steps[i] && runStep(steps[i]); ++i) {
    }
    return NULL;
}

/* The main thread's time runnable but not running, in ms (schedstat). */
static double cpuWaitMs(void) {
    FILE* f = fopen("/proc/self/schedstat", "r");
    unsigned long long running = 0, waiting = 0;
    if (f) {
        if (fscanf(f, "%llu %llu", &running, &waiting) != 2)
            waiting = 0;
        fclose(f);
    }
    return (double)waiting / 1e6;
}

/* 256 KiB mapped, written and given back: a frame's allocation. */
static void probeMemory(void) {
    const size_t size = 256u << 10;
    void* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;
    memset(p, 0x5a, size);
    munmap(p, size);
}

/* The window is up: "window <id>", the SDK's thread starts, and the first
 * frame's tick is now. */
static void beginPlay(unsigned long window, char** steps, struct timespec* next) {
    char text[32];
    snprintf(text, sizeof text, "%lu", window);
    note("window", text);
    pthread_t sdk;
    pthread_create(&sdk, NULL, sdkSteps, steps);
    pthread_detach(sdk);
    clock_gettime(CLOCK_MONOTONIC, next);
}

/* The end of a frame: waits for the next tick, and writes the frame. */
static void endFrame(struct timespec* next, double start, double waitedBefore) {
    const long frameNs = 1000000000L / 60;
    if (g_probe)
        probeMemory();
    next->tv_nsec += frameNs;
    if (next->tv_nsec >= 1000000000L) {
        next->tv_nsec -= 1000000000L;
        ++next->tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, next, NULL);
    if (g_frames) {
        pthread_mutex_lock(&g_logLock);
        fprintf(g_frames, "%.1f %.1f %.1f\n", start, nowMs() - start, cpuWaitMs() - waitedBefore);
        pthread_mutex_unlock(&g_logLock);
    }
    /* A frame that overran starts the next one at once, not in a burst. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next->tv_sec || (now.tv_sec == next->tv_sec && now.tv_nsec > next->tv_nsec))
        *next = now;
}

#ifdef KIVO_SDL_GAME
static int sdlGame(char** steps) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_Window* window = SDL_CreateWindow("SDL game", 100, 100, 640, 480, SDL_WINDOW_SHOWN);
    if (!window)
        return 1;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer)
        return 1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    struct timespec next;
    beginPlay(SDL_GetWindowWMInfo(window, &info) ? (unsigned long)info.info.x11.window : 0ul, steps, &next);
    unsigned long frame = 0;
    while (g_running) {
        const double start = nowMs();
        const double waitedBefore = g_frames ? cpuWaitMs() : 0;
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT)
                g_running = 0;
        const Uint8 shade = (Uint8)(++frame % 60 * 4);
        SDL_SetRenderDrawColor(renderer, shade, 0x30, (Uint8)(255 - shade), 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        endFrame(&next, start, waitedBefore);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0; /* the SDK closes its windows as the process ends */
}
#endif

int main(int argc, char** argv) {
    clock_gettime(CLOCK_MONOTONIC, &g_start);
    if (argc < 2)
        return 2;
    int first = 2;
    for (; first < argc; ++first) {
        const char* a = argv[first];
        if (strncmp(a, "atexit=", 7) == 0)
            g_atexitCall = a + 7;
        else if (strcmp(a, "gl") == 0)
            g_gl = 1;
        else if (strcmp(a, "probe") == 0)
            g_probe = 1;
        else if (strncmp(a, "frames=", 7) == 0)
            g_frames = fopen(a + 7, "w");
        else
            break;
    }
    /* The game's own handler comes first, before the SDK has run. */
    atexit(atExit);
    g_log = fopen(argv[1], "a");
    if (!g_log)
        return 2;
#ifdef KIVO_SDL_GAME
    return sdlGame(argv + first);
#endif
    XInitThreads();
    Display* display = XOpenDisplay(NULL);
    if (!display)
        return 1;
    int screen = DefaultScreen(display);
    XVisualInfo* visual = NULL;
    if (g_gl) {
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        visual = glXChooseVisual(display, screen, attributes);
        if (!visual)
            return 1;
    }
    XSetWindowAttributes wa;
    memset(&wa, 0, sizeof wa);
    wa.background_pixel = BlackPixel(display, screen);
    wa.colormap = visual ? XCreateColormap(display, RootWindow(display, screen), visual->visual, AllocNone)
                         : DefaultColormap(display, screen);
    wa.event_mask = StructureNotifyMask | ExposureMask;
    Window window = XCreateWindow(display, RootWindow(display, screen), 100, 100, 640, 480, 0,
                                  visual ? visual->depth : DefaultDepth(display, screen), InputOutput,
                                  visual ? visual->visual : DefaultVisual(display, screen),
                                  CWBackPixel | CWColormap | CWEventMask, &wa);
    XStoreName(display, window, "SDK game");
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    unsigned long pid = (unsigned long)getpid();
    XChangeProperty(display, window, pidAtom, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&pid, 1);
    Atom closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &closeAtom, 1);
    XMapWindow(display, window);
    GLXContext gl = NULL;
    if (g_gl) {
        gl = glXCreateContext(display, visual, NULL, True);
        if (!gl || !glXMakeCurrent(display, window, gl))
            return 1;
    }
    XSync(display, False);
    char text[64];
    struct timespec next;
    beginPlay((unsigned long)window, argv + first, &next);
    unsigned long frame = 0;
    while (g_running) {
        const double start = nowMs();
        const double waitedBefore = g_frames ? cpuWaitMs() : 0;
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && (Atom)e.xclient.data.l[0] == closeAtom)
                g_running = 0;
        }
        ++frame;
        if (g_gl) {
            float shade = (float)(frame % 60) / 60.0f;
            glClearColor(shade, 0.2f, 1.0f - shade, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glXSwapBuffers(display, window);
        } else {
            int length = snprintf(text, sizeof text, "frame %lu", frame);
            XClearWindow(display, window);
            XDrawString(display, window, DefaultGC(display, screen), 20, 30, text, length);
            XFlush(display);
        }
        endFrame(&next, start, waitedBefore);
    }
    if (gl) {
        glXMakeCurrent(display, None, NULL);
        glXDestroyContext(display, gl);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0; /* the SDK closes its windows as the process ends */
}
