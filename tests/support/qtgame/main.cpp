// A Qt game as publishers write them, for the SDK in a Qt program: a
// QApplication with one window (a QWidget, or a QOpenGLWidget) redrawn by a
// 60 fps timer on the GUI thread, and the SDK's exports, from its public
// header and library only, called on a thread of the game's own.
//
//   kivo-qt-game LOG [OPTION...] STEP...
//
// Options (before the steps):
//   init-first  InitWqmSDK on the main thread before the application object
//               exists ("init <result>" is its line)
//   gui-only    a QGuiApplication with a plain QWindow, no widgets
//   gl          the window is a QOpenGLWidget
//   quick       a QGuiApplication with a Qt Quick scene (a rectangle that
//               a 60 fps timer turns), no widgets
//   gui-calls   the steps run on the GUI thread (the SDK's calls from there;
//               an idle step waits in the event loop)
//   hidden      the window is never shown
//   stamps      every line of LOG ends in " @<ms>", the time since start
//   probe       every frame also maps, fills and unmaps 256 KiB
//   frames=FILE writes "<start ms> <length ms> <wait ms>" for every frame
//               (as tests/support/sdkgame) and "mark <step> <ms>" for every
//               step's start
// Steps, in order, on the game's SDK thread once the event loop runs:
//   init       InitWqmSDK            "init <result>"
//   login      DoQmLogin             "login <data>"
//   pay        DoQmPay               "pay <code>"
//   wait=FILE  until FILE exists     "waited"
//   idle=MS    MS milliseconds pass  "idled"
//   return     the event loop ends and main returns   "returning"
//   exit       exit() on the thread that runs the step "exiting"
// A step ending in '&' runs on a thread of its own, the next follows at
// once. The game also writes "window <id>" once its window is up (0 when
// hidden), "steps done", "lastWindowClosed" and "aboutToQuit" when Qt says
// so, "key <text>" and "click <x> <y>" for what its window gets, and
// "ended" from its last exit handler.
#include <sys/mman.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QSGSimpleRectNode>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/portalkit.h"

namespace {

std::FILE* g_log = nullptr;
std::FILE* g_frames = nullptr;
std::mutex g_logLock;
bool g_stamps = false;
bool g_probe = false;
const auto g_start = std::chrono::steady_clock::now();
std::atomic<bool> g_returning{false};
// A window the window manager has not put on the screen by then is not
// waited for any longer: the steps run anyway.
constexpr qint64 kShownWithinMs = 20000;

double nowMs() { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count(); }

void note(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_logLock);
    if (g_stamps)
        std::fprintf(g_log, "%s @%.1f\n", line.c_str(), nowMs());
    else
        std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

void mark(const std::string& step) {
    if (!g_frames)
        return;
    std::lock_guard<std::mutex> hold(g_logLock);
    std::fprintf(g_frames, "mark %s %.1f\n", step.c_str(), nowMs());
}

void onLogin(const char* data) { note(std::string("login ") + data); }
void onPay(int code) { note("pay " + std::to_string(code)); }

void atExit() {
    note("ended");
    if (g_frames)
        std::fclose(g_frames);
}

// The GUI thread's time runnable but not running, in ms (schedstat).
double cpuWaitMs() {
    std::FILE* f = std::fopen("/proc/self/schedstat", "r");
    unsigned long long running = 0, waiting = 0;
    if (f) {
        if (std::fscanf(f, "%llu %llu", &running, &waiting) != 2)
            waiting = 0;
        std::fclose(f);
    }
    return static_cast<double>(waiting) / 1e6;
}

void probeMemory() {
    const size_t size = 256u << 10;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;
    std::memset(p, 0x5a, size);
    munmap(p, size);
}

// The frames: a tick every 16 ms redraws the window; each tick's start,
// its length to the next one and the CPU wait in between are written.
class FrameClock : public QObject {
public:
    explicit FrameClock(std::function<void()> redraw) : m_redraw(std::move(redraw)) {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(16);
    }

private:
    void tick() {
        const double start = nowMs(), waited = g_frames ? cpuWaitMs() : 0;
        if (g_frames && m_last >= 0) {
            std::lock_guard<std::mutex> hold(g_logLock);
            std::fprintf(g_frames, "%.1f %.1f %.1f\n", m_last, start - m_last, waited - m_waitedBefore);
        }
        m_last = start;
        m_waitedBefore = waited;
        ++m_frame;
        m_redraw();
        if (g_probe)
            probeMemory();
    }

