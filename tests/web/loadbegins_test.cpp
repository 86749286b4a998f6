// Which navigation of the top page began the engine's load, fed in the
// orders the engine delivers its load state and its navigations: the state
// first, or, on a busy machine, the navigation first.
#include <gtest/gtest.h>

#include <string>

#include "webview/engine/loadbegins.h"

namespace {

using kivoweb::LoadBegins;

// L and l: the engine's load state turns on and off; N: a navigation
// comes, R: a redirect; the expected answers, in order, for each N and R
// ("1": it began a load, "0": it came while a load went on).
TEST(LoadBeginsTest, ANavigationOfAPageAtRestBeganItsLoadWhateverCameFirst) {
    const struct {
        const char* steps;
        const char* began;
    } cases[] = {
        {"LN", "1"},          // the state first, as most often
        {"NL", "1"},          // the navigation first: a busy machine
        {"LNlNL", "11"},      // a move of the page once loaded, either order
        {"LNlNLlLN", "111"},  //
        {"LNN", "10"},        // a move while the page's own load goes on
        {"LNRR", "100"},      // the server's redirects of that load
        {"LNlLR", "11"},      // a move the engine names a redirect
        {"LNlNLRl", "110"},   // a refused move, its redirect to the guard
        {"LNlNRLl", "110"},   // the same, the state last of all
        {"NLN", "10"},        // a move while a load begun so goes on
    };
    for (const auto& c : cases) {
        LoadBegins begins;
        std::string began;
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'L': begins.loadingChanged(true); break;
            case 'l': begins.loadingChanged(false); break;
            case 'N': began += begins.navigationCame() ? '1' : '0'; break;
            case 'R': began += begins.redirectCame() ? '1' : '0'; break;
            }
        }
        EXPECT_EQ(began, c.began) << c.steps;
    }
}

}  // namespace
