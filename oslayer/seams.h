#pragma once
// What tests may change in the running system: the speed of every wait
// (clock.h), the program folder (paths.h), and the points at which a
// program dies as if killed. Builds configured for tests
// (KIVO_TEST_HOOKS) read them from the environment; what ships has fixed
// values and reads nothing. Each final program or library links one of the
// two kinds (oslayer/CMakeLists.txt).
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kos::seams {

// Factor of every sleep and timed wait: 1 in what ships; KIVO_TIME_SCALE,
// or setTimeScale (clock.h), under test.
double timeScale();

// The folder to use in place of the running program's; empty for the
// program's own (always, in what ships). KIVO_PROGRAM_DIR under test.
std::string programDirOverride();

// Process-wide state that a test case must not inherit from the one before
// (a log bound to its folder) registers how to start afresh; test programs
// run the resets at the start of every case, the latest registered first
// (what was made later may use what was made before). What ships
// registers nothing.
void onNextTestCase(std::function<void()> reset);
void startTestCase();

// What becomes of a Singleton's object when a test case starts: destroyed,
// or, for an object that others may still refer to after the case (a
// network manager with replies in flight), forgotten: left alive and never
// used again. A forgotten object is never destroyed, not even at exit.
enum class Renewal { Destroy, Forget };

// The one object of a kind in the process, made by the first get (from any
// thread) and kept to the end of the process; under test, a case gets one
// of its own: the object of the case before is destroyed (or forgotten) as
// the case starts, and the next get makes a new one.
template <typename T, Renewal renewal = Renewal::Destroy>
class Singleton {
public:
    Singleton() = default;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;
    ~Singleton() {
        if constexpr (renewal == Renewal::Forget)
            (void)m_object.release();
    }

    template <typename Make>
    T& get(Make make) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_object) {
            m_object.reset(make());
            if (!m_registered) {
                m_registered = true;
                onNextTestCase([this] { drop(); });
            }
        }
        return *m_object;
    }

private:
    // Destroys the object outside the lock, or forgets it.
    void drop() {
        std::unique_ptr<T> old;
        std::lock_guard<std::mutex> hold(m_lock);
        old.swap(m_object);
        if constexpr (renewal == Renewal::Forget)
            (void)old.release();
    }

    std::mutex m_lock;
    std::unique_ptr<T> m_object;
    bool m_registered = false;
};

// A step of work whose interruption tests check: under test, the process
// kills itself (SIGKILL, as a power loss or a kill -9 would end it) when
// KIVO_KILL_AT names the step; nothing in what ships.
void killPoint(const char* step);

// Whether locks with a rank check the order they are taken in (and end the
// process when it is broken): under test; never in what ships.
bool checksLockOrder();

}  // namespace kos::seams