    std::function<void()> m_redraw;
    QTimer m_timer;
    double m_last = -1, m_waitedBefore = 0;
    unsigned long m_frame = 0;
};

void noteKey(QKeyEvent* e) {
    note("key " + (e->text().isEmpty() ? std::to_string(e->key()) : e->text().toStdString()));
}
void noteClick(QMouseEvent* e) {
    note("click " + std::to_string(e->globalPos().x()) + " " + std::to_string(e->globalPos().y()));
}

class GameWidget : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x20, 0x60, 0xa0));
        p.setPen(Qt::white);
        p.drawText(20, 30, QStringLiteral("frame %1").arg(++m_frame));
    }
    void keyPressEvent(QKeyEvent* e) override { noteKey(e); }
    void mousePressEvent(QMouseEvent* e) override { noteClick(e); }

private:
    unsigned long m_frame = 0;
};

class GameGlWidget : public QOpenGLWidget, protected QOpenGLFunctions {
protected:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override {
        const float shade = static_cast<float>(++m_frame % 60) / 60.0f;
        glClearColor(shade, 0.2f, 1.0f - shade, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void keyPressEvent(QKeyEvent* e) override { noteKey(e); }
    void mousePressEvent(QMouseEvent* e) override { noteClick(e); }

private:
    unsigned long m_frame = 0;
};

class GameWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(QPoint(), size()), QColor(0x20, 0x60, 0xa0));
    }
    void keyPressEvent(QKeyEvent* e) override { noteKey(e); }
    void mousePressEvent(QMouseEvent* e) override { noteClick(e); }
};

// The Qt Quick game's one item: a square the scene graph draws.
class Spinner : public QQuickItem {
public:
    explicit Spinner(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
        auto* node = static_cast<QSGSimpleRectNode*>(old);
        if (!node)
            node = new QSGSimpleRectNode(boundingRect(), QColor(0xe0, 0x80, 0x20));
        node->setRect(boundingRect());
        return node;
    }
};

void runStep(const std::string& step);

// The steps on the GUI thread, one per turn of the event loop: an idle
// step waits there, the SDK's calls block it as a game's own calls would.
void runStepsOnGui(std::shared_ptr<std::vector<std::string>> steps, size_t next) {
    if (next >= steps->size()) {
        note("steps done");
        return;
    }
    const std::string step = (*steps)[next];
    auto then = [steps, next](int ms) { QTimer::singleShot(ms, [steps, next] { runStepsOnGui(steps, next + 1); }); };
    if (step == "return") {
        mark(step);
        note("returning");
        g_returning = true;
        QCoreApplication::quit();
    } else if (step.rfind("idle=", 0) == 0) {
        mark(step);
        QTimer::singleShot(std::atoi(step.c_str() + 5), [steps, next] {
            note("idled");
            runStepsOnGui(steps, next + 1);
        });
    } else {
        runStep(step);
        then(0);
    }
}

void runSteps(std::vector<std::string> steps) {
    for (const std::string& step : steps) {
        if (step.size() > 1 && step.back() == '&') {
            std::thread([s = step.substr(0, step.size() - 1)] { runStep(s); }).detach();
            continue;
        }
        if (step == "return") {
            mark(step);
            note("returning");
            g_returning = true;
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            return;
        }
        runStep(step);
    }
    note("steps done");
}

