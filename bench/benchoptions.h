#pragma once
// The options the transfer benchmarks share:
//   [--size-mib N] [--runs N] [--dir FOLDER]
// Defaults: 1024 MiB, 3 runs, $TMPDIR (else /tmp). Sizes and runs below 1
// count as 1.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

struct BenchOptions {
    int64_t mib = 1024;
    int runs = 3;
    std::string dir;
};

inline BenchOptions parseBenchOptions(int argc, char** argv) {
    BenchOptions o;
    const char* tmp = std::getenv("TMPDIR");
    o.dir = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--size-mib")
            o.mib = std::max<int64_t>(1, std::atoll(argv[i + 1]));
        else if (a == "--runs")
            o.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--dir")
            o.dir = argv[i + 1];
    }
    return o;
}
