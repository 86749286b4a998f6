// The order in which the game service's locks may be held together: kept
// as it should be, and a break of it ends a test build at once, naming both
// locks, even when no other thread competes for them.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "libcommon/gameobject.h"
#include "libcommon/globalservice.h"
#include "libcommon/lockorder.h"

namespace {

using Hold = std::lock_guard<RankedMutex>;

TEST(LockOrder, TheAllowedOrderAndTakingAHeldLockAgainPass) {
    RankedMutex manager(LockRank::GameManager), check(LockRank::VersionCheck), game(LockRank::Game);
    {
        Hold a(manager);
        Hold b(check);
        Hold c(game);
        Hold again(game);
        Hold managerAgain(manager);  // recursive: held already, not taken anew
    }
    {
        Hold a(manager);
        Hold c(game);  // a rank may be skipped
    }
    // Released in any order; what is released no longer counts.
    std::unique_lock<RankedMutex> first(manager);
    std::unique_lock<RankedMutex> second(game);
    first.unlock();
    second.unlock();
    Hold c(game);
    SUCCEED();
}

TEST(LockOrder, AGameValueTakesItsGameLockInOrder) {
    // A game's texts take its lock: read under the manager's lock, fine.
    RankedMutex manager(LockRank::GameManager);
    CGameObject game;
    game.Name.set(L"Vek");
    Hold hold(manager);
    EXPECT_EQ(game.GetName(), L"Vek");
}

struct Break {
    const char* name;
    LockRank first, second;
};

void PrintTo(const Break& b, std::ostream* os) { *os << b.name; }

// Takes a lock of the first rank, then one of the second, on a thread of
// its own with nothing else holding either.
void TakeInOrder(LockRank firstRank, LockRank secondRank) {
    RankedMutex first(firstRank), second(secondRank);
    std::thread t([&first, &second] {
        Hold a(first);
        Hold c(second);
    });
    t.join();
}

class LockOrderBroken : public ::testing::TestWithParam<Break> {};

TEST_P(LockOrderBroken, EndsTheProcessNamingBothLocks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Break b = GetParam();
    const char* expected = b.first == LockRank::Game && b.second == LockRank::GameManager
                               ? "taking the game manager's lock while holding a game's lock"
                               : "Lock order broken";
    EXPECT_DEATH(TakeInOrder(b.first, b.second), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockOrderBroken,
                         ::testing::Values(Break{"ManagerAfterGame", LockRank::Game, LockRank::GameManager},
                                           Break{"CheckAfterGame", LockRank::Game, LockRank::VersionCheck},
                                           Break{"ManagerAfterCheck", LockRank::VersionCheck, LockRank::GameManager},
                                           Break{"TwoGames", LockRank::Game, LockRank::Game}),
                         [](const ::testing::TestParamInfo<Break>& row) { return std::string(row.param.name); });

}  // namespace
