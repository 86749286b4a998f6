// Start-up and idle cost of the lobby against two yardsticks on the same
// machine: a minimal Qt WebEngine window of the lobby's size showing one
// local page (the least a program whose main window holds a web page can
// cost) and a minimal Qt Widgets window. For each: the time from the start
// to the main window shown, then, after the start-up has settled, the CPU
// time over the idle seconds and the resident memory, both over the whole
// process tree (the program and every process it started: the relay, the
// web engine's processes). The lobby shows local pages too. Needs a display
// (run it under xvfb-run without one).
//
//   lobby_bench [--seconds 30] [--settle 5] [--runs 3] [--detail]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
    double rssMiB = 0;      // the whole tree, at the end of the idle time
    double pssMiB = 0;      // the same, shared pages counted once
    double cpuSeconds = 0;  // the whole tree, over the idle time
    int processes = 0;
    std::string detail;  // per process, for --detail
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A "Name:   value kB" line of a /proc file, in MiB.
double kibLine(const std::string& file, const char* name) {
    std::istringstream in(readText(file));
    const size_t length = std::strlen(name);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, length, name) == 0)
            return std::atof(line.c_str() + length) / 1024.0;
    return 0;
}

struct Stat {
    int ppid = 0;
    double cpu = 0;  // user + system seconds, all threads
    std::string name;
};

bool readStat(int pid, Stat& out) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    out.name = stat.substr(open + 1, close - open - 1);
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 4)
            out.ppid = std::atoi(field.c_str());
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    out.cpu = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return true;
}

// The process and all its descendants.
std::map<int, Stat> treeOf(int root) {
    std::map<int, Stat> all;
    for (const kos::ProcessInfo& p : kos::listProcesses()) {
        Stat s;
        if (readStat(p.pid, s))
            all[p.pid] = s;
    }
    std::map<int, Stat> tree;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        auto it = all.find(pid);
        if (it == all.end() || tree.count(pid))
            continue;
        tree[pid] = it->second;
        for (const auto& [child, s] : all)
            if (s.ppid == pid)
                todo.push_back(child);
    }
    return tree;
}

// Runs program once; the program records "Shown <ms>" into events.
bool runOnce(const std::string& program, const std::string& args, const std::string& dir, const std::string& events,
             int settleSeconds, int idleSeconds, Sample& out) {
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
    sleep(static_cast<unsigned>(settleSeconds));

    const std::map<int, Stat> before = treeOf(r.process.pid());
    sleep(static_cast<unsigned>(idleSeconds));
    const std::map<int, Stat> after = treeOf(r.process.pid());
    out.cpuSeconds = out.rssMiB = out.pssMiB = 0;
    out.processes = static_cast<int>(after.size());
    out.detail.clear();
    for (const auto& [pid, s] : after) {
        auto was = before.find(pid);
        const double cpu = s.cpu - (was == before.end() ? 0 : was->second.cpu);
        const std::string proc = "/proc/" + std::to_string(pid);
        const double rss = kibLine(proc + "/status", "VmRSS:");
        const double pss = kibLine(proc + "/smaps_rollup", "Pss:");
        out.cpuSeconds += cpu;
        out.rssMiB += rss;
        out.pssMiB += pss;
        char line[160];
        std::snprintf(line, sizeof line, "    %-20s cpu %6.3f s  rss %7.1f MiB  pss %7.1f MiB\n", s.name.c_str(), cpu,
                      rss, pss);
        out.detail += line;
    }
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
    m.pssMiB = mid(&Sample::pssMiB);
    m.cpuSeconds = mid(&Sample::cpuSeconds);
    m.processes = runs.back().processes;
    m.detail = runs.back().detail;
    return m;
}

