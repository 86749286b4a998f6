#pragma once
// Waiting in a test while the Qt event loop runs (replies, timers).
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

#include "waituntil.h"

// Runs the event loop for ms.
inline void spinFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until pred holds or ms (real time, stretched with the
// machine's load: waituntil.h) have passed.
inline bool spinUntil(const std::function<bool()>& pred, int ms = 20000) {
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(static_cast<int>(kivotest::stretchedMs(ms)), &loop, &QEventLoop::quit);
    loop.exec();
    return pred();
}
