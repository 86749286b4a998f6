// A game's frames while the SDK starts and shows its windows, and the SDK's
// share of the game's exit. The games: a plain Xlib window drawn at 60 fps
// on its main thread (tests/support/sdkgame), the same drawn through SDL's
// renderer, and a Qt game whose QWidget, QOpenGLWidget or Qt Quick scene a
// 60 fps timer redraws on its GUI thread (tests/support/qtgame), where the
// SDK's windows and engine live too when it has a QApplication. Each maps,
// fills and unmaps 256 KiB every frame (a probe of the process-wide memory
// map lock, which a fork or a large mapping elsewhere in the process holds)
// and calls the SDK on a thread of its own (the Qt games also from their
// GUI thread), against the sample platform:
//   with the SDK     1 s of frames; InitWqmSDK (the browser engine starts
//                    with it: in the Qt game its library loads on the SDK's
//                    thread and the engine starts on the game's GUI thread);
//                    1 s; DoQmLogin, whose page the player leaves at once;
//                    1 s; DoQmLogin, whose page logs the player in; 1 s;
//                    DoQmPay, which the page pays; 1 s, 3 s; main returns
//   without the SDK  the same frames alone
// For each stretch: the longest frame, and the longest frame less the time
// the main thread waited for a CPU in it (runnable but not running: what
// the machine's other work, and the SDK's own threads, took from it). What
// is left of a frame was spent inside the game's own thread: drawing, and
// any wait inside the process (a lock, the memory map lock a fork holds).
// The exit: from main's return to the game's last exit handler, the SDK's
// end (its windows, its engine and its GUI thread) included.
//
// How busy the machine was is printed with the figures: frames measured
// beside other work wait for CPUs the others hold. Needs a display (run it
// under xvfb-run without one).
//
// With --exit-runs N it measures instead how a game that draws with OpenGL
// (the Xlib game through GLX, the SDL game, the Qt game's QOpenGLWidget)
// ends when a thread of its own calls exit() while the login dialog is up
// on another and the drawing thread draws on:
// N runs with the SDK, N without it (exit() a moment after the start), and
// how many of each ended in a crash (a signal).
//
// With --only TEXT it runs only the games whose label holds TEXT ("Qt").
//
//   sdkframes_bench [--runs 5] [--only TEXT] [--exit-runs N]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machineload.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "sampleplatform.h"

namespace fs = std::filesystem;
using namespace benchmachine;

namespace {

// One frame of the game: when it began (ms from the game's start), its
// length and the part of it its thread waited for a CPU.
struct Frame {
    double start = 0, length = 0, cpuWait = 0;
};

struct GameRun {
    std::vector<Frame> frames;
    std::map<std::string, double> marks;  // a step's start, ms from the game's start
    std::map<std::string, double> lines;  // a log line's time
    bool ok = false;
};

// The longest frame that began in [from, to), and the longest less its
// wait for a CPU.
struct Worst {
    double frame = 0, own = 0;
};

Worst worstIn(const GameRun& r, double from, double to) {
    Worst w;
    for (const Frame& f : r.frames) {
        if (f.start < from || f.start >= to)
            continue;
        w.frame = std::max(w.frame, f.length);
        w.own = std::max(w.own, f.length - f.cpuWait);
    }
    return w;
}

// A game of the bench: its program in the game's folder and its options.
struct Game {
    const char* label;
    const char* program;
    std::vector<std::string> options;
};

GameRun runGame(const Game& game, const std::string& gameDir, const std::string& work,
                const std::vector<std::string>& steps) {
    GameRun r;
    const std::string log = work + "/game.log", frames = work + "/frames.txt", errors = work + "/game.err";
    fs::remove(log);
    std::vector<std::string> args = {
        "-c", "exec \"$0\" \"$@\" 2>\"" + errors + "\"", gameDir + game.program, log, "probe", "frames=" + frames};
    args.insert(args.end(), game.options.begin(), game.options.end());
    args.insert(args.end(), steps.begin(), steps.end());
    kos::Job job = kos::Job::create();
    kos::SpawnResult run = job.spawn("/bin/sh", kos::joinCommandLine(args), gameDir);
    if (!run.ok() || !run.process.wait(120000) || run.process.exitCode().value_or(-1) != 0) {
        std::fprintf(stderr, "the game did not end well:\n%s\n", readText(errors).c_str());
        return r;
    }
    std::istringstream in(readText(frames));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        if (line.rfind("mark ", 0) == 0) {
            std::string word, step;
            double at = 0;
            words >> word >> step >> at;
            r.marks.emplace(step, at);
            continue;
        }
        Frame f;
        if (words >> f.start >> f.length >> f.cpuWait)
            r.frames.push_back(f);
    }
    std::istringstream logLines(readText(log));
    for (std::string line; std::getline(logLines, line);) {
        const size_t at = line.rfind(" @");
        if (at != std::string::npos)
            r.lines.emplace(line.substr(0, at), std::atof(line.c_str() + at + 2));
    }
    r.ok = !r.frames.empty();
    return r;
}

