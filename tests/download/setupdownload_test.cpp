// A game's setup download end to end: the game object, the download manager
// and the real download library from the program folder, against the sample
// platform's download service and its misbehaviours.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "libcommon/downloadmanager.h"
#include "libcommon/gameobject.h"
#include "oslayer/clock.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "gamefixtures.h"
#include "sampleplatform.h"
#include "sandbox.h"
#include "smalldisk.h"
#include "testlistener.h"
#include "gamestateprobe.h"

namespace {

namespace fs = std::filesystem;
using kivotest::GameCall;

constexpr int kGameId = 82;
const char* const kPackagePath = "/download/Zivoruv_full.zip";

// Records the calls of a game like the game page, and what the package file
// holds when the download reports its end (the unpack that follows may
// remove it).
class PackageListener final : public kivotest::TestListener {
public:
    explicit PackageListener(CGameObject& game) : m_game(game) {}

    void OnEvent(int type, int code, std::string info) override {
        if (type == EVENT_TYPE_DOWNLOAD_FINISHED) {
            std::string bytes;
            kos::readWholeFile(kos::wideToUtf8(m_game.Installer().GetPackagePath()), bytes);
            std::lock_guard<std::mutex> hold(m_lock);
            m_package = std::move(bytes);
        }
        TestListener::OnEvent(type, code, std::move(info));
    }
    std::optional<std::string> packageAtFinish() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_package;
    }

private:
    CGameObject& m_game;
    std::mutex m_lock;
    std::optional<std::string> m_package;
};

class SetupDownload : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        // The library reads its scale when it is loaded, with the first game
        // that downloads: its stall limit of 60 s becomes 6 s, room enough
        // for a busy machine.
        sandbox.setEnv("KIVO_TIME_SCALE", "0.1");
        kos::setTimeScale(0.01);
        const std::string prog = sandbox.useProgramDir();
        const char* dist = std::getenv("KIVO_DIST_DIR");
        ASSERT_TRUE(dist);
        fs::copy_file(std::string(dist) + "/libwebfetch.so", prog + "libwebfetch.so");
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
        host = L"127.0.0.1:" + std::to_wstring(platform.port());

        game = std::make_unique<CGameObject>();
        game->ID = kGameId;
        game->Name.set(L"Vek");
        game->SetupFileUrl.set(host + L"/download/");
        game->SetupFileUrl2.set(host + L"/download/");
        game->SetupFileUrl3.set(host + L"/download/");
        game->GameFileName.set(L"Other.zip");  // used only when the client file list fails
        listener = std::make_unique<PackageListener>(*game);
        game->AddListener(listener.get());
    }
    void TearDown() override {
        game.reset();
        kos::setTimeScale(1.0);
    }

    bool start() { return game->StartDownload(kos::utf8ToWide(sandbox.path("games/Vek")), downloads()); }
    std::wstring downloads() const { return kos::utf8ToWide(sandbox.path("down")); }
    std::string packageFile() const { return sandbox.path("down/82/Zivoruv_full.zip"); }
    std::string servedPackage() const {
        return kivotest::readFile(platform.stateDir() + "/site/download/Zivoruv_full.zip");
    }

    // The next n events, skipping progress.
    std::vector<GameCall> events(size_t n) {
        std::vector<GameCall> out;
        while (out.size() < n) {
            std::optional<GameCall> call = listener->nextEvent(60000);
            if (!call)
                break;
            out.push_back(*call);
        }
        return out;
    }
    // Waits until the library's part of the package holds the bytes (those
    // before a stall).
    bool partHolds(int64_t bytes) {
        const std::string part = packageFile() + ".part";
        for (int i = 0; i < 3000 && kos::fileSize(part) < bytes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return kos::fileSize(part) >= bytes;
    }
    // Waits until a pause has cleared the downloading flag.
    bool paused() {
        for (int i = 0; i < 3000 && game->IsDownloading(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !game->IsDownloading();
    }
    // True when no event arrives for a while.
    bool quiet(int64_t ms = 1000) { return !listener->nextEvent(ms); }

    int requestsTo(const std::string& scheme, const std::string& path) const {
        int n = 0;
        for (const std::string& line : platform.requests())
            if (line.find("\"scheme\":\"" + scheme + "\"") != std::string::npos &&
                line.find("\"path\":\"" + path + "\"") != std::string::npos)
                ++n;
        return n;
    }
    std::string downloadLog() const { return kivotest::readFile(platform.stateDir() + "/downloads.log"); }

    kivotest::SamplePlatform platform;
    std::wstring host;
    std::unique_ptr<CGameObject> game;
    std::unique_ptr<PackageListener> listener;
};

std::string failedText(int pass, const std::string& url, const std::string& error) {
    return "[" + std::to_string(pass) + "]times download error,Url:" + url + ",Err:" + error;
}
std::string fallbackText(int pass, const std::string& url) {
    return "[" + std::to_string(pass) + "]URLDownloadToFile error,Url:" + url;
}

// ---- the first pass

TEST_F(SetupDownload, FirstPassDownloadsThePackageTheClientListNames) {
    // The folder as the page may give it, with a backslash.
    ASSERT_TRUE(game->StartDownload(kos::utf8ToWide(sandbox.path("games/Vek")), downloads() + L"\\sub"));
    EXPECT_TRUE(game->IsDownloading());
    std::vector<GameCall> calls;
    std::optional<GameCall> call;
    while ((call = listener->next(60000)) && !call->isEvent())
        calls.push_back(*call);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->type, EVENT_TYPE_DOWNLOAD_FINISHED) << call->info;
    EXPECT_EQ(call->code, KIVO_ERROR_OK);

    EXPECT_EQ(game->Installer().GetPackagePath(), kos::utf8ToWide(sandbox.path("down/sub/82/Zivoruv_full.zip")));
    EXPECT_TRUE(listener->packageAtFinish() == servedPackage()) << "the package differs from the served one";
    EXPECT_EQ(requestsTo("https", kPackagePath), 1);
    EXPECT_EQ(requestsTo("https", "/download/Other.zip"), 0);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().done, servedPackage().size());
    EXPECT_EQ(calls.back().total, servedPackage().size());
}

