#pragma once
// The one way tests wait for something to happen.
#include <cstdint>
#include <functional>
#include <vector>

class QWindow;

namespace kivotest {

// A test's limit of ms on something to happen, stretched as far as the
// sanitizers and the machine's load slow this run (timeLimitStretch,
// sandbox.h): a limit that holds where cores are free holds beside a
// loaded machine's other work too.
int64_t stretchedMs(int64_t ms);

// Polls until pred() holds or ms pass (real time, stretched as above);
// returns pred(). With a Qt application in the process, a wait on its
// thread keeps the event loop going (queued signals arrive, deferred
// deletes happen) between polls.
bool waitUntil(const std::function<bool()>& pred, int ms = 20000);

// Waits as waitUntil does until the window is on the screen (a shown
// widget's: widget->windowHandle()); false for none. QTest's wait for it
// sleeps between its looks, as its other waits do.
bool waitExposed(const QWindow* window, int ms = 5000);

// Runs this thread's event loop for ms (real time, as given), when it is
// the application's; else sleeps.
void serveEventsFor(int ms);

// For a step with several effects, some of which must happen and the others
// not: waits until every effect expected marks has happened (happened()
// answers for each, in the same order), then up to quietMs more for any of
// the others; the caller then compares happened() with expected.
void waitForEffects(const std::vector<bool>& expected, const std::function<std::vector<bool>()>& happened,
                    int quietMs = 300);

}  // namespace kivotest
