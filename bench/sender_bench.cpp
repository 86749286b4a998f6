// The analytics sender thread: its CPU time while idle, and how many events
// per second it carries from DataUp to a sink on loopback.
//
//   sender_bench [--idle-seconds N] [--events N]
//
// The sink runs in a child process so that its work is not counted. The
// bench works in a temporary folder of its own (settings, log, cache).
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "services/global.h"
#include "services/httphelper.h"

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of this whole process, all of its threads together. The sink is a child,
// which RUSAGE_SELF leaves out. Seconds and microseconds are summed apart: 1.9 s of user time and
// 0.2 s of system time give 1 + 1.1 = 2.1.
double processCpuSeconds() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Counts the calling thread alone, so both readings of a difference must be taken on the thread
// being measured, as the lambda in pollingReference does.
double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Answers every request on the socket with a short 200, one connection at
// a time, until it is killed.
void serveSink(int listenFd) {
    // The length 2 is that of the body "ok". The close header tells the client not to reuse the
    // connection, since the loop below closes it after one answer.
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    for (;;) {
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::string head;
        char buf[4096];
        // Searches all that has arrived so far, so a blank line split over two reads is still
        // found. If the peer closes or fails, the loop just ends.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, static_cast<size_t>(n));
        }
        // The -1 leaves out the string's closing zero. MSG_NOSIGNAL turns a client that has gone
        // into an error return; SIGPIPE would end the sink.
        if (::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0)
            std::fprintf(stderr, "sink: send failed\n");
        ::close(fd);
    }
}

// Binds and listens before the fork, so the parent knows the port at once and early connections
// wait in the backlog until the child accepts them. Returns the child's pid, or -1.
pid_t startSink(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, which lets the system pick a free one; getsockname below reads back
    // which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0)
        return -1;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    pid_t pid = ::fork();
    if (pid == 0) {
        serveSink(fd);
        ::_exit(0);
    }
    ::close(fd);
    // The parent has closed its own copy of the listening socket. A failed fork gives -1 here too,
    // which main treats as no sink.
    return pid;
}

// The polling loop the sender replaces: 1 ms sleeps and a look at the
// queue under its lock. Returns its own CPU seconds.
double pollingReference(int seconds) {
    // The thread uses these locals by reference; the join before the return keeps them alive and
    // makes cpu readable. Nothing changes empty, so the loop runs its full time.
    std::mutex lock;
    bool empty = true;
    double cpu = 0;
    std::thread t([&] {
        const double start = threadCpuSeconds();
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (!empty)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        cpu = threadCpuSeconds() - start;
    });
    t.join();
    return cpu;
}

std::string g_folder;

bool prepareFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-sender-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so dir holds the real name afterwards.
    if (!::mkdtemp(dir.data()))
        return false;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        ::setenv(name, dir.c_str(), 1);
    ::setenv("KIVO_PROGRAM_DIR", dir.c_str(), 1);
    g_folder = dir;
    return ::chdir(dir.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int idleSeconds = 10;
    int events = 5000;
    // Options come in pairs: an unknown pair is skipped and a lone last word ignored. Text that is
    // no number becomes 0 and is raised to 1, so the divisions by idleSeconds and events below
    // never meet a zero.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--events") == 0)
            events = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!prepareFolder()) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }
    int port = 0;
    // Forked before the first CHttpHelper exists, so the child cannot inherit a lock held by a
    // sender thread.
    const pid_t sink = startSink(port);
    if (sink < 0) {
        std::fprintf(stderr, "cannot start the sink\n");
        return 1;
    }

    // ---- idle
    double idleCpu = 0;
    {
        CHttpHelper helper;
        helper.StartSendLogThread();
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        // Read before WaitSendLog, so the cost of that call stays out of the idle figure.
        idleCpu = processCpuSeconds() - before;
        helper.WaitSendLog();
    }
    const double pollCpu = pollingReference(idleSeconds);
    std::printf(
        "idle %d s: sender %.4f s CPU = %.3f%% of one core (target < 1%%); "
        "a 1 ms polling loop: %.4f s = %.3f%%\n",
        idleSeconds, idleCpu, 100.0 * idleCpu / idleSeconds, pollCpu, 100.0 * pollCpu / idleSeconds);

    // ---- throughput
    CGlobal::instance()->m_settings.m_webUrl.DataUpUrl =
        L"http://127.0.0.1:" + std::to_wstring(port) + L"/api/index?serviceCode=30003";
    {
        CHttpHelper builder;  // no thread: building and queueing only
        const auto t0 = Clock::now();
        for (int i = 0; i < events; ++i)
            builder.DataUp(ePointGameDownloadStart, 82, QStringLiteral("bench event"));
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("DataUp without sending: %d events in %.3f s = %.0f events/s\n", events, s, events / s);
    }
    {
        CHttpHelper helper;
        helper.StartSendLogThread();
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        for (int i = 0; i < events; ++i)
            helper.DataUp(ePointGameDownloadStart, 82, QStringLiteral("bench event"));
        // The clock stops after the wait, so the time covers queueing and sending. CPU time
        // includes this thread's DataUp calls: 0.5 s for 5000 events prints as 100 us each.
        const bool drained = helper.WaitSendLog(3600 * 1000);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = processCpuSeconds() - cpu0;
        std::printf(
            "through the queue to a loopback sink: %d events in %.3f s = %.0f events/s, "
            "%.1f us CPU per event%s\n",
            events, s, events / s, 1e6 * cpu / events, drained ? "" : " (NOT drained)");
    }
    ::kill(sink, SIGKILL);
    ::waitpid(sink, nullptr, 0);
    std::error_code ec;
    // With the error code given, a failed removal neither throws nor changes the exit status.
    std::filesystem::remove_all(g_folder, ec);
    return 0;
}
