/*
 * Holds the registered screens object in an atomic pointer, readable from any thread.
 */
#include "accountscreens.h"

#include <atomic>

namespace {
std::atomic<IAccountScreens*> g_screens{nullptr};
}

void SetAccountScreens(IAccountScreens* screens) { g_screens.store(screens); }

IAccountScreens* AccountScreens() { return g_screens.load(); }
