// Installs one large sample package the way the lobby does, through the
// game object (download with the download library, then the unpack with
// 7-Zip into a staging folder moved into place), and the plain way, the
// curl program then 7zz on the same file, from the same local HTTPS server
// over loopback. Prints both times and their ratio (target: the game object
// at most 1.05 of curl + 7zz). The server runs in a child process, so that
// its work is counted against neither side.
//
//   install_bench [--size-mib 1024] [--runs 3] [--dir FOLDER]
//
// FOLDER (default $TMPDIR or /tmp) receives the package, the downloads, the
// unpacked games and the game service's log, in a folder of the run's own
// that the run removes: about 4 times the size must be free.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libcommon/gameobject.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "benchoptions.h"
#include "serverchild.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// This one name ties the sides together: it is the file on disk, the text of the client file list,
// the last part of the download path and the name both installs ask for.
const char kPackage[] = "Zivoruv_bench.zip";

// True only when the program could be started, was waited for and exited with 0; callers chain
// these calls with && so that a failed step skips the next one.
bool run(const std::string& program, const std::string& commandLine, const std::string& dir = {}) {
    kos::SpawnResult r = kos::spawnWithoutInput(program, commandLine, dir, kos::ShowWindow::Hidden);
    if (!r.ok() || !r.process.wait(-1))
        return false;
    return r.process.exitCode() == 0;
}