// ---- server behaviours

struct ServerBehaviour {
    const char* name;
    const char* switches;    // download-switches.txt
    const char* faults;      // for the package's path
    std::string firstError;  // the library's error text of the first failure; empty: no failure
    bool givesUp;            // all six passes fail
    int rangedStatus;        // status of the request that resumed at the cut; 0: none was made
};

const ServerBehaviour kBehaviours[] = {
    {"Plain", "", "", "", false, 0},
    {"CutConnectionResumes", "", "truncate=500000 times=1", "", false, 206},
    {"NoRangeSupportRestarts", "norange", "truncate=500000 times=1", "", false, 200},
    {"ChangedValidatorRestarts", "changing_validator", "truncate=500000 times=1", "", false, 200},
    {"DroppedConnectionFallsBack", "", "drop times=1", "Send Request fail.", false, 0},
    {"ServerErrorFallsBack", "", "status=503 times=1", "Send Request fail.", false, 0},
    {"StallFallsBack", "", "stall=8000 stall_after=300000 times=1", "Send Request fail.", false, 0},
    {"NotFoundGivesUp", "", "status=404", "Send Request fail.", true, 0},
    {"AlwaysTruncatedGivesUp", "", "truncate=500000", "Retry times max.", true, 206},
};

// The status of the first request that asked for the rest after byte from,
// 0 when there was none.
int rangedStatus(const std::string& log, int64_t from = 500000) {
    size_t at = log.find("range=bytes=" + std::to_string(from) + "-");
    if (at == std::string::npos)
        return 0;
    size_t status = log.find("status=", at);
    return status == std::string::npos ? -1 : std::atoi(log.c_str() + status + 7);
}

class ServerBehaviourCase : public SetupDownload, public testing::WithParamInterface<ServerBehaviour> {};