void runStep(const std::string& step) {
    mark(step);
    if (step == "init") {
        note("init " + std::to_string(InitWqmSDK("qt-game")));
    } else if (step == "login") {
        DoQmLogin(onLogin);
    } else if (step == "pay") {
        PayInfo info = {L"月卡", 30, L"一区", L"qt-game-1"};
        DoQmPay(&info, onPay);
    } else if (step == "exit") {
        note("exiting");
        std::exit(0);
    } else if (step.rfind("wait=", 0) == 0) {
        while (access(step.c_str() + 5, F_OK) != 0)
            usleep(20000);
        note("waited");
    } else if (step.rfind("idle=", 0) == 0) {
        usleep(static_cast<useconds_t>(std::atoi(step.c_str() + 5)) * 1000);
        note("idled");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    g_log = std::fopen(argv[1], "a");
    if (!g_log)
        return 2;
    std::atexit(atExit);
    bool initFirst = false, guiOnly = false, gl = false, hidden = false, quick = false, guiCalls = false;
    int first = 2;
    for (; first < argc; ++first) {
        const std::string a = argv[first];
        if (a == "init-first")
            initFirst = true;
        else if (a == "gui-only")
            guiOnly = true;
        else if (a == "gl")
            gl = true;
        else if (a == "quick")
            quick = guiOnly = true;
        else if (a == "gui-calls")
            guiCalls = true;
        else if (a == "hidden")
            hidden = true;
        else if (a == "stamps")
            g_stamps = true;
        else if (a == "probe")
            g_probe = true;
        else if (a.rfind("frames=", 0) == 0)
            g_frames = std::fopen(a.c_str() + 7, "w");
        else
            break;
    }
    std::vector<std::string> steps(argv + first, argv + argc);

    // As the guide asks of a Qt game that shows the SDK's pages.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (initFirst) {
        mark("init");
        note("init " + std::to_string(InitWqmSDK("qt-game")));
    }
    std::unique_ptr<QGuiApplication> app(guiOnly ? new QGuiApplication(argc, argv) : new QApplication(argc, argv));
    QObject::connect(app.get(), &QGuiApplication::lastWindowClosed, [] { note("lastWindowClosed"); });
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, [] {
        if (!g_returning)
            note("aboutToQuit");
    });

    std::unique_ptr<QWidget> widget;
    std::unique_ptr<GameWindow> window;
    std::unique_ptr<QQuickWindow> scene;
    std::function<void()> redraw;
    WId id = 0;
    if (quick) {
        scene = std::make_unique<QQuickWindow>();
        scene->setTitle(QStringLiteral("Kivo Qt game"));
        scene->setColor(QColor(0x20, 0x60, 0xa0));
        scene->setGeometry(100, 100, 640, 480);
        auto* box = new Spinner(scene->contentItem());
        box->setSize(QSizeF(200, 200));
        box->setPosition(QPointF(220, 140));
        if (!hidden) {
            scene->show();
            id = scene->winId();
        }
        redraw = [&scene, box] {
            box->setRotation(box->rotation() + 6);
            scene->update();
        };
    } else if (guiOnly) {
        window = std::make_unique<GameWindow>();
        window->setTitle(QStringLiteral("Kivo Qt game"));
        window->setGeometry(100, 100, 640, 480);
        if (!hidden) {
            window->show();
            id = window->winId();
        }
        redraw = [&window] { window->requestUpdate(); };
    } else {
        if (gl)
            widget = std::make_unique<GameGlWidget>();
        else
            widget = std::make_unique<GameWidget>();
        widget->setWindowTitle(QStringLiteral("Kivo Qt game"));
        widget->setGeometry(100, 100, 640, 480);
        if (!hidden) {
            widget->show();
            id = widget->winId();
        }
        redraw = [&widget] { widget->update(); };
    }
    FrameClock clock(redraw);
    // Once the window is on the screen (the window manager may map it some
    // while after the show, on a busy machine) and the loop runs.
    QWindow* onScreen = hidden ? nullptr : scene ? scene.get() : window ? window.get() : widget->windowHandle();
    QElapsedTimer sinceShown;
    sinceShown.start();
    std::function<void()> start;
    start = [&start, &sinceShown, onScreen, id, steps, guiCalls] {
        if (onScreen && !onScreen->isExposed() && sinceShown.elapsed() < kShownWithinMs) {
            QTimer::singleShot(10, start);
            return;
        }
        note("window " + std::to_string(id));
        if (guiCalls)
            runStepsOnGui(std::make_shared<std::vector<std::string>>(steps), 0);
        else
            std::thread(runSteps, steps).detach();
    };
    QTimer::singleShot(0, start);
    const int code = app->exec();
    widget.reset();
    window.reset();
    scene.reset();
    app.reset();
    return code;
}
