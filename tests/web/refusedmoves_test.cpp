// The refused navigations' record of the engine's page, fed as a busy
// machine delivers the engine's reports: each refusal comes to the page at
// once, the end of its load a turn later, after the next navigation has
// begun or been refused.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "webview/engine/refusedmoves.h"

namespace {

using kivoweb::RefusedMoves;

// Each refusal (R: it began its load, r: it came while the page's own load
// went on) gets the end of its own load (E), however many refusals come
// before it: the end says what its refusal began, and an end with no
// refusal waiting (-) is not a refusal's.
TEST(RefusedMovesTest, EachRefusalGetsTheEndOfItsOwnLoadHoweverLateItComes) {
    for (const std::string steps : {"RrEE-", "RRErEE-", "RE-rRrEEE-"}) {
        RefusedMoves moves;
        std::deque<bool> refused;
        for (const char step : steps) {
            if (step == 'R' || step == 'r') {
                moves.refused(step == 'R');
                refused.push_back(step == 'R');
            } else if (step == 'E') {
                ASSERT_FALSE(refused.empty());
                EXPECT_EQ(moves.takeEnd(), std::optional<bool>(refused.front())) << steps;
                refused.pop_front();
            } else {
                EXPECT_EQ(moves.takeEnd(), std::nullopt) << steps;
            }
        }
    }
}

TEST(RefusedMovesTest, AHostLoadLeavesNoRefusalForALaterFailure) {
    RefusedMoves moves;
    moves.refused(true);
    moves.refused(true);
    EXPECT_EQ(moves.takeEnd(), std::optional<bool>(true));
    // The host's load took over; the second refusal's end never came: the
    // host load's own failure is told as one.
    moves.forget();
    EXPECT_EQ(moves.takeEnd(), std::nullopt);
}

TEST(RefusedMovesTest, AFloodOfRefusalsKeepsTheLatest) {
    RefusedMoves moves;
    moves.refused(false);
    for (int i = 0; i < 16; ++i)
        moves.refused(true);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(moves.takeEnd(), std::optional<bool>(true)) << i;
    EXPECT_EQ(moves.takeEnd(), std::nullopt);
}

}  // namespace