TEST_P(ServerBehaviourCase, DownloadEndsAsTheServerAllows) {
    const ServerBehaviour& c = GetParam();
    kivotest::writeFile(platform.stateDir() + "/download-switches.txt", c.switches);
    if (*c.faults)
        platform.setFaults(std::string("GET ") + kPackagePath + " " + c.faults + "\n");
    const std::string url = "https://" + kos::wideToUtf8(host) + kPackagePath;
    ASSERT_TRUE(start());

    if (c.givesUp) {
        std::vector<GameCall> got = events(12);
        ASSERT_EQ(got.size(), 12u);
        for (int pass = 1; pass <= 6; ++pass) {
            const std::string passUrl = (pass % 2 ? "https://" : "http://") + kos::wideToUtf8(host) + kPackagePath;
            const GameCall& library = got[2 * (pass - 1)];
            const GameCall& fallback = got[2 * (pass - 1) + 1];
            EXPECT_EQ(library.type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
            EXPECT_EQ(library.code, KIVO_ERROR_DOWNLOAD_FAILED);
            EXPECT_EQ(library.info.rfind(failedText(pass, passUrl, ""), 0), 0u) << library.info;
            EXPECT_EQ(fallback.type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
            EXPECT_EQ(fallback.code, KIVO_ERROR_DOWNLOAD_FAILED);
            EXPECT_EQ(fallback.info, fallbackText(pass, passUrl));
        }
        EXPECT_EQ(got[0].info, failedText(1, url, c.firstError));
        EXPECT_TRUE(quiet());
        EXPECT_FALSE(game->IsDownloading());
        EXPECT_FALSE(fs::exists(packageFile()));
    } else {
        std::vector<GameCall> got = events(c.firstError.empty() ? 1 : 2);
        ASSERT_FALSE(got.empty());
        if (!c.firstError.empty()) {
            EXPECT_EQ(got[0].type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
            EXPECT_EQ(got[0].code, KIVO_ERROR_DOWNLOAD_FAILED);
            EXPECT_EQ(got[0].info, failedText(1, url, c.firstError));
        }
        ASSERT_EQ(got.back().type, EVENT_TYPE_DOWNLOAD_FINISHED) << got.back().info << " / " << got.front().info;
        EXPECT_EQ(got.back().code, KIVO_ERROR_OK);
        EXPECT_TRUE(listener->packageAtFinish() == servedPackage()) << "the package differs from the served one";
        EXPECT_FALSE(fs::exists(packageFile() + ".part"));
    }
    EXPECT_EQ(rangedStatus(downloadLog()), c.rangedStatus) << downloadLog();
}

INSTANTIATE_TEST_SUITE_P(Server, ServerBehaviourCase, testing::ValuesIn(kBehaviours),
                         [](const testing::TestParamInfo<ServerBehaviour>& row) { return row.param.name; });

// ---- the passes

TEST_F(SetupDownload, SixPassesWithHttpsFailingEndOverHttpAtTheThirdLocation) {
    // No trusted certificate: every https request fails.
    sandbox.unsetEnv("CURL_CA_BUNDLE");
    sandbox.unsetEnv("SSL_CERT_FILE");
    game->SetupFileUrl.set(host + L"/missing1/");
    game->SetupFileUrl2.set(host + L"/missing2/");
    ASSERT_TRUE(start());

    const std::string h = kos::wideToUtf8(host);
    const std::string urls[] = {"https://" + h + "/missing1/Other.zip", "http://" + h + "/missing1/Other.zip",
                                "https://" + h + "/missing2/Other.zip", "http://" + h + "/missing2/Other.zip",
                                "https://" + h + "/download/Other.zip"};
    std::vector<GameCall> got = events(11);
    ASSERT_EQ(got.size(), 11u);
    for (int pass = 1; pass <= 5; ++pass) {
        EXPECT_EQ(got[2 * (pass - 1)].info, failedText(pass, urls[pass - 1], "Send Request fail."));
        EXPECT_EQ(got[2 * (pass - 1) + 1].info, fallbackText(pass, urls[pass - 1]));
    }
    EXPECT_EQ(got[10].type, EVENT_TYPE_DOWNLOAD_FINISHED) << got[10].info;
    EXPECT_EQ(GameStateProbe::downloadAttempt(*game).load(), 5);
    EXPECT_TRUE(listener->packageAtFinish() == servedPackage()) << "the package differs from the served one";

    // Over http, the library and then the fallback tried each missing
    // package once; the sixth pass found the list and the package.
    EXPECT_EQ(requestsTo("http", "/missing1/Other.zip"), 2);
    EXPECT_EQ(requestsTo("http", "/missing2/Other.zip"), 2);
    EXPECT_EQ(requestsTo("http", "/download/kivonet/00_clientfile.ini"), 1);
    EXPECT_EQ(requestsTo("http", kPackagePath), 1);
    EXPECT_EQ(requestsTo("https", kPackagePath), 0);
}

TEST_F(SetupDownload, WithoutTheLibraryThreeRefusedStartsGiveUp) {
    fs::remove(sandbox.path("prog/libwebfetch.so"));
    ASSERT_TRUE(start());
    std::vector<GameCall> got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    EXPECT_EQ(got[0].code, KIVO_ERROR_DOWNLOAD_FAILED);
    EXPECT_EQ(got[0].info, "");
    EXPECT_FALSE(game->IsDownloading());
    EXPECT_TRUE(quiet());
    // No transfer and no fallback took place.
    EXPECT_EQ(requestsTo("https", kPackagePath) + requestsTo("http", kPackagePath), 0);
}

TEST_F(SetupDownload, LastPassFailureClearsTheFlagWithAnEmptyTextForAnUnknownCode) {
    game->isDownloading = true;
    GameStateProbe::downloadAttempt(*game) = 5;
    const std::string url = platform.url("/download/missing.zip");
    EXPECT_TRUE(game->DownloadFinished(packageFile(), false, 9, url));
    std::vector<GameCall> got = events(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].info, failedText(6, url, ""));
    EXPECT_EQ(got[1].info, fallbackText(6, url));
    EXPECT_FALSE(game->IsDownloading());
    EXPECT_EQ(GameStateProbe::downloadAttempt(*game).load(), 6);
    EXPECT_EQ(game->RunningWorkers(), 0);
}

// ---- a full disk

struct FullDisk {
    const char* name;
    const char* faults;  // for the package's path
    const char* libraryError;
    int requests;  // of the package, library and fallback together
};

void PrintTo(const FullDisk& c, std::ostream* os) { *os << c.name; }

const FullDisk kFullDisks[] = {
    // The library runs out of room: the fallback would too, and is not tried.
    {"LibraryRunsOutOfRoom", "", "", 1},
    // The library fails for another reason; the fallback runs out of room.
    {"FallbackRunsOutOfRoom", "status=503 times=1", "Send Request fail.", 2},
};

class FullDiskCase : public SetupDownload, public testing::WithParamInterface<FullDisk> {};

// The download folder on a disk with room for half the package: the
// download gives up at the first write that finds no room, says so with
// the folder and the room the package needs, and leaves nothing under the
// package's name.
TEST_P(FullDiskCase, DownloadStopsAndNamesTheFolder) {
    const FullDisk& c = GetParam();
    const uint64_t size = servedPackage().size();
    kivotest::SmallDisk disk(sandbox.path("down"), size / 2);
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    if (*c.faults)
        platform.setFaults(std::string("GET ") + kPackagePath + " " + c.faults + "\n");
    const std::string url = "https://" + kos::wideToUtf8(host) + kPackagePath;
    ASSERT_TRUE(start());

    std::vector<GameCall> got = events(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    EXPECT_EQ(got[0].code, KIVO_ERROR_DOWNLOAD_FAILED);
    EXPECT_EQ(got[0].info, failedText(1, url, c.libraryError));
    EXPECT_EQ(got[1].type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    EXPECT_EQ(got[1].code, KIVO_ERROR_DISK_FULL) << got[1].info;
    EXPECT_EQ(got[1].info, std::to_string(size) + " " + sandbox.path("down/82"));
    EXPECT_TRUE(quiet());
    EXPECT_FALSE(game->IsDownloading());
    EXPECT_EQ(game->RunningWorkers(), 0);
    EXPECT_FALSE(fs::exists(packageFile()));
    EXPECT_EQ(requestsTo("https", kPackagePath) + requestsTo("http", kPackagePath), c.requests);
    const std::string log = kivotest::logText();
    EXPECT_NE(log.find("no space in " + sandbox.path("down/82")), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Disk, FullDiskCase, testing::ValuesIn(kFullDisks),
                         [](const testing::TestParamInfo<FullDisk>& row) { return row.param.name; });

// ---- a package already on disk

// The library and the fallback only ever put a finished file under the
// package's name, so whatever stands there is whole, whatever its size: it
// is unpacked, not fetched again.
TEST_F(SetupDownload, PackageOnDiskIsUnpackedWithoutDownloadWhateverItsSize) {
    for (int64_t size : {int64_t(303000000), int64_t(1499999999), int64_t(1500000000)}) {
        SCOPED_TRACE(size);
        fs::create_directories(sandbox.path("down/82"));
        kivotest::writeFile(packageFile(), "");
        fs::resize_file(packageFile(), size);
        ASSERT_TRUE(start());
        std::vector<GameCall> got = events(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, EVENT_TYPE_UNZIP_START);
        EXPECT_FALSE(listener->packageAtFinish());
        EXPECT_EQ(requestsTo("https", kPackagePath), 0);
        game->JoinWorkers();
        listener->drain();
    }
}

// ---- pause and shut-down

TEST_F(SetupDownload, PausedDownloadResumesWhereItStopped) {
    platform.setFaults(std::string("GET ") + kPackagePath + " stall=20000 stall_after=300000 times=1\n");
    ASSERT_TRUE(start());
    const std::string path = packageFile();
    ASSERT_TRUE(partHolds(300000));

    ASSERT_TRUE(game->Pause());
    ASSERT_TRUE(paused());
    EXPECT_FALSE(CDownloadManager::Instance().HasTask(path));
    EXPECT_TRUE(quiet(500));

    // The resume starts the download again; the library goes on from its part.
    ASSERT_TRUE(game->Resume());
    std::vector<GameCall> got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, EVENT_TYPE_DOWNLOAD_FINISHED) << got[0].info;
    EXPECT_TRUE(listener->packageAtFinish() == servedPackage()) << "the package differs from the served one";
    const std::string log = downloadLog();
    EXPECT_NE(log.find("range=bytes=300000- if-range=\""), std::string::npos) << log;
    EXPECT_EQ(rangedStatus(log, 300000), 206) << log;
}

TEST_F(SetupDownload, PauseDuringTheFallbackEndsTheDownloadQuietly) {
    // The server falls silent for far longer than the transfer's own stall
    // limit: only the pause can end the transfer soon.
    platform.setFaults(std::string("GET ") + kPackagePath + " status=503 times=1\n" + "GET " + kPackagePath +
                       " stall=600000 stall_after=300000\n");
    ASSERT_TRUE(start());
    std::vector<GameCall> got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, KIVO_ERROR_DOWNLOAD_FAILED);
    // The fallback has its first bytes.
    std::optional<GameCall> call;
    while ((call = listener->next(60000)) && (call->isEvent() || call->done < 300000)) {
    }
    ASSERT_TRUE(call);

    const auto pausedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(game->Pause());
    ASSERT_TRUE(paused());
    // Returns once the fallback, inside the library's report, has ended:
    // the game is released at once, not when the transfer's stall limit
    // (30 s) strikes.
    CDownloadManager::Instance().ReleaseGame(game.get());
    EXPECT_LT(std::chrono::steady_clock::now() - pausedAt, std::chrono::seconds(10));

    EXPECT_TRUE(quiet(500));
    EXPECT_FALSE(fs::exists(packageFile()));
    EXPECT_EQ(requestsTo("https", kPackagePath), 2);
}

TEST_F(SetupDownload, GameGoingAwayStopsItsTransfer) {
    // The library's stall limit at its full 60 s: the stalled transfer stays
    // the library's until the game goes.
    sandbox.setEnv("KIVO_TIME_SCALE", "1");
    platform.setFaults(std::string("GET ") + kPackagePath + " stall=20000 stall_after=300000\n");
    ASSERT_TRUE(start());
    const std::string path = packageFile();
    ASSERT_TRUE(partHolds(300000));
    ASSERT_TRUE(CDownloadManager::Instance().HasTask(path));

    game.reset();
    EXPECT_FALSE(CDownloadManager::Instance().HasTask(path));
    // The library keeps the part for a later start.
    EXPECT_GE(kos::fileSize(path + ".part"), 300000);
    EXPECT_FALSE(fs::exists(path));
    // Its late report of the stop, a second on, reaches nobody.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

}  // namespace
