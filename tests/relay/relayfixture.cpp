/*
 * Starts the relay as a child process, talks to its window over the message bus and collects its
 * exit code. RelayProcess owns the child from spawn to reaping, and its destructor kills one that
 * is still running, so a failed assertion leaves no relay behind. The send helpers of RelayTest
 * first wait for the relay's window, which lets a test send right after the spawn. The time scale
 * is split on purpose: the child gets its own through the environment, while the test process
 * stays at 1.0.
 */
#include "relayfixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "oslayer/clock.h"
#include "waituntil.h"

extern char** environ;

namespace relaytest {

// An unset and an empty variable both fall back to build/dist, which is relative to the directory
// the tests are run from.
std::string relayProgram() {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    return std::string(dist && *dist ? dist : "build/dist") + "/KivoNetRender";
}

// Both pointer arrays are filled only after their string vectors are complete: a growing vector
// moves its strings, and pointers taken earlier would dangle. Each array ends with a null pointer,
// as posix_spawn requires.
RelayProcess::RelayProcess(std::vector<std::string> args, double timeScale) {
    std::string program = relayProgram();
    std::vector<std::string> argStore;
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    // An inherited scale is left out so that the child sees a single entry, the one added below;
    // 16 is the length of the compared prefix.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KIVO_TIME_SCALE=", 16) != 0)
            envStore.push_back(*e);
    envStore.push_back("KIVO_TIME_SCALE=" + std::to_string(timeScale));
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawn returns an error number and may leave the pid undefined on failure, so it is set
    // back to -1, the value started() and waitExit() rely on.
    if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        m_pid = -1;
}

RelayProcess::~RelayProcess() {
    if (m_pid > 0 && !m_exit)
        killHard();
}

// A child can be reaped only once, so the result is kept in m_exit and later calls return it
// without asking the system. The status is polled before the deadline is checked, so even a
// timeout of 0 looks once.
std::optional<int> RelayProcess::waitExit(int timeoutMs) {
    if (m_exit || m_pid <= 0)
        return m_exit;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kivotest::stretchedMs(timeoutMs));
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The system keeps only the low 8 bits of an exit code: -1 arrives as 255 and the
            // signed cast makes it -1 again. An end by SIGKILL, signal 9, gives 137.
            if (WIFEXITED(status))
                m_exit = static_cast<int>(static_cast<signed char>(WEXITSTATUS(status)));
            else
                m_exit = 128 + WTERMSIG(status);
            return m_exit;
        }
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void RelayProcess::killHard() {
    if (m_pid <= 0 || m_exit)
        return;
    ::kill(m_pid, SIGKILL);
    // Waiting after the kill reaps the child, so no zombie stays and the process is really gone
    // when the caller goes on.
    waitExit(20000);
}

void RelayTest::SetUp() {
    // Only the relay runs sped up; the test's own waits keep their length.
    kos::setTimeScale(1.0);
}

kos::WindowRef RelayTest::waitForRelayWindow() {
    kos::WindowRef w;
    // The last lookup is kept in w, so running out of time needs no branch of its own: w is then
    // still empty.
    kivotest::waitUntil([&] {
        w = kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE);
        return static_cast<bool>(w);
    });
    return w;
}

kos::SendResult RelayTest::sendRecord(uint64_t code, const std::string& bytes, uint64_t wParam) {
    kos::WindowRef relay = waitForRelayWindow();
    return kos::sendMessage(relay, kos::copyDataMessage(code, bytes, wParam), 60000);
}

kos::SendResult RelayTest::sendToRelay(uint32_t message, uint64_t wParam) {
    kos::BusMessage m;
    m.message = message;
    m.wParam = wParam;
    return kos::sendMessage(waitForRelayWindow(), m, 60000);
}

// Only the class is compared, while waitForRelayWindow also asks for the title.
size_t RelayTest::relayWindowCount() {
    size_t n = 0;
    for (const auto& w : kos::listWindows())
        if (w.className == RELAY_WINDOW_CLASS)
            ++n;
    return n;
}

std::unique_ptr<kivotest::ServedWindow> makeLobby(kivotest::ServedWindow::Handler handler) {
    return std::make_unique<kivotest::ServedWindow>(L"Qt5QWindowIcon", LOBBY_WINDOW_TITLE, std::move(handler));
}

// The record must already reach to offset + 4, as nothing is resized here. The value is shifted as
// unsigned, lowest byte first: 258 is written as 02 01 00 00 and -2 as FE FF FF FF.
void putInt(std::string& record, size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i)
        record[offset + static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

// Writes the bytes without a terminating zero and without growing the record, so the caller must
// have sized it for the whole text.
void putText(std::string& record, size_t offset, const std::string& text) {
    std::memcpy(&record[offset], text.data(), text.size());
}

}  // namespace relaytest
