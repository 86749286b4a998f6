// Downloads one large file from a local server over loopback, with
// libwebfetch and with the curl program, and compares time, throughput and
// CPU time. The server runs in a child process so that its work is not
// counted against either client.
//
//   webfetch_bench [--size-mib N] [--runs N] [--dir FOLDER]
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "benchoptions.h"
#include "httpfixture.h"
#include "serverchild.h"
#include "webfetch/webfetch.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
};

// Takes the record itself, so it serves both getrusage for this process and wait4 for curl.
double cpuOf(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Gives -1 for a path that cannot be examined, which keeps a missing file apart from an empty one.
int64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The server: serves /big.
pid_t startServer(int64_t bytes, int& port) {
    // The lambda runs in the child with its own copy of bytes; port is filled in on the parent's
    // side.
    return startServerChild(
        [bytes] {
            auto* server = new kivotest::ScriptedHttpServer;  // lives as long as the child
            kivotest::HttpFile f;
            f.block.resize(1 << 20);
            // A fixed pattern, the same in each run. For i = 1 the product 2654435761 shifted
            // right by 13 is 324027, whose low byte is 187.
            for (size_t i = 0; i < f.block.size(); ++i)
                f.block[i] = static_cast<char>((i * 2654435761u) >> 13);
            f.size = bytes;
            f.etag = "\"bench\"";
            server->put("/big", f);
            return server->port();
        },
        port);
}

// The result of the one download in flight. onComplete has no argument that leads to it, so it is
// global, and two downloads must not overlap.
struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    bool ok = false;
    int code = 0;
} g_done;

// Sets the flag and the result under one lock, so the waiter that sees finished also sees the ok
// and code that belong to it.
void onComplete(const char*, bool ok, int code, const char*) {
    std::lock_guard<std::mutex> lock(g_done.m);
    g_done.finished = true;
    g_done.ok = ok;
    g_done.code = code;
    g_done.cv.notify_all();
}

bool runWebfetch(WebfetchDownloadFileFn download, const std::string& url, const std::string& path, Sample& out) {
    {
        // Cleared before the download starts. Left set from the previous run, it would end the
        // wait below at once with the old result.
        std::lock_guard<std::mutex> lock(g_done.m);
        g_done.finished = false;
    }
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto t0 = Clock::now();
    // A return of 0 means nothing was started, so there is no callback to wait for and out stays
    // as it was.
    if (download(1, url.c_str(), path.c_str(), 0, nullptr, onComplete) == 0)
        return false;
    std::unique_lock<std::mutex> lock(g_done.m);
    // Testing the flag covers a callback that came before the wait began, as well as wake-ups
    // without cause. There is no time limit.
    g_done.cv.wait(lock, [] { return g_done.finished; });
    auto t1 = Clock::now();
    ::getrusage(RUSAGE_SELF, &after);
    out.seconds = std::chrono::duration<double>(t1 - t0).count();
    // The difference covers all threads of this process, including any the library runs.
    out.cpuSeconds = cpuOf(after) - cpuOf(before);
    if (!g_done.ok)
        std::fprintf(stderr, "webfetch failed with code %d\n", g_done.code);
    return g_done.ok;
}

// The time runs from before the fork until curl has been reaped, so it includes starting the
// program. wait4 reports the usage of this one child, so earlier runs do not add up.
bool runCurl(const std::string& url, const std::string& path, Sample& out) {
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("curl", "curl", "-s", "-f", "-o", path.c_str(), url.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return false;
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.cpuSeconds = cpuOf(usage);
    // False when curl was killed by a signal, reported an error (-f makes HTTP errors count), or
    // could not be started, which exits with 127.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: 1, 2, 3,
// 4 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const BenchOptions options = parseBenchOptions(argc, argv);
    const int64_t mib = options.mib;
    const int runs = options.runs;
    const std::string& dir = options.dir;
    const int64_t bytes = mib << 20;
    const double sizeMib = static_cast<double>(mib);

    const char* dist = std::getenv("KIVO_DIST_DIR");
    std::string lib = std::string(dist && *dist ? dist : KIVO_BENCH_DIST_DIR) + "/libwebfetch.so";
    // RTLD_NOW resolves the library's functions here, so a missing one fails the load and no
    // lookup falls into a timed run.
    void* h = ::dlopen(lib.c_str(), RTLD_NOW);
    if (!h) {
        std::fprintf(stderr, "cannot load %s: %s\n", lib.c_str(), ::dlerror());
        return 1;
    }
    auto download = reinterpret_cast<WebfetchDownloadFileFn>(::dlsym(h, "DownloadFile"));

    int port = 0;
    if (startServer(bytes, port) < 0) {
        std::fprintf(stderr, "cannot start the server\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";
    const std::string ours = dir + "/webfetch-bench.bin";
    const std::string theirs = dir + "/curl-bench.bin";
    std::printf("%lld MiB from %s into %s, %d runs each\n", static_cast<long long>(mib), url.c_str(), dir.c_str(),
                runs);

    std::vector<double> ourTimes, ourCpu, curlTimes, curlCpu;
    // Both files are removed before each run, so the size checks cannot pass on a file left by an
    // earlier one.
    for (int r = 0; r < runs; ++r) {
        Sample a, b;
        ::unlink(ours.c_str());
        ::unlink(theirs.c_str());
        if (!runWebfetch(download, url, ours, a) || sizeOf(ours) != bytes) {
            std::fprintf(stderr, "webfetch run %d failed\n", r + 1);
            return 1;
        }
        if (!runCurl(url, theirs, b) || sizeOf(theirs) != bytes) {
            std::fprintf(stderr, "curl run %d failed\n", r + 1);
            return 1;
        }
        // CPU time is scaled to one GiB: with 512 MiB, gib is 0.5 and 0.4 s becomes 0.8 s/GiB.
        double gib = static_cast<double>(bytes) / (1 << 30);
        std::printf("run %d: webfetch %.3f s (%.0f MiB/s, CPU %.3f s/GiB)   curl %.3f s (%.0f MiB/s, CPU %.3f s/GiB)\n",
                    r + 1, a.seconds, sizeMib / a.seconds, a.cpuSeconds / gib, b.seconds, sizeMib / b.seconds,
                    b.cpuSeconds / gib);
        ourTimes.push_back(a.seconds);
        ourCpu.push_back(a.cpuSeconds / gib);
        curlTimes.push_back(b.seconds);
        curlCpu.push_back(b.cpuSeconds / gib);
    }
    ::unlink(ours.c_str());
    ::unlink(theirs.c_str());

    double ot = median(ourTimes), ct = median(curlTimes);
    // Both move the same number of bytes, so the times divide the other way round: curl 1.0 s and
    // webfetch 0.8 s give 1.25. A missed target is only printed; the exit status stays 0.
    double ratio = ct / ot;  // our throughput over curl's
    std::printf("median: webfetch %.3f s, %.0f MiB/s, CPU %.3f s/GiB\n", ot, sizeMib / ot, median(ourCpu));
    std::printf("median: curl     %.3f s, %.0f MiB/s, CPU %.3f s/GiB\n", ct, sizeMib / ct, median(curlCpu));
    std::printf("throughput ratio webfetch/curl: %.2f (target at least 0.90): %s\n", ratio,
                ratio >= 0.9 ? "met" : "NOT met");
    return 0;
}
