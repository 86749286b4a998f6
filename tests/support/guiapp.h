#pragma once
// The one Qt application object of a screen test program, made on first use
// and kept to the end of the process, as the lobby keeps its own. Screen
// tests run under a display (scripts/test starts Xvfb); a bare run without
// one falls back to the offscreen platform, with a note.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "oslayer/seams.h"
#include "sandbox.h"

namespace kivotest {

// True when the area asked for the display but none is there: the
// offscreen platform serves instead (QT_QPA_PLATFORM is changed).
inline bool fallBackToOffscreen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) != "xcb" || std::getenv("DISPLAY"))
        return false;
    std::cerr << "no DISPLAY: the screens run on the offscreen platform\n";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}

// A window that quits the application outside its loop (the lobby's exit
// path) leaves every later event loop ending at once; the application's own
// loop takes that quit, and loops run again.
inline void takeLeftoverQuit() {
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(0); });
    if (probe.exec() != -1)
        return;
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// The end of a screen test program. The browser engine writes into the
// sandbox where its profile was made after that case has removed it: that
// is removed again once the program has ended. The application object is never
// destroyed, so the engine's threads, once started, run on through the exit
// handlers, which tear down what those threads still use (a crash after
// every case has passed): once the results are printed the program ends
// without the exit handlers. Not under ThreadSanitizer, whose exit status is
// set by its own exit handler.
class EndOfScreenProgram : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& run) override {
        removeSandboxLeftoversOnExit();
        if (kSanitizer == Sanitizer::Thread)
            return;
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(run.Passed() ? 0 : 1);
    }
};

// The web views put their pages on the screen without GL, as on a machine
// without a graphics card (the engine draws the pages themselves without
// the card in the tests: --disable-gpu). On the tests' displays GL is the X
// server's software rasterizer, whose shader compiler and drawing threads
// took a third of the CPU of a case with a web view, far more on a busy
// machine. The lobby and the games the tests start keep their own choice.
void composeWithoutGl();

inline QApplication* guiApplication() {
    static QApplication* s_app = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new EndOfScreenProgram);
        fallBackToOffscreen();
        static int argc = 1;
        static char name[] = "screen_tests";
        static char* argv[] = {name, nullptr};
        composeWithoutGl();
        auto* app = new QApplication(argc, argv);
        kos::seams::onNextTestCase(takeLeftoverQuit);
        return app;
    }();
    return s_app;
}

}  // namespace kivotest