// A run of a GL game ("xlibgame", "sdlgame" or "qtgame") that calls exit()
// on its SDK thread: with the SDK, once the login dialog's page was asked
// for (the dialog is up); without it, a moment after the start. Its exit
// code (128 + the signal of a crash), -1 when it did not end.
int exitRun(const std::string& gameDir, const std::string& work, kivotest::SamplePlatform& platform,
            const std::string& program, bool sdk) {
    const std::string log = work + "/exit.log", go = work + "/go", errors = work + "/exit.err";
    fs::remove(log);
    fs::remove(go);
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>\"" + errors + "\"", gameDir + program, log, "gl"};
    if (sdk)
        args.insert(args.end(), {"init", "login&", "wait=" + go, "exit"});
    else
        args.insert(args.end(), {"idle=1500", "exit"});
    const int pages = platform.countRequests("/portal/login.html");
    kos::Job job = kos::Job::create();
    kos::SpawnResult run = job.spawn("/bin/sh", kos::joinCommandLine(args), gameDir);
    if (!run.ok())
        return -1;
    if (sdk) {
        for (int i = 0; i < 6000 && platform.countRequests("/portal/login.html") == pages && run.process.running(); ++i)
            usleep(20000);
        // The page loads into the dialog on the screen.
        usleep(300000);
        std::ofstream(go).flush();
    }
    if (!run.process.wait(120000))
        return -1;
    return run.process.exitCode().value_or(-1);
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, exitRuns = 0;
    std::string only;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--only")
            only = argv[++i];
        else if (std::string(argv[i]) == "--exit-runs")
            exitRuns = std::max(1, std::atoi(argv[++i]));
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: run it under xvfb-run\n");
        return 2;
    }
    const Before before = machineBefore();

    // A private folder for the game, its SDK files and the platform.
    char pattern[] = "/tmp/kivo-sdkframes-bench-XXXXXX";
    const std::string work = mkdtemp(pattern);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string folder = work + "/" + name;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        setenv(name, folder.c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    kivotest::SamplePlatform platform;
    if (!platform.start(work + "/platform")) {
        std::fprintf(stderr, "%s\n", platform.error().c_str());
        return 1;
    }
    setenv("CURL_CA_BUNDLE", platform.caFile().c_str(), 1);
    const std::string gameDir = work + "/game/";
    fs::create_directories(gameDir);
    fs::copy_file(KIVO_BENCH_SDK_GAME, gameDir + "xlibgame");
    fs::copy_file(KIVO_BENCH_QT_GAME, gameDir + "qtgame");
    fs::copy_file(KIVO_BENCH_SDL_GAME, gameDir + "sdlgame");
    fs::copy_file(platform.stateDir() + "/site/lobby/pcQuix_env.ini", gameDir + "pcQuix_env.ini");

    if (exitRuns > 0) {
        if (!platform.portalSteps(""))
            return 1;
        // The Xlib game through GLX (the SDK's windows in its process), the
        // Qt game's QOpenGLWidget (the SDK's windows in its windows process).
        // SDL's renderer draws with OpenGL too.
        const std::pair<const char*, const char*> glGames[] = {{"xlibgame", "the Xlib (GLX) game"},
                                                               {"sdlgame", "the SDL2 (renderer) game"},
                                                               {"qtgame", "the Qt (QOpenGLWidget) game"}};
        auto chosenGame = [&](const char* label) { return std::string(label).find(only) != std::string::npos; };
        std::map<std::string, std::map<int, int>> withSdk, without;
        for (int i = 0; i < exitRuns; ++i)
            for (const auto& [program, label] : glGames) {
                if (!chosenGame(label))
                    continue;
                ++withSdk[program][exitRun(gameDir, work, platform, program, true)];
                ++without[program][exitRun(gameDir, work, platform, program, false)];
            }
        platform.stop();
        fs::remove_all(work);
        auto show = [](const std::string& label, const std::map<int, int>& codes) {
            std::printf("  %-58s", label.c_str());
            for (const auto& [code, n] : codes)
                std::printf("  exit code %d: %d", code, n);
            std::printf("\n");
        };
        std::printf("exit() on another thread while a GL game draws, %d runs each (cores busy before: %.1f)\n",
                    exitRuns, before.busy);
        for (const auto& [program, label] : glGames) {
            if (!chosenGame(label))
                continue;
            show(std::string(label) + ", with the SDK, the login dialog up", withSdk[program]);
            show(std::string(label) + ", without the SDK", without[program]);
        }
        return 0;
    }
    const Game games[] = {
        {"Xlib game", "xlibgame", {}},
        {"SDL2 game (SDL's renderer)", "sdlgame", {}},
        {"Qt game, QWidget", "qtgame", {"stamps"}},
        {"Qt game, QOpenGLWidget", "qtgame", {"stamps", "gl"}},
        {"Qt game, Qt Quick (QGuiApplication)", "qtgame", {"stamps", "quick"}},
        {"Qt game, QWidget, calls from the GUI thread", "qtgame", {"stamps", "gui-calls"}},
        {"Qt game, QOpenGLWidget, calls from the GUI thread", "qtgame", {"stamps", "gl", "gui-calls"}},
        {"Qt game, Qt Quick, calls from the GUI thread", "qtgame", {"stamps", "quick", "gui-calls"}},
    };
    struct Figures {
        std::vector<double> aloneFrame, aloneOwn, aloneExit;
        std::vector<double> startFrame, startOwn, dialogFrame, dialogOwn, laterFrame, laterOwn, payFrame, payOwn,
            afterFrame, afterOwn, sdkExit, startMs;
    };
    std::vector<Figures> figures(std::size(games));
    auto chosen = [&](size_t g) { return std::string(games[g].label).find(only) != std::string::npos; };
    const CpuTimes during0 = machineCpu();
    for (int i = 0; i < runs; ++i) {
        for (size_t g = 0; g < std::size(games); ++g) {
            if (!chosen(g))
                continue;
            Figures& f = figures[g];
            const GameRun alone = runGame(games[g], gameDir, work, {"idle=1000", "idle=5000", "return"});
            // The first login's player leaves the page, the second logs in,
            // the payment is paid.
            if (!platform.portalSteps("login close\nlogin uid=10001 enter\npay paid\n"))
                return 1;
            const GameRun sdk = runGame(games[g], gameDir, work,
                                        {"idle=1000", "init", "idle=1001", "login", "idle=1002", "login", "idle=1003",
                                         "pay", "idle=1004", "idle=3000", "return"});
            if (!alone.ok || !sdk.ok || !sdk.marks.count("login") || !sdk.marks.count("idle=1004") ||
                !sdk.lines.count("returning") || !sdk.lines.count("ended") || !alone.lines.count("ended")) {
                std::fprintf(stderr, "%s, run %d: the game's records are incomplete\n", games[g].label, i + 1);
                return 1;
            }
            const double from = alone.marks.at("idle=5000");
            const Worst a = worstIn(alone, from, from + 5000);
            f.aloneFrame.push_back(a.frame);
            f.aloneOwn.push_back(a.own);
            f.aloneExit.push_back(alone.lines.at("ended") - alone.lines.at("returning"));
            // Each call's stretch: from its start to a second after it
            // returned (the idle step after it began then).
            const double init = sdk.marks.at("init"), login = sdk.marks.at("login");
            const double second = sdk.marks.at("idle=1002") + 1002, pay = sdk.marks.at("idle=1003") + 1003;
            const double after = sdk.marks.at("idle=1004") + 1004;
            const Worst s = worstIn(sdk, init, login);
            const Worst d = worstIn(sdk, login, second);
            const Worst l = worstIn(sdk, second, pay);
            const Worst p = worstIn(sdk, pay, after);
            const Worst a2 = worstIn(sdk, after, sdk.lines.at("returning"));
            f.payFrame.push_back(p.frame);
            f.payOwn.push_back(p.own);
            f.afterFrame.push_back(a2.frame);
            f.afterOwn.push_back(a2.own);
            f.startFrame.push_back(s.frame);
            f.startOwn.push_back(s.own);
            f.dialogFrame.push_back(d.frame);
            f.dialogOwn.push_back(d.own);
            f.laterFrame.push_back(l.frame);
            f.laterOwn.push_back(l.own);
            f.startMs.push_back(sdk.lines.count("init 1") ? sdk.lines.at("init 1") - init : 0);
            f.sdkExit.push_back(sdk.lines.at("ended") - sdk.lines.at("returning"));
        }
    }
    const double busyDuring = busyCores(during0, machineCpu());
    platform.stop();
    fs::remove_all(work);

    std::printf("median (and worst) of %d runs; frames of 16.7 ms at 60 fps\n", runs);
    std::printf(
        "      cores busy (of %d): %.1f before the runs (load average %s), %.1f while they ran (the game,\n"
        "      the SDK's engine and the X server take about 1 to 2 of them)\n",
        coreCount(), before.busy, before.load.c_str(), busyDuring);
    if (before.busy > 0.5)
        std::printf("NOT QUIET: other programs kept cores busy; take the figures again on a quiet machine\n");
    auto row = [](const char* label, const std::vector<double>& frame, const std::vector<double>& own) {
        std::printf("      %-44s %6.0f (%4.0f) %8.0f (%4.0f)\n", label, median(frame),
                    *std::max_element(frame.begin(), frame.end()), median(own),
                    *std::max_element(own.begin(), own.end()));
    };
    auto single = [](const char* label, const std::vector<double>& ms) {
        std::printf("      %-44s %6.0f (%4.0f)\n", label, median(ms), *std::max_element(ms.begin(), ms.end()));
    };
    for (size_t g = 0; g < std::size(games); ++g) {
        if (!chosen(g))
            continue;
        const Figures& f = figures[g];
        std::printf("%s\n      %-44s %13s %15s\n", games[g].label, "longest frame, ms", "frame", "less CPU wait");
        row("without the SDK, 5 s", f.aloneFrame, f.aloneOwn);
        row("InitWqmSDK and the 1 s after it", f.startFrame, f.startOwn);
        row("the first DoQmLogin and the 1 s after it", f.dialogFrame, f.dialogOwn);
        row("the second DoQmLogin and the 1 s after it", f.laterFrame, f.laterOwn);
        row("DoQmPay and the 1 s after it", f.payFrame, f.payOwn);
        row("the 3 s after those", f.afterFrame, f.afterOwn);
        single("InitWqmSDK, engine start included, ms", f.startMs);
        single("exit after main returned, without the SDK, ms", f.aloneExit);
        single("exit after main returned, with the SDK, ms", f.sdkExit);
    }
    return 0;
}
