#pragma once
// What the benches tell about the machine they ran on: how busy its cores
// were (a figure taken beside other work hides a fixed cost under the
// others' load, or gains one), and the small file reader they share.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace benchmachine {

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- how busy the machine is

struct CpuTimes {
    double busy = 0;  // seconds of all cores, not idle
    double all = 0;
};

inline CpuTimes machineCpu() {
    std::istringstream in(readText("/proc/stat"));
    std::string cpu;
    in >> cpu;
    CpuTimes t;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    unsigned long long v = 0;
    for (int i = 0; i < 8 && in >> v; ++i) {
        t.all += static_cast<double>(v) / tick;
        if (i != 3 && i != 4)  // idle, iowait
            t.busy += static_cast<double>(v) / tick;
    }
    return t;
}

inline int coreCount() { return std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN))); }

// Busy cores between two readings.
inline double busyCores(const CpuTimes& from, const CpuTimes& to) {
    const double all = to.all - from.all;
    return all > 0 ? (to.busy - from.busy) / all * coreCount() : 0;
}

inline std::string loadAverage() {
    std::istringstream in(readText("/proc/loadavg"));
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// How busy the machine is before anything of the bench's runs: its load
// average, and the cores busy over one second.
struct Before {
    std::string load;
    double busy = 0;
};

inline Before machineBefore() {
    Before b;
    b.load = loadAverage();
    const CpuTimes from = machineCpu();
    sleep(1);
    b.busy = busyCores(from, machineCpu());
    return b;
}

}  // namespace benchmachine
