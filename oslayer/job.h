#pragma once
// Jobs: a group of started processes that ends together.
//
// A process started inside a job leads its own process group and is killed
// (SIGKILL) when this process dies: the death signal follows the thread that
// forked, so every job start happens on one spawner thread that lives as long
// as the process. Ending the job kills each member's whole group, so what a
// member started itself ends with it. When the last handle of a job is
// closed, its processes end (kill-on-close). Jobs with the same name within
// this process are one job.
#include <memory>
#include <string>
#include <string_view>

#include "oslayer/process.h"

namespace kos {

class Job {
public:
    Job();
    ~Job();  // close()
    Job(Job&&) noexcept;
    Job& operator=(Job&&) noexcept;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // A new job, or, for a name this process already holds, that job.
    static Job create(std::string_view name = {});

    bool valid() const;
    const std::string& name() const;

    // Starts a program inside the job (as spawn does otherwise).
    SpawnResult spawn(std::string_view program, std::string_view commandLine, std::string_view workDir = {},
                      ShowWindow show = ShowWindow::Normal);
    // The same, with the program's standard input at its end from the start
    // (as spawnWithoutInput).
    SpawnResult spawnWithoutInput(std::string_view program, std::string_view commandLine, std::string_view workDir = {},
                                  ShowWindow show = ShowWindow::Normal);

    // Adds an own child started elsewhere: it ends with the job, but, having
    // no death signal, not by itself when this process dies.
    bool assign(const Process& process);

    // Kills every member and the processes in their groups. True when the job
    // exists; the job stays usable.
    bool terminate();

    // Number of members still running.
    size_t activeProcesses() const;

    // Drops this handle; the last handle of a job ends its processes.
    void close();

    struct State;

private:
    SpawnResult launchInside(std::string_view program, std::string_view commandLine, std::string_view workDir,
                             ShowWindow show, bool noInput);
    std::shared_ptr<State> m_state;
};

}  // namespace kos
