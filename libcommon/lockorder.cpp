#include "lockorder.h"

#include <cstdio>
#include <cstdlib>

#include "oslayer/seams.h"

namespace {

const char* RankName(LockRank rank) {
    switch (rank) {
    case LockRank::GameManager: return "the game manager's lock";
    case LockRank::VersionCheck: return "a game's version-check lock";
    case LockRank::Game: return "a game's lock";
    }
    return "a lock";
}

// The ranked locks the thread holds, each once however often it was taken.
// Few are ever held together; a fixed table keeps locking free of
// allocation.
struct Held {
    const RankedMutex* mutex;
    LockRank rank;
    int depth;
};
constexpr int kMaxHeld = 8;
thread_local Held t_held[kMaxHeld];
thread_local int t_heldCount = 0;

bool Checking() {
    static const bool checking = kos::seams::checksLockOrder();
    return checking;
}

[[noreturn]] void Broken(const char* what, LockRank held, LockRank taking) {
    std::fprintf(stderr, "Lock order broken: %s %s while holding %s.\n", what, RankName(taking), RankName(held));
    std::fflush(stderr);
    std::abort();
}

void NoteTaken(const RankedMutex* mutex, LockRank rank) {
    for (int i = 0; i < t_heldCount; ++i) {
        if (t_held[i].mutex == mutex) {
            ++t_held[i].depth;
            return;
        }
    }
    for (int i = 0; i < t_heldCount; ++i)
        if (t_held[i].rank >= rank)
            Broken("taking", t_held[i].rank, rank);
    if (t_heldCount == kMaxHeld)
        Broken("too many locks held for", t_held[kMaxHeld - 1].rank, rank);
    t_held[t_heldCount++] = Held{mutex, rank, 1};
}

void NoteReleased(const RankedMutex* mutex) {
    for (int i = 0; i < t_heldCount; ++i) {
        if (t_held[i].mutex != mutex)
            continue;
        if (--t_held[i].depth == 0)
            t_held[i] = t_held[--t_heldCount];
        return;
    }
}

}  // namespace

void RankedMutex::lock() {
    // Checked before waiting: a wrong order is reported even when it would
    // not deadlock this time.
    if (Checking())
        NoteTaken(this, m_rank);
    m_mutex.lock();
}

void RankedMutex::unlock() {
    m_mutex.unlock();
    if (Checking())
        NoteReleased(this);
}
