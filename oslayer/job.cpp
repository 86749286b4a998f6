/*
 * Starts processes through one permanent thread, records each in a state shared by all handles of
 * a job, and kills them when the last handle goes. Job methods hand their work to State, which
 * guards its member list with its own mutex. Named states are found through a registry under a
 * second mutex. Where both are needed the registry mutex is taken first, as in close, so code
 * holding a State's mutex must not enter the registry.
 */
#include "oslayer/job.h"
#include "oslayer/thread.h"

#include <poll.h>
#include <signal.h>
#include "oslayer/pidfd_sys.h"
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kos {

namespace {

// The one thread that forks job members. It never ends, so their death
// signal fires only when the whole process goes.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* s = new Spawner;  // lives as long as the process
        return *s;
    }

    // Queues the task and blocks until the spawner thread has run it, so a task may refer to the
    // caller's locals. An exception from the task is rethrown here by get. Calling this from
    // inside a task would wait forever, as the only thread that could serve it is busy.
    SpawnResult run(std::function<SpawnResult()> task) {
        std::packaged_task<SpawnResult()> job(std::move(task));
        auto result = job.get_future();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_cv.notify_one();
        return result.get();
    }

private:
    Spawner() {
        std::thread([this] {
            useAltSignalStack();
            setCurrentThreadName("kos-spawner");
            loop();
        }).detach();
    }

    void loop() {
        for (;;) {
            std::packaged_task<SpawnResult()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait(lock, [this] { return !m_queue.empty(); });
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs with the mutex free, so other callers can queue their starts meanwhile.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::packaged_task<SpawnResult()>> m_queue;
};

struct Member {
    int pid = 0;
    int fd = -1;            // our own pidfd: signals can never reach a reused number
    bool ownGroup = false;  // leads its own process group
};

// A pidfd turns readable once its process has exited, even before it is reaped. The zero timeout
// makes this a plain query, and a failed poll counts as still running.
bool memberEnded(const Member& m) {
    pollfd p{m.fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Signal 0 delivers nothing and only tests. EPERM means the group exists but may not be signalled.
bool groupExists(int pgid) { return ::kill(-pgid, 0) == 0 || errno == EPERM; }

}  // namespace

struct Job::State {
    std::string name;
    mutable std::mutex mutex;
    std::vector<Member> members;

    // Kills before closing, since killAll signals members through these descriptors.
    ~State() {
        killAll();
        for (auto& m : members)
            ::close(m.fd);
    }

    void killAll() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& m : members) {
            if (!memberEnded(m))
                detail::pidfdKill(m.fd, SIGKILL);
            // Sent even when the leader has ended, because processes it started may still be in
            // the group.
            if (m.ownGroup)
                ::kill(-m.pid, SIGKILL);
        }
    }

    // Forgets members that have ended and whose group is empty.
    void prune() {
        // The caller holds the mutex. If leader 500 exits but its child 501 remains in group 500,
        // the entry stays, so that killAll can still reach the child.
        for (auto it = members.begin(); it != members.end();) {
            if (memberEnded(*it) && (!it->ownGroup || !groupExists(it->pid))) {
                ::close(it->fd);
                it = members.erase(it);
            } else {
                ++it;
            }
        }
    }

    void add(int pid, bool ownGroup) {
        int fd = detail::pidfdOpen(pid);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        // Pruning at each addition keeps a long-lived job from collecting ended members and their
        // open descriptors.
        prune();
        members.push_back({pid, fd, ownGroup});
    }
};

namespace {

std::mutex g_registryMutex;
std::map<std::string, std::weak_ptr<Job::State>>& registry() {
    // The map is never destroyed, so a Job closed during static destruction can still look up its
    // name.
    static auto* r = new std::map<std::string, std::weak_ptr<Job::State>>;
    return *r;
}

}  // namespace

Job::Job() = default;
Job::~Job() { close(); }
Job::Job(Job&& o) noexcept : m_state(std::move(o.m_state)) {}
Job& Job::operator=(Job&& o) noexcept {
    if (this != &o) {
        close();
        m_state = std::move(o.m_state);
    }
    return *this;
}

Job Job::create(std::string_view name) {
    Job job;
    if (!name.empty()) {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto& slot = registry()[std::string(name)];
        // A name seen for the first time gets an empty slot, and an expired one cannot be locked;
        // both give null here and lead to a fresh State. The mutex is held throughout, so two
        // threads creating the same name share one State.
        job.m_state = slot.lock();
        if (!job.m_state) {
            job.m_state = std::make_shared<State>();
            job.m_state->name = std::string(name);
            slot = job.m_state;
        }
        return job;
    }
    job.m_state = std::make_shared<State>();
    return job;
}

bool Job::valid() const { return m_state != nullptr; }

const std::string& Job::name() const {
    // The result is a reference, so a handle without a state needs a string that outlives the
    // call.
    static const std::string none;
    return m_state ? m_state->name : none;
}

SpawnResult Job::spawn(std::string_view program, std::string_view commandLine, std::string_view workDir,
                       ShowWindow show) {
    return launchInside(program, commandLine, workDir, show, false);
}

SpawnResult Job::spawnWithoutInput(std::string_view program, std::string_view commandLine, std::string_view workDir,
                                   ShowWindow show) {
    return launchInside(program, commandLine, workDir, show, true);
}

SpawnResult Job::launchInside(std::string_view program, std::string_view commandLine, std::string_view workDir,
                              ShowWindow show, bool noInput) {
    if (!m_state) {
        SpawnResult none;
        none.error = EINVAL;
        return none;
    }
    std::string prog(program), cmd(commandLine), dir(workDir);
    SpawnResult r = Spawner::instance().run([&] {
        detail::LaunchOptions o;
        o.ownProcessGroup = true;
        o.dieWithParent = true;
        o.noInput = noInput;
        return detail::launch(prog, cmd, dir, show, o);
    });
    // The true matches ownProcessGroup above: it tells killAll that the pid is also a group id.
    if (r.ok())
        m_state->add(r.process.pid(), true);
    return r;
}

bool Job::assign(const Process& process) {
    if (!m_state || !process.valid())
        return false;
    int pid = process.pid();
    // The group is signalled only if the process leads it and it is not our own; otherwise the
    // kill would hit processes outside the job. A child 700 in our group 650 gives false and is
    // killed alone. A failed getpgid gives -1, hence false too.
    bool ownGroup = ::getpgid(pid) == pid && ::getpgid(pid) != ::getpgrp();
    m_state->add(pid, ownGroup);
    return true;
}

bool Job::terminate() {
    if (!m_state)
        return false;
    m_state->killAll();
    return true;
}

size_t Job::activeProcesses() const {
    if (!m_state)
        return 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Counts the recorded members only: one that has ended is left out even while its group still
    // has processes.
    size_t n = 0;
    for (const auto& m : m_state->members)
        if (!memberEnded(m))
            ++n;
    return n;
}

void Job::close() {
    if (!m_state)
        return;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // The registry holds weak references only; the last handle going ends the
    // job (State's destructor), and its name is free again.
    std::string name = m_state->name;
    // May destroy the State, which is why its name was copied first. The registry mutex stays held
    // through the kill and the erase, so a create of the same name waits and then starts a new
    // job.
    m_state.reset();
    if (!name.empty()) {
        auto it = registry().find(name);
        if (it != registry().end() && it->second.expired())
            registry().erase(it);
    }
}

}  // namespace kos
