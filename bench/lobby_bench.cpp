// Start-up and idle cost of the lobby against a minimal Qt Widgets program
// on the same machine: the time from the start to the main window shown,
// then the resident memory and the CPU time over the idle seconds that
// follow. Needs a display (run it under xvfb-run without one).
//
//   lobby_bench [--seconds 30] [--runs 3]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oslayer/clock.h"
#include "oslayer/job.h"
#include "oslayer/process.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
    double startMs = 0;
    double rssMiB = 0;      // the program alone, at the end
    double rssAllMiB = 0;   // with the processes it started
    double cpuSeconds = 0;  // over the idle period, the program alone
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double rssMiB(int pid) {
    std::istringstream in(readText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double cpuSeconds(int pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<int> childrenOf(int pid) {
    std::vector<int> out;
    for (const kos::ProcessInfo& p : kos::listProcesses()) {
        std::string stat = readText("/proc/" + std::to_string(p.pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close != std::string::npos && std::atoi(stat.c_str() + close + 4) == pid)
            out.push_back(p.pid);
    }
    return out;
}

// Runs program once; the program records "Shown <ms>" into events.
bool runOnce(const std::string& program, const std::string& args, const std::string& dir,
             const std::string& events, int idleSeconds, Sample& out) {
    fs::remove(events);
    kos::Job job = kos::Job::create();
    const uint64_t t0 = kos::tickCount();
    kos::SpawnResult r = job.spawn(program, args, dir);
    if (!r.ok()) {
        std::fprintf(stderr, "cannot start %s (error %d)\n", program.c_str(), r.error);
        return false;
    }
    std::string text;
    while (text.find("Shown ") == std::string::npos) {
        if (kos::tickCount() - t0 > 60000 || !r.process.running()) {
            std::fprintf(stderr, "%s showed no window\n", program.c_str());
            return false;
        }
        usleep(5000);
        text = readText(events);
    }
    const uint64_t shown = std::strtoull(text.c_str() + text.find("Shown ") + 6, nullptr, 10);
    out.startMs = static_cast<double>(shown - t0);
    const double cpu0 = cpuSeconds(r.process.pid());
    sleep(static_cast<unsigned>(idleSeconds));
    out.cpuSeconds = cpuSeconds(r.process.pid()) - cpu0;
    out.rssMiB = rssMiB(r.process.pid());
    out.rssAllMiB = out.rssMiB;
    for (int child : childrenOf(r.process.pid()))
        out.rssAllMiB += rssMiB(child);
    job.terminate();
    r.process.wait(10000);
    return true;
}

Sample median(std::vector<Sample> runs) {
    auto mid = [&](auto field) {
        std::vector<double> v;
        for (const Sample& s : runs)
            v.push_back(s.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Sample m;
    m.startMs = mid(&Sample::startMs);
    m.rssMiB = mid(&Sample::rssMiB);
    m.rssAllMiB = mid(&Sample::rssAllMiB);
    m.cpuSeconds = mid(&Sample::cpuSeconds);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30, runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (a == "--runs")
            runs = std::atoi(argv[i + 1]);
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: run it under xvfb-run\n");
        return 2;
    }

    // A private program folder, settings and window bus for the lobby.
    char pattern[] = "/tmp/kivo-lobby-bench-XXXXXX";
    const std::string work = mkdtemp(pattern);
    const std::string prog = work + "/Kivo.net/Lobby/";
    fs::create_directories(prog);
    fs::copy(KIVO_BENCH_DIST_DIR, prog, fs::copy_options::recursive);
    {
        std::ofstream(prog + "settings.cfg") << "[General]\r\nNeedLoginOnStartup=0\r\nSkin=blue\r\n";
        std::ofstream(prog + "linknode.cfg") << "[WebUrl]\r\nDataUpUrl=http://127.0.0.1:9/api/index\r\n";
        fs::create_directories(prog + "Config");
        std::ofstream(prog + "Config/GameInfo.db")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n  <Game>\n    <ID>82</ID>\n"
               "    <Name>Vek</Name>\n    <InstallDir>VekHero</InstallDir>\n  </Game>\n</Root>\n";
    }
    setenv("XDG_DATA_HOME", (work + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (work + "/runtime").c_str(), 1);
    setenv("KIVO_BUS_DIR", (work + "/bus").c_str(), 1);
    fs::create_directories(work + "/runtime");
    fs::permissions(work + "/runtime", fs::perms::owner_all);
    const std::string events = work + "/events.txt";
    setenv("KIVO_TEST_EVENTS", events.c_str(), 1);

    std::vector<Sample> lobby, empty;
    for (int i = 0; i < runs; ++i) {
        Sample s;
        if (!runOnce(prog + "kivolobby", "--start-by-launcher", prog, events, seconds, s))
            return 1;
        lobby.push_back(s);
        if (!runOnce(KIVO_BENCH_EMPTY_WINDOW, "", work, events, seconds, s))
            return 1;
        empty.push_back(s);
    }
    fs::remove_all(work);

    const Sample l = median(lobby), e = median(empty);
    std::printf("median of %d runs, %d idle seconds each\n", runs, seconds);
    std::printf("%-28s %12s %12s %8s\n", "", "lobby", "empty window", "ratio");
    std::printf("%-28s %12.0f %12.0f %8.2f\n", "start to window shown, ms", l.startMs, e.startMs,
                l.startMs / e.startMs);
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "resident memory, MiB", l.rssMiB, e.rssMiB, l.rssMiB / e.rssMiB);
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "  with started programs", l.rssAllMiB, e.rssAllMiB,
                l.rssAllMiB / e.rssAllMiB);
    std::printf("%-28s %12.3f %12.3f %8s\n", "CPU over the idle time, s", l.cpuSeconds, e.cpuSeconds,
                e.cpuSeconds > 0 ? std::to_string(l.cpuSeconds / e.cpuSeconds).substr(0, 6).c_str() : "-");
    return 0;
}