std::string ratio(double a, double b) {
    if (b <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30, settle = 5, runs = 3;
    bool detail = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const bool valued = i + 1 < argc;
        if (a == "--seconds" && valued)
            seconds = std::atoi(argv[++i]);
        else if (a == "--settle" && valued)
            settle = std::atoi(argv[++i]);
        else if (a == "--runs" && valued)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--detail")
            detail = true;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: run it under xvfb-run\n");
        return 2;
    }

    // A private program folder, settings and window bus for the lobby; its
    // pages and the yardstick's are one local page.
    char pattern[] = "/tmp/kivo-lobby-bench-XXXXXX";
    const std::string work = mkdtemp(pattern);
    const std::string prog = work + "/Kivo.net/Lobby/";
    const std::string page = work + "/page.html";
    fs::create_directories(prog);
    fs::copy(KIVO_BENCH_DIST_DIR, prog, fs::copy_options::recursive);
    {
        std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kivo</title></head>"
                               "<body><h1>Kivo</h1><p>A local page.</p></body></html>\n";
        std::ofstream(prog + "settings.cfg") << "[General]\r\nNeedLoginOnStartup=0\r\nSkin=blue\r\nEmbedBrowser=1\r\n";
        // Nothing answers on port 9: requests fail at once.
        std::ofstream(prog + "linknode.cfg") << "[WebUrl]\r\nDataUpUrl=http://127.0.0.1:9/api/index\r\n"
                                                "ReportUrl=http://127.0.0.1:9/api/index\r\n"
                                                "OfficialForum=file://"
                                             << page << "\r\n";
        fs::create_directories(prog + "Config");
        std::ofstream(prog + "Config/GameInfo.db")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n  <Game>\n    <ID>82</ID>\n"
               "    <Name>Vek</Name>\n    <InstallDir>VekHero</InstallDir>\n    <MainWebUrl>file://"
            << page << "</MainWebUrl>\n  </Game>\n</Root>\n";
    }
    {
        // The day's pushed page has been seen: the lobby as it idles most of
        // the day, without the push window.
        char day[16];
        const time_t now = time(nullptr);
        strftime(day, sizeof day, "%Y-%m-%d", localtime(&now));
        fs::create_directories(work + "/data/Kivo.net");
        std::ofstream(work + "/data/Kivo.net/Vavovuz.od") << "[NewsPush]\r\nLastPush=" << day << "\r\n";
    }
    setenv("XDG_DATA_HOME", (work + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (work + "/runtime").c_str(), 1);
    setenv("KIVO_BUS_DIR", (work + "/bus").c_str(), 1);
    // As the lobby's own runs under Xvfb: software rendering.
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    fs::create_directories(work + "/runtime");
    fs::permissions(work + "/runtime", fs::perms::owner_all);
    const std::string events = work + "/events.txt";
    setenv("KIVO_TEST_EVENTS", events.c_str(), 1);

    std::vector<Sample> lobby, web, empty;
    for (int i = 0; i < runs; ++i) {
        Sample s;
        if (!runOnce(prog + "kivolobby", "--start-by-launcher", prog, events, settle, seconds, s))
            return 1;
        lobby.push_back(s);
        if (!runOnce(KIVO_BENCH_WEB_WINDOW, page, work, events, settle, seconds, s))
            return 1;
        web.push_back(s);
        if (!runOnce(KIVO_BENCH_EMPTY_WINDOW, "", work, events, settle, seconds, s))
            return 1;
        empty.push_back(s);
    }
    fs::remove_all(work);

    const Sample l = median(lobby), w = median(web), e = median(empty);
    std::printf("median of %d runs; idle: %d s after %d s of settling; whole process trees\n", runs, seconds, settle);
    std::printf("%-30s %10s %10s %10s   %-16s %s\n", "", "lobby", "web window", "empty", "lobby/web", "target");
    std::printf("%-30s %10.0f %10.0f %10.0f   %-16s %s\n", "start to window shown, ms", l.startMs, w.startMs, e.startMs,
                ratio(l.startMs, w.startMs).c_str(), "<= 1.30");
    std::printf("%-30s %10.1f %10.1f %10.1f   %-16s %s\n", "resident memory, MiB", l.rssMiB, w.rssMiB, e.rssMiB,
                ratio(l.rssMiB, w.rssMiB).c_str(), "<= 1.25");
    std::printf("%-30s %10.1f %10.1f %10.1f   %-16s\n", "  proportional (PSS), MiB", l.pssMiB, w.pssMiB, e.pssMiB,
                ratio(l.pssMiB, w.pssMiB).c_str());
    std::printf("%-30s %10.3f %10.3f %10.3f   %-16s %s\n", "CPU over the idle time, s", l.cpuSeconds, w.cpuSeconds,
                e.cpuSeconds, ratio(l.cpuSeconds, w.cpuSeconds).c_str(), "lobby <= 0.050");
    std::printf("%-30s %10d %10d %10d\n", "processes", l.processes, w.processes, e.processes);
    if (detail)
        std::printf("\nlobby, last run:\n%s\nweb window, last run:\n%s", l.detail.c_str(), w.detail.c_str());
    return 0;
}
