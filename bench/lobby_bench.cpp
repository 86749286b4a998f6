// Start-up and idle cost of the lobby against two yardsticks on the same
// machine: a minimal Qt WebEngine window of the lobby's size showing one
// local page (the least a program whose main window holds a web page can
// cost) and a minimal Qt Widgets window. For each: the time from the start
// to the main window shown, then, after the start-up has settled, the CPU
// time over the idle seconds and the resident memory, both over the whole
// process tree (the program and every process it started: the relay, the
// web engine's processes). The lobby shows local pages too.
//
// Then the lobby's first window as a player meets it, against the sample
// platform: the start to the login dialog shown, and, once logged in, the
// time from the click on the user switch ("注销") to the next lobby's login
// dialog. Both go against the web window's start.
//
// How busy the machine was is printed with the figures: a start-up measured
// beside other work hides a fixed cost under the others' load (or adds to
// it), so only figures taken on a quiet machine count. Needs a display (run
// it under xvfb-run without one).
//
//   lobby_bench [--seconds 30] [--settle 5] [--runs 3] [--detail]
//   lobby_bench --games 1,10,40 [--runs 3] [--settle 5]
//
// --detail adds the processes of the last run and the lobby's start-up
// steps (medians over the runs), as its test build records them.
//
// --games measures the lobby alone with catalogues of those sizes, with and
// without its login step: the start to its first window and to its main
// window, each against the first size's, and the longest the GUI thread was
// held after the first window (the test build records it).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "oslayer/clock.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "oslayer/winbus.h"
#include "machineload.h"
#include "sampleplatform.h"

namespace fs = std::filesystem;
using namespace benchmachine;

namespace {

constexpr uint64_t kRunLimitMs = 60000;

// A start-up step a program recorded: when it ended, from the start, and
// the CPU time it took on its thread and in its whole process.
struct Step {
    std::string name;
    double atMs = 0;
    double threadCpuMs = 0;
    double processCpuMs = 0;
    bool mark = false;  // a moment of note (a window shown), not a step
};

struct Sample {
    double startMs = 0;
    double rssMiB = 0;      // the whole tree, at the end of the idle time
    double pssMiB = 0;      // the same, shared pages counted once
    double cpuSeconds = 0;  // the whole tree, over the idle time
    int processes = 0;
    std::vector<Step> steps;
    std::string detail;  // per process, for --detail
};

// The login run: start to the login dialog, and the user switch to the next
// lobby's login dialog.
struct LoginSample {
    double loginMs = 0;
    double switchMs = 0;
    std::vector<Step> steps;        // the first lobby, from its start
    std::vector<Step> switchSteps;  // from the click, the old lobby's exit and the new one's start
};

// A "Name:   value kB" line of a /proc file, in MiB.
double kibLine(const std::string& file, const char* name) {
    std::istringstream in(readText(file));
    const size_t length = std::strlen(name);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, length, name) == 0)
            return std::atof(line.c_str() + length) / 1024.0;
    return 0;
}

// What the timed starts shared the machine with: the machine's busy time
// over them, and the part of it that the measured programs took themselves.
struct Busy {
    double seconds = 0;   // wall time of the timed starts
    double machine = 0;   // CPU seconds of all cores over them
    double measured = 0;  // CPU seconds of the measured process trees
    void add(const CpuTimes& from, const CpuTimes& to, double wallSeconds, double treeCpu) {
        seconds += wallSeconds;
        machine += to.busy - from.busy;
        measured += treeCpu;
    }
    double others() const { return seconds > 0 ? std::max(0.0, machine - measured) / seconds : 0; }
    double all() const { return seconds > 0 ? machine / seconds : 0; }
};

// ---- process trees

