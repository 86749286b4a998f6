#pragma once
// The one way tests wait for something to happen.
#include <functional>

namespace kivotest {

// Polls until pred() holds or ms (real time) pass; returns pred(). With a
// Qt application in the process, a wait on its thread keeps the event loop
// going (queued signals arrive, deferred deletes happen) between polls.
bool waitUntil(const std::function<bool()>& pred, int ms = 20000);

}  // namespace kivotest