// A package of incompressible files (as game data mostly is), stored.
bool makePackage(const std::string& work, int64_t bytes, std::string& package) {
    const std::string content = work + "/content";
    fs::create_directories(content + "/data");
    // The fixed seed gives the same bytes at each start of the benchmark, so figures of the same
    // size are taken on the same package.
    std::mt19937_64 random(42);
    const int64_t fileBytes = 64ll << 20;
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    // Cuts the content into files of at most 64 MiB: 150 MiB gives part0 and part1 of 64 MiB and
    // part2 of 22 MiB, the default 1024 MiB gives 16 equal files.
    for (int64_t done = 0, n = 0; done < bytes; ++n) {
        const int64_t size = std::min(fileBytes, bytes - done);
        std::ofstream out(content + "/data/part" + std::to_string(n) + ".pak", std::ios::binary);
        for (int64_t written = 0; written < size;) {
            // Filled anew for each block: a block written twice would be a repetition that a
            // compressor could find.
            for (uint64_t& word : block)
                word = random();
            const int64_t piece = std::min<int64_t>(static_cast<int64_t>(block.size() * 8), size - written);
            out.write(reinterpret_cast<const char*>(block.data()), piece);
            written += piece;
        }
        done += size;
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // 7zz reads it. Both installs look for this file to tell that the unpack reached its place.
    std::ofstream(content + "/Vek.exe") << "#!/bin/sh\n";
    package = work + "/serve/" + kPackage;
    fs::create_directories(work + "/serve");
    // Run inside the content folder on ".", so that the archive holds relative names and Vek.exe
    // lands directly in the folder it is unpacked to. -mx0 stores without compressing.
    const bool ok = run("7zz", "a -tzip -mx0 -bd -bso0 -bsp0 " + kos::quoteArgument(package) + " .", content);
    // The package holds a copy of all this by now; dropping the loose files leaves their space to
    // the downloads and the unpacked games.
    fs::remove_all(content);
    return ok;
}

bool makeCertificate(const std::string& work, std::string& cert, std::string& key) {
    cert = work + "/cert.pem";
    key = work + "/key.pem";
    // The certificate signs itself, so the same file serves as the CA the clients check against.
    // They connect by address, hence the IP entry in subjectAltName besides the common name.
    return run("openssl",
               "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
               "subjectAltName=IP:127.0.0.1 -keyout " +
                   kos::quoteArgument(key) + " -out " + kos::quoteArgument(cert));
}

// The server: the package and its client file list over HTTPS, with ranges.
pid_t startServer(const std::string& package, const std::string& cert, const std::string& key, int& port) {
    return startServerChild(
        [&] {
            // Lives as long as the child.
            auto* server = new httplib::SSLServer(cert.c_str(), key.c_str());
            // Read once, when the server is set up: the package must be finished by then and stay
            // unchanged while it is served.
            const int64_t size = static_cast<int64_t>(fs::file_size(package));
            server->Get("/download/kivonet/00_clientfile.ini", [](const httplib::Request&, httplib::Response& res) {
                res.set_content(kPackage, "text/plain");
            });
            server->Get(
                std::string("/download/") + kPackage, [package, size](const httplib::Request&, httplib::Response& res) {
                    // Each request has a descriptor of its own, closed by the last callback once
                    // the response is done with. If the open fails, pread fails on -1 too and the
                    // provider ends the response by returning false.
                    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
                    res.set_header("ETag", "\"bench\"");
                    res.set_content_provider(
                        static_cast<size_t>(size), "application/zip",
                        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                            // One 1 MiB buffer for each server thread, kept between calls, so that
                            // parallel requests neither share a buffer nor allocate one for each
                            // piece.
                            static thread_local std::vector<char> buffer(1 << 20);
                            // Sends at most one buffer per call; httplib calls again with a later
                            // offset until the range is complete. Reading at a given offset needs
                            // no file position, so a range may begin anywhere.
                            const ssize_t n =
                                ::pread(fd, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
                            return n > 0 && sink.write(buffer.data(), static_cast<size_t>(n));
                        },
                        [fd](bool) { ::close(fd); });
                });
            const int p = server->bind_to_any_port("127.0.0.1");
            // Left on the heap on purpose: destroying a std::thread that is still joinable would
            // end the process, and the port has to be returned while the server goes on listening.
            new std::thread([server] { server->listen_after_bind(); });
            return p;
        },
        port);
}

// Waits for the game's events.
class Listener final : public IGameListener {
public:
    void OnProgress(uint64_t, uint64_t) override {}
    void OnEvent(int type, int code, std::string info) override {
        std::lock_guard<std::mutex> hold(m_lock);
        // Events are queued rather than kept as a last state, so that several arriving before the
        // waiter wakes are still looked at one by one, in order.
        m_events.push_back({type, code, std::move(info)});
        m_changed.notify_all();
    }
    // The unpack's end (true), or a failure (false, with its text).
    bool waitInstalled(std::string& why) {
        std::unique_lock<std::mutex> hold(m_lock);
        // Counts the events already looked at. It starts at 0, so events that came between the
        // start of the download and this call are not missed.
        for (size_t seen = 0;;) {
            // The limit runs anew for each event, not for the whole install. Progress calls do not
            // extend it, as they add nothing to the queue.
            if (!m_changed.wait_for(hold, std::chrono::minutes(10), [&] { return m_events.size() > seen; })) {
                why = "no event for 10 minutes";
                return false;
            }
            for (; seen < m_events.size(); ++seen) {
                const Event& e = m_events[seen];
                if (e.type == EVENT_TYPE_UNZIP_FINISHED)
                    return true;
                // The same event with code 0 is no failure: it is passed over and the wait goes
                // on.
                if (e.type == EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED && e.code != 0) {
                    why = "event 2, code " + std::to_string(e.code) + ": " + e.info;
                    return false;
                }
            }
        }
    }

private:
    struct Event {
        int type, code;
        std::string info;
    };
    // Guards m_events, which OnEvent fills while waitInstalled reads it; the wait gives the lock
    // up while it sleeps.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool installThroughGame(const std::string& work, int port, double& took) {
    const std::string games = work + "/games-lobby", downloads = work + "/downloads-lobby";
    // What an earlier run left is removed before the clock starts, so each run downloads and
    // unpacks from nothing and the removal is not timed.
    fs::remove_all(games);
    fs::remove_all(downloads);
    CGameObject game;
    game.ID = 82;
    game.Name.set(L"Vek");
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(port) + L"/download/";
    game.SetupFileUrl.set(host);
    game.SetupFileUrl2.set(host);
    game.SetupFileUrl3.set(host);
    game.GameFileName.set(kos::utf8ToWide(kPackage));
    Listener listener;
    game.AddListener(&listener);
    const Clock::time_point start = Clock::now();
    if (!game.StartDownload(kos::utf8ToWide(games + "/VekHero"), kos::utf8ToWide(downloads)))
        return false;
    std::string why;
    const bool ok = listener.waitInstalled(why);
    // Taken before the stop request, so that winding the game object down is not counted as
    // install time.
    took = seconds(start);
    game.RequestStop();
    game.RemoveListener(&listener);
    if (!ok)
        std::fprintf(stderr, "the game object did not install: %s\n", why.c_str());
    // The finished event alone is not enough: the unpacked program must also be in the final
    // folder.
    return ok && fs::exists(games + "/VekHero/Vek.exe");
}

bool installWithCurlAnd7zz(const std::string& work, int port, const std::string& cert, double& took) {
    const std::string games = work + "/games-plain", downloads = work + "/downloads-plain";
    fs::remove_all(games);
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    const std::string file = downloads + "/" + kPackage;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/download/" + kPackage;
    const Clock::time_point start = Clock::now();
    // The time covers the start of both programs as well as their work. --fail turns an HTTP error
    // into a non-zero exit, so an error page is never handed to 7zz.
    const bool ok =
        run("curl",
            "-sS --fail --cacert " + kos::quoteArgument(cert) + " -o " + kos::quoteArgument(file) + " " + url) &&
        run("7zz", "x -y -bd -bso0 -bsp0 -o" + kos::quoteArgument(games + "/VekHero") + " " + kos::quoteArgument(file));
    took = seconds(start);
    // After the clock has stopped: it frees the space of the download without counting against
    // this side.
    fs::remove(file);
    return ok && fs::exists(games + "/VekHero/Vek.exe");
}

// Takes a copy, so the caller's order of runs stays. With an even count it gives the upper of the
// two middle values: 4.0, 4.2, 4.6, 5.0 gives 4.6. The list must not be empty, which holds as runs
// is at least 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const BenchOptions options = parseBenchOptions(argc, argv);
    const int64_t mib = options.mib;
    const int runs = options.runs;
    const std::string& dir = options.dir;
    // mkdtemp replaces the X's in this string itself, so work then names the folder that was made.
    std::string work = dir + "/kivo-install-bench-XXXXXX";
    // The game service's log goes into the working folder: this one.
    if (!::mkdtemp(work.data()) || ::chdir(work.c_str()) != 0) {
        std::fprintf(stderr, "cannot make a folder in %s\n", dir.c_str());
        return 1;
    }
    // The game object's program folder: the download library and 7-Zip.
    const std::string prog = work + "/prog";
    fs::create_directories(prog + "/7z");
    fs::copy_file(std::string(KIVO_BENCH_DIST_DIR) + "/libwebfetch.so", prog + "/libwebfetch.so");
    fs::create_symlink("/usr/bin/7zz", prog + "/7z/7z");
    setenv("KIVO_PROGRAM_DIR", prog.c_str(), 1);

    std::string package, cert, key;
    std::printf("making a %lld MiB package...\n", static_cast<long long>(mib));
    // Making a large package takes a while; without the flush the line could stay in the buffer
    // when the output goes to a pipe.
    std::fflush(stdout);
    // The shift turns MiB into bytes: 1024 becomes 1073741824. The package and the certificate
    // must both exist before the server starts, which reads them.
    if (!makePackage(work, mib << 20, package) || !makeCertificate(work, cert, key)) {
        std::fprintf(stderr, "cannot make the package or the certificate (7zz, openssl)\n");
        fs::remove_all(work);
        return 1;
    }
    setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
    int port = 0;
    if (startServer(package, cert, key, port) <= 0) {
        std::fprintf(stderr, "cannot start the server\n");
        fs::remove_all(work);
        return 1;
    }

    std::vector<double> lobby, plain;
    // The two ways take turns within each run, so that a slow drift of the machine's speed touches
    // both sides. One failure ends the benchmark without a median.
    for (int i = 0; i < runs; ++i) {
        double a = 0, b = 0;
        if (!installThroughGame(work, port, a) || !installWithCurlAnd7zz(work, port, cert, b)) {
            fs::remove_all(work);
            return 1;
        }
        lobby.push_back(a);
        plain.push_back(b);
        std::printf("run %d: game object %.2f s, curl + 7zz %.2f s\n", i + 1, a, b);
        std::fflush(stdout);
    }
    fs::remove_all(work);

    // The ratio is that of the two medians, not the median of the runs' ratios: 10, 12, 11 s
    // against 10, 11, 10 s gives 11 / 10 = 1.100.
    const double l = median(lobby), p = median(plain);
    std::printf("median of %d runs, %lld MiB package, download over loopback (HTTPS) then unpack\n", runs,
                static_cast<long long>(mib));
    std::printf("%-28s %12s %12s %8s   %s\n", "", "game object", "curl + 7zz", "ratio", "target");
    // The target is only printed beside the ratio: a ratio above it still ends with exit code 0.
    std::printf("%-28s %12.2f %12.2f %8.3f   %s\n", "install, s", l, p, l / p, "<= 1.05");
    return 0;
}