struct Stat {
    int ppid = 0;
    double cpu = 0;  // user + system seconds, all threads, and its ended children's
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
    unsigned long long ticks = 0;
    for (int i = 3; i <= 17 && in >> field; ++i) {
        if (i == 4)
            out.ppid = std::atoi(field.c_str());
        if (i >= 14)  // utime, stime, cutime, cstime
            ticks += std::stoull(field);
    }
    out.cpu = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

double treeCpu(int root) {
    double cpu = 0;
    for (const auto& [pid, s] : treeOf(root))
        cpu += s.cpu;
    return cpu;
}

// ---- the events the programs record

struct Event {
    std::string kind;  // "Shown", "LoginShown", "SwitchUser", "Step"
    uint64_t ms = 0;
    // A step's: "Step <ms> <pid>/<tid> <thread CPU ms> <process CPU ms> <name>".
    std::string name;
    int pid = 0, tid = 0;
    double threadCpuMs = 0, processCpuMs = 0;
};

std::vector<Event> readEvents(const std::string& file) {
    std::vector<Event> events;
    std::istringstream in(readText(file));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Event e;
        if (!(words >> e.kind >> e.ms))
            continue;
        char slash = 0;
        if (e.kind == "Step" && !(words >> e.pid >> slash >> e.tid >> e.threadCpuMs >> e.processCpuMs))
            continue;
        std::getline(words >> std::ws, e.name);
        events.push_back(e);
    }
    return events;
}

// The n-th (from 0) event of that kind, or nothing.
const Event* nth(const std::vector<Event>& events, const std::string& kind, int n = 0) {
    for (const Event& e : events)
        if (e.kind == kind && n-- == 0)
            return &e;
    return nullptr;
}

constexpr double kUnknown = -1;

// The steps recorded between two positions of the events, from origin; the
// CPU each took since the step before it on the same thread, and in the
// same process.
std::vector<Step> stepsBetween(const std::vector<Event>& events, const Event* from, const Event* to, uint64_t origin) {
    std::vector<Step> steps;
    std::map<int, double> threadCpu, processCpu;  // at the last step of each
    for (const Event* e = from ? from : events.data(); e != events.data() + events.size() && e != to; ++e) {
        if (e->kind != "Step")
            continue;
        Step s{e->name, static_cast<double>(e->ms) - static_cast<double>(origin)};
        // A thread's or process's first step counts from its start, unless
        // the steps begin in the middle of its life: then it is not known.
        // A program's first step is its entry.
        const bool fromStart = from == nullptr || e->name == "entry";
        s.threadCpuMs =
            threadCpu.count(e->tid) ? e->threadCpuMs - threadCpu[e->tid] : (fromStart ? e->threadCpuMs : kUnknown);
        s.processCpuMs =
            processCpu.count(e->pid) ? e->processCpuMs - processCpu[e->pid] : (fromStart ? e->processCpuMs : kUnknown);
        threadCpu[e->tid] = e->threadCpuMs;
        processCpu[e->pid] = e->processCpuMs;
        steps.push_back(s);
    }
    return steps;
}

// The steps with a moment of note put in its place by time.
std::vector<Step> withMark(std::vector<Step> steps, const std::string& name, double atMs) {
    auto at = std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.atMs > atMs; });
    steps.insert(at, Step{name, atMs, 0, 0, true});
    return steps;
}

// Waits for the events to hold what done() looks for; false when the
// program ended first or the limit passed.
template <typename Done>
bool waitForEvents(const std::string& file, kos::Process& process, uint64_t since, Done done,
                   std::vector<Event>& events, bool programMayEnd = false) {
    for (;;) {
        events = readEvents(file);
        if (done(events))
            return true;
        if (kos::tickCount() - since > kRunLimitMs || (!programMayEnd && !process.running()))
            return false;
        usleep(5000);
    }
}

// A program started for a timed run, and the machine's CPU time then.
struct TimedStart {
    kos::Job job = kos::Job::create();
    kos::Process process;
    CpuTimes before;
    uint64_t t0 = 0;
};

