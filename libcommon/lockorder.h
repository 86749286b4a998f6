#pragma once
// The one order in which the game service's locks may be held together: a
// lock is taken only while every lock already held by the thread has a lower
// rank (taking a lock the thread holds again is fine; the locks are
// recursive). So the game manager's lock comes before a game's version-check
// lock, which comes before the game's own lock, and no thread ever holds the
// locks of two games.
//
// Builds for tests check the order on every lock and end the process with a
// message naming both locks when it is broken; what ships does not check.
#include <mutex>

enum class LockRank {
    GameManager = 1,   // the game manager's map
    VersionCheck = 2,  // one version check or list download of a game at a time
    Game = 3,          // a game's listener list and texts; never held while a listener runs
};

// A recursive lock with its rank; usable with std::lock_guard and
// std::unique_lock. Locking neither allocates nor logs.
class RankedMutex {
public:
    explicit RankedMutex(LockRank rank) : m_rank(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock();
    void unlock();
    LockRank rank() const { return m_rank; }

private:
    std::recursive_mutex m_mutex;
    const LockRank m_rank;
};