bool startTimed(const std::string& program, const std::string& args, const std::string& dir, const std::string& events,
                TimedStart& s) {
    fs::remove(events);
    s.before = machineCpu();
    s.t0 = kos::tickCount();
    kos::SpawnResult r = s.job.spawn(program, args, dir);
    if (!r.ok()) {
        std::fprintf(stderr, "cannot start %s (error %d)\n", program.c_str(), r.error);
        return false;
    }
    s.process = std::move(r.process);
    return true;
}

// Waits for the program's first event of that kind (a window shown); how
// busy the machine was up to then counts.
bool waitShown(TimedStart& s, const std::string& events, const char* kind, std::vector<Event>& seen, Busy& busy) {
    if (!waitForEvents(
            events, s.process, s.t0, [kind](const std::vector<Event>& e) { return nth(e, kind); }, seen)) {
        std::fprintf(stderr, "no \"%s\" from the program\n", kind);
        return false;
    }
    busy.add(s.before, machineCpu(), static_cast<double>(kos::tickCount() - s.t0) / 1000.0, treeCpu(s.process.pid()));
    return true;
}

// Runs program once; the program records "Shown <ms>" into events.
bool runOnce(const std::string& program, const std::string& args, const std::string& dir, const std::string& events,
             int settleSeconds, int idleSeconds, Sample& out, Busy& busy) {
    TimedStart started;
    std::vector<Event> seen;
    if (!startTimed(program, args, dir, events, started) || !waitShown(started, events, "Shown", seen, busy))
        return false;
    kos::Process& process = started.process;
    const uint64_t t0 = started.t0;
    out.startMs = static_cast<double>(nth(seen, "Shown")->ms - t0);
    sleep(static_cast<unsigned>(settleSeconds));
    // With what was done after the window was shown.
    out.steps = withMark(stepsBetween(readEvents(events), nullptr, nullptr, t0), "WINDOW SHOWN", out.startMs);

    const std::map<int, Stat> treeBefore = treeOf(process.pid());
    sleep(static_cast<unsigned>(idleSeconds));
    const std::map<int, Stat> after = treeOf(process.pid());
    out.cpuSeconds = out.rssMiB = out.pssMiB = 0;
    out.processes = static_cast<int>(after.size());
    out.detail.clear();
    for (const auto& [pid, s] : after) {
        auto was = treeBefore.find(pid);
        const double cpu = s.cpu - (was == treeBefore.end() ? 0 : was->second.cpu);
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
    started.job.terminate();
    process.wait(10000);
    return true;
}

// Asks the lobby of that window to close as a window is asked to, and ends
// what of its tree is left after a while.
void closeLobby(const kos::WindowRef& window) {
    const std::map<int, Stat> tree = treeOf(window.pid);
    kos::BusMessage close;
    close.message = kos::kMsgClose;
    kos::sendMessage(window, close, 10000);
    const uint64_t since = kos::tickCount();
    while (kos::processExists(window.pid) && kos::tickCount() - since < 10000)
        usleep(20000);
    for (const auto& [pid, s] : tree)
        if (kos::processExists(pid))
            kos::killProcess(pid);
}

// The lobby with its login step: started, logged in by its test hook, then
// the user switch clicked; the new lobby logs in as well and is closed.
bool runLogin(const std::string& lobby, const std::string& dir, const std::string& events, LoginSample& out,
              Busy& busy) {
    TimedStart started;
    std::vector<Event> seen;
    if (!startTimed(lobby, "--start-by-launcher --kivo-test-switch-user", dir, events, started) ||
        !waitShown(started, events, "LoginShown", seen, busy))
        return false;
    kos::Process& process = started.process;
    const uint64_t t0 = started.t0;
    // The next lobby's dialog, and its main window (by then it has settled
    // enough to be closed).
    auto next = [](const std::vector<Event>& e) { return nth(e, "LoginShown", 1) && nth(e, "Shown", 1); };
    if (!waitForEvents(events, process, t0, next, seen, true)) {
        std::fprintf(stderr, "no login dialog after the user switch (logged in: %s)\n",
                     nth(seen, "Shown") ? "yes" : "no");
        return false;
    }
    const Event* firstLogin = nth(seen, "LoginShown");
    const Event* click = nth(seen, "SwitchUser");
    const Event* nextLogin = nth(seen, "LoginShown", 1);
    out.loginMs = static_cast<double>(firstLogin->ms - t0);
    out.switchMs = static_cast<double>(nextLogin->ms - click->ms);
    out.steps = withMark(stepsBetween(seen, nullptr, click, t0), "LOGIN DIALOG SHOWN", out.loginMs);
    out.steps = withMark(out.steps, "WINDOW SHOWN", static_cast<double>(nth(seen, "Shown")->ms - t0));
    out.switchSteps = withMark(stepsBetween(seen, click, nullptr, click->ms), "NEXT LOGIN DIALOG SHOWN", out.switchMs);
    process.wait(10000);
    kos::WindowRef window;
    for (const kos::WindowRef& w : kos::listWindows())
        if (w.title == L"KivoNetPlatform")
            window = w;
    if (window)
        closeLobby(window);
    started.job.terminate();
    return true;
}

template <typename T>
double medianOf(const std::vector<T>& runs, double (*field)(const T&)) {
    std::vector<double> v;
    for (const T& s : runs)
        v.push_back(field(s));
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

Sample median(const std::vector<Sample>& runs) {
    Sample m;
    m.startMs = medianOf<Sample>(runs, [](const Sample& s) { return s.startMs; });
    m.rssMiB = medianOf<Sample>(runs, [](const Sample& s) { return s.rssMiB; });
    m.pssMiB = medianOf<Sample>(runs, [](const Sample& s) { return s.pssMiB; });
    m.cpuSeconds = medianOf<Sample>(runs, [](const Sample& s) { return s.cpuSeconds; });
    m.processes = runs.back().processes;
    m.detail = runs.back().detail;
    return m;
}

// Each step's median time over the runs, in the order of the first run.
std::vector<Step> medianSteps(const std::vector<std::vector<Step>>& runs) {
    std::vector<Step> out;
    if (runs.empty())
        return out;
    for (size_t i = 0; i < runs.front().size(); ++i) {
        const std::string& name = runs.front()[i].name;
        std::vector<Step> same;
        for (const std::vector<Step>& run : runs) {
            // The same step, counted the same way (a name may come twice).
            size_t k = 0;
            for (size_t j = 0; j < i; ++j)
                k += runs.front()[j].name == name;
            for (const Step& s : run)
                if (s.name == name && k-- == 0) {
                    same.push_back(s);
                    break;
                }
        }
        if (same.empty())
            continue;
        out.push_back({name, medianOf<Step>(same, [](const Step& s) { return s.atMs; }),
                       medianOf<Step>(same, [](const Step& s) { return s.threadCpuMs; }),
                       medianOf<Step>(same, [](const Step& s) { return s.processCpuMs; }), same.front().mark});
    }
    return out;
}

// Wall times depend on the machine's load; the CPU times much less: the
// CPU columns are what to compare between runs on a busy machine.
void printSteps(const char* title, const std::vector<Step>& steps) {
    std::printf("\n%s\n    %8s %8s %10s %10s  %s\n", title, "at, ms", "took, ms", "thread CPU", "process CPU",
                "step (ended)");
    double last = 0;
    auto cpu = [](const Step& s, double ms) {
        char text[32] = "-";
        if (!s.mark && ms >= 0)
            std::snprintf(text, sizeof text, "%.0f", ms);
        return std::string(s.mark ? "" : text);
    };
    for (const Step& s : steps) {
        std::printf("    %8.0f %8.0f %10s %10s  %s\n", s.atMs, s.atMs - last, cpu(s, s.threadCpuMs).c_str(),
                    cpu(s, s.processCpuMs).c_str(), s.name.c_str());
        last = s.atMs;
    }
}

std::string ratio(double a, double b) {
    if (b <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

void writeSettings(const std::string& prog, bool login) {
    std::ofstream(prog + "settings.cfg") << "[General]\r\nNeedLoginOnStartup=" << (login ? 1 : 0)
                                         << "\r\nSkin=blue\r\nEmbedBrowser=1\r\n";
}

// The platform's addresses, with the start page the local page.
void pointAtPlatform(const std::string& prog, const kivotest::SamplePlatform& platform, const std::string& page) {
    std::istringstream in(readText(platform.stateDir() + "/site/lobby/linknode.cfg"));
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("OfficialForum=", 0) == 0)
            line = "OfficialForum=file://" + page + "\r";
        out << line << "\n";
    }
    std::ofstream(prog + "linknode.cfg") << out.str();
}

// How busy the machine was, and whether the figures count.
void printMachineLoad(const Before& before, const Busy& busy) {
    std::printf(
        "      cores busy (of %d): %.1f before the runs (load average %s), %.1f while the timed\n"
        "      starts ran, %.1f of them by other programs than those measured\n",
        coreCount(), before.busy, before.load.c_str(), busy.all(), busy.others());
    if (before.busy > 0.5 || busy.others() > 0.5)
        std::printf("NOT QUIET: other programs kept cores busy; take the figures again on a quiet machine\n");
}

// A catalogue of n games: the main game with its local page, then games
// of their own (not installed, none online, so nothing is downloaded).
void writeCatalogue(const std::string& prog, int games, const std::string& page) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Root>\n  <Game>\n    <ID>82</ID>\n"
           "    <Name>Vek</Name>\n    <InstallDir>VekHero</InstallDir>\n    <MainWebUrl>file://"
        << page << "</MainWebUrl>\n  </Game>\n";
    for (int i = 1; i < games; ++i)
        xml << "  <Game>\n    <ID>" << 1000 + i << "</ID>\n    <Name>Game " << i << "</Name>\n    <InstallDir>Game" << i
            << "</InstallDir>\n    <GameForumUrl>https://forum.example/" << i << "</GameForumUrl>\n  </Game>\n";
    xml << "</Root>\n";
    std::ofstream(prog + "Config/GameInfo.db") << xml.str();
    // Every game a place in the library, in id order.
    std::ofstream order(prog + "Config/Sequence.txt");
    order << "0,82\n";
    for (int i = 1; i < games; ++i)
        order << i << "," << 1000 + i << "\n";
}

// One start of the lobby with a catalogue: from the start to the first
// window (the login dialog, or the main window without the login step) and
// to the main window, and the longest the GUI thread was held after the
// first window, within a few seconds after the main window: in wall time,
// and in the CPU time the thread itself took then (on a busy machine the
// rest is waiting for a CPU). Also without the stretches that hold the
// making of a browser-engine view (one call into the engine that no slicing
// reaches).
struct GamesSample {
    double firstMs = 0, mainMs = 0;
    double stallMs = 0, stallCpuMs = 0;
    double besidesViewsMs = 0, besidesViewsCpuMs = 0;
};

bool runGames(const std::string& lobby, const std::string& dir, const std::string& events, bool login,
              int settleSeconds, GamesSample& out, Busy& busy) {
    TimedStart started;
    std::vector<Event> seen;
    const char* first = login ? "LoginShown" : "Shown";
    if (!startTimed(lobby, "--start-by-launcher", dir, events, started) ||
        !waitShown(started, events, first, seen, busy))
        return false;
    if (!waitForEvents(
            events, started.process, started.t0, [](const std::vector<Event>& e) { return nth(e, "Shown"); }, seen)) {
        std::fprintf(stderr, "no main window\n");
        return false;
    }
    sleep(static_cast<unsigned>(settleSeconds));
    seen = readEvents(events);
    const uint64_t t0 = started.t0;
    const uint64_t firstAt = nth(seen, first)->ms, mainAt = nth(seen, "Shown")->ms;
    out.firstMs = static_cast<double>(firstAt - t0);
    out.mainMs = static_cast<double>(mainAt - t0);
    std::vector<uint64_t> views;  // when each engine view was made
    for (const Event& e : seen)
        if (e.kind == "Step" && e.name == "web view made")
            views.push_back(e.ms);
    out.stallMs = out.stallCpuMs = out.besidesViewsMs = out.besidesViewsCpuMs = 0;
    for (const Event& e : seen) {
        if (e.kind != "Stall" || e.ms < firstAt || e.ms > mainAt + static_cast<uint64_t>(settleSeconds) * 1000)
            continue;
        // "Stall <ms> <held ms> <thread CPU ms>"
        double held = 0, cpu = 0;
        std::istringstream(e.name) >> held >> cpu;
        const bool holdsView = std::any_of(views.begin(), views.end(), [&](uint64_t at) {
            return at <= e.ms && at + static_cast<uint64_t>(held) >= e.ms;
        });
        out.stallMs = std::max(out.stallMs, held);
        out.stallCpuMs = std::max(out.stallCpuMs, cpu);
        if (!holdsView) {
            out.besidesViewsMs = std::max(out.besidesViewsMs, held);
            out.besidesViewsCpuMs = std::max(out.besidesViewsCpuMs, cpu);
        }
    }
    started.job.terminate();
    started.process.wait(10000);
    return true;
}

// The start-up with catalogues of those sizes, each against the first.
int benchCatalogues(const std::vector<int>& sizes, int runs, int settle, const std::string& prog,
                    const std::string& page, const std::string& events, const std::string& localLinks,
                    kivotest::SamplePlatform& platform, const Before& before) {
    setenv("KIVO_TEST_STALLS", std::to_string(settle + 60).c_str(), 1);
    struct Row {
        int games;
        bool login;
        std::vector<GamesSample> samples;
    };
    std::vector<Row> rows;
    Busy busy;
    for (int games : sizes) {
        writeCatalogue(prog, games, page);
        for (bool login : {false, true}) {
            Row row{games, login, {}};
            for (int i = 0; i < runs; ++i) {
                GamesSample g;
                writeSettings(prog, login);
                if (login) {
                    pointAtPlatform(prog, platform, page);
                    setenv("CURL_CA_BUNDLE", platform.caFile().c_str(), 1);
                    setenv("KIVO_TEST_LOGIN", "kivo01:kivo123", 1);
                } else {
                    std::ofstream(prog + "linknode.cfg") << localLinks;
                }
                const bool ok = runGames(prog + "kivolobby", prog, events, login, settle, g, busy);
                unsetenv("KIVO_TEST_LOGIN");
                unsetenv("CURL_CA_BUNDLE");
                if (!ok)
                    return 1;
                row.samples.push_back(g);
            }
            rows.push_back(row);
        }
    }
    unsetenv("KIVO_TEST_STALLS");
    std::printf(
        "catalogues of %s games, median of %d runs (stalls: the worst run)\n",
        [&] {
            static std::string text;
            for (int n : sizes)
                text += (text.empty() ? "" : ", ") + std::to_string(n);
            return text.c_str();
        }(),
        runs);
    printMachineLoad(before, busy);
    std::printf("      %-6s %-6s %12s %6s %12s %6s   %-22s %-22s\n", "games", "login", "first window", "x1",
                "main window", "x1", "longest stall, ms", "besides web views, ms");
    std::printf("      %-6s %-6s %12s %6s %12s %6s   %10s %11s %10s %11s\n", "", "", "", "", "", "", "wall",
                "thread CPU", "wall", "thread CPU");
    for (const Row& r : rows) {
        double worst = 0, worstCpu = 0, besides = 0, besidesCpu = 0;
        for (const GamesSample& g : r.samples) {
            worst = std::max(worst, g.stallMs);
            worstCpu = std::max(worstCpu, g.stallCpuMs);
            besides = std::max(besides, g.besidesViewsMs);
            besidesCpu = std::max(besidesCpu, g.besidesViewsCpuMs);
        }
        const Row* one = nullptr;
        for (const Row& o : rows)
            if (o.login == r.login && !one)
                one = &o;
        auto firstOf = [](const GamesSample& g) { return g.firstMs; };
        auto mainOf = [](const GamesSample& g) { return g.mainMs; };
        const double first = medianOf<GamesSample>(r.samples, firstOf);
        const double main = medianOf<GamesSample>(r.samples, mainOf);
        std::printf("      %-6d %-6s %9.0f ms %6s %9.0f ms %6s   %10.0f %11.0f %10.0f %11.0f\n", r.games,
                    r.login ? "yes" : "no", first, ratio(first, medianOf<GamesSample>(one->samples, firstOf)).c_str(),
                    main, ratio(main, medianOf<GamesSample>(one->samples, mainOf)).c_str(), worst, worstCpu, besides,
                    besidesCpu);
    }
    std::printf("      targets: first and main window <= 1.15 x the first catalogue's; longest stall <= 50 ms\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30, settle = 5, runs = 3;
    bool detail = false;
    std::vector<int> catalogues;  // --games: the start-up with catalogues of these sizes instead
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
        else if (a == "--games" && valued) {
            std::istringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');)
                if (std::atoi(n.c_str()) > 0)
                    catalogues.push_back(std::atoi(n.c_str()));
        }
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: run it under xvfb-run\n");
        return 2;
    }

    const Before before = machineBefore();

    // A private program folder, settings and window bus for the lobby; its
    // pages and the yardstick's are one local page.
    char pattern[] = "/tmp/kivo-lobby-bench-XXXXXX";
    const std::string work = mkdtemp(pattern);
    const std::string prog = work + "/Kivo.net/Lobby/";
    const std::string page = work + "/page.html";
    fs::create_directories(prog);
    fs::copy(KIVO_BENCH_DIST_DIR, prog, fs::copy_options::recursive);
    const std::string localLinks =
        "[WebUrl]\r\nDataUpUrl=http://127.0.0.1:9/api/index\r\n"
        "ReportUrl=http://127.0.0.1:9/api/index\r\nOfficialForum=file://" +
        page + "\r\n";
    {
        std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kivo</title></head>"
                               "<body><h1>Kivo</h1><p>A local page.</p></body></html>\n";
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

    kivotest::SamplePlatform platform;
    if (!platform.start(work + "/platform")) {
        std::fprintf(stderr, "%s\n", platform.error().c_str());
        return 1;
    }

    if (!catalogues.empty()) {
        const int result = benchCatalogues(catalogues, runs, settle, prog, page, events, localLinks, platform, before);
        platform.stop();
        fs::remove_all(work);
        return result;
    }

    std::vector<Sample> lobby, web, empty;
    std::vector<LoginSample> logins;
    Busy busy;
    for (int i = 0; i < runs; ++i) {
        Sample s;
        writeSettings(prog, false);
        std::ofstream(prog + "linknode.cfg") << localLinks;
        if (!runOnce(prog + "kivolobby", "--start-by-launcher", prog, events, settle, seconds, s, busy))
            return 1;
        lobby.push_back(s);
        if (!runOnce(KIVO_BENCH_WEB_WINDOW, page, work, events, settle, seconds, s, busy))
            return 1;
        web.push_back(s);
        if (!runOnce(KIVO_BENCH_EMPTY_WINDOW, "", work, events, settle, seconds, s, busy))
            return 1;
        empty.push_back(s);

        // The login dialog, against the sample platform.
        LoginSample l;
        writeSettings(prog, true);
        pointAtPlatform(prog, platform, page);
        setenv("CURL_CA_BUNDLE", platform.caFile().c_str(), 1);
        setenv("KIVO_TEST_LOGIN", "kivo01:kivo123", 1);
        const bool ok = runLogin(prog + "kivolobby", prog, events, l, busy);
        unsetenv("KIVO_TEST_LOGIN");
        unsetenv("CURL_CA_BUNDLE");
        if (!ok)
            return 1;
        logins.push_back(l);
    }
    platform.stop();
    fs::remove_all(work);

    const Sample l = median(lobby), w = median(web), e = median(empty);
    const double loginMs = medianOf<LoginSample>(logins, [](const LoginSample& s) { return s.loginMs; });
    const double switchMs = medianOf<LoginSample>(logins, [](const LoginSample& s) { return s.switchMs; });
    std::printf("median of %d runs; idle: %d s after %d s of settling; whole process trees\n", runs, seconds, settle);
    printMachineLoad(before, busy);
    // In the layout of bench/README.md.
    auto row = [](const char* label, const std::string& lobbyText, const std::string& webText,
                  const std::string& emptyText, const std::string& ratioText, const char* target) {
        std::printf("      %-32s %8s %11s %7s %10s  %s\n", label, lobbyText.c_str(), webText.c_str(), emptyText.c_str(),
                    ratioText.c_str(), target);
    };
    auto num = [](const char* format, double value) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    row("", "lobby", "web window", "empty", "lobby/web", "target");
    row("start to window shown, ms", num("%.0f", l.startMs), num("%.0f", w.startMs), num("%.0f", e.startMs),
        ratio(l.startMs, w.startMs), "<= 1.30");
    row("start to login dialog shown, ms", num("%.0f", loginMs), num("%.0f", w.startMs), "", ratio(loginMs, w.startMs),
        "<= 1.30");
    row("user switch to login dialog, ms", num("%.0f", switchMs), num("%.0f", w.startMs), "",
        ratio(switchMs, w.startMs), "<= 1.30");
    row("resident memory, MiB", num("%.1f", l.rssMiB), num("%.1f", w.rssMiB), num("%.1f", e.rssMiB),
        ratio(l.rssMiB, w.rssMiB), "<= 1.25");
    row("  proportional (PSS), MiB", num("%.1f", l.pssMiB), num("%.1f", w.pssMiB), num("%.1f", e.pssMiB),
        ratio(l.pssMiB, w.pssMiB), "");
    row("CPU over the idle time, s", num("%.3f", l.cpuSeconds), num("%.3f", w.cpuSeconds), num("%.3f", e.cpuSeconds),
        ratio(l.cpuSeconds, w.cpuSeconds), "lobby <= 0.050");
    row("processes", std::to_string(l.processes), std::to_string(w.processes), std::to_string(e.processes), "", "");
    if (!detail)
        return 0;
    std::printf("\nlobby, last run:\n%s\nweb window, last run:\n%s", l.detail.c_str(), w.detail.c_str());
    std::vector<std::vector<Step>> mainSteps, webSteps, loginSteps, switchSteps;
    for (const Sample& s : lobby)
        mainSteps.push_back(s.steps);
    for (const Sample& s : web)
        webSteps.push_back(s.steps);
    for (const LoginSample& s : logins) {
        loginSteps.push_back(s.steps);
        switchSteps.push_back(s.switchSteps);
    }
    printSteps("web window, from the start (medians):", medianSteps(webSteps));
    printSteps("lobby without its login step, from the start (medians):", medianSteps(mainSteps));
    printSteps("lobby with its login step, from the start (medians):", medianSteps(loginSteps));
    printSteps("user switch, from the click: the old lobby's exit and the next one's start (medians):",
               medianSteps(switchSteps));
    return 0;
}
