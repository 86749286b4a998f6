// A game's setup download end to end: the game object, the download manager
// and the real download library from the program folder, against the sample
// platform's download service and its misbehaviours.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libcommon/downloadmanager.h"
#include "libcommon/gamelibrary.h"
#include "libcommon/gameobject.h"
#include "oslayer/clock.h"
#include "oslayer/curlpolicy.h"
#include "oslayer/files.h"
#include "oslayer/http.h"
#include "oslayer/text.h"
#include "fakechild.h"
#include "gamefixtures.h"
#include "httpfixture.h"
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
        // that downloads: its stall limit of 60 s, which also bounds the
        // connection's set-up, becomes 6 s, stretched on a loaded machine,
        // where a TLS handshake alone may take longer; never past the
        // library's own limits, so that a stall that must outlast the limit
        // (by half) stays within the sample platform's longest (120 s).
        libraryScale = std::min(kivotest::stretchedScale(0.1), 1.0);
        sandbox.setEnv("KIVO_TIME_SCALE", std::to_string(libraryScale));
        kos::setTimeScale(kivotest::stretchedScale(0.01));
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
    // The progress reports up to the next event, which is returned.
    std::optional<GameCall> reportsUntilEvent(std::vector<GameCall>& reports) {
        std::optional<GameCall> call;
        while ((call = listener->next(60000)) && !call->isEvent())
            reports.push_back(*call);
        return call;
    }
    // The library's stall limit in this run.
    std::chrono::milliseconds stallLimit() const {
        return std::chrono::milliseconds(std::llround(webfetchStallMs * libraryScale));
    }
    // A server's silence that outlasts the library's stall limit, as the
    // text of a fault's stall.
    std::string stallPastTheLimit() const { return std::to_string(stallLimit().count() * 3 / 2); }
    // Faults for the package's path; "stall=past-limit" stands for a stall
    // past the library's limit.
    void setPackageFaults(std::string faults) {
        const std::string pastLimit = "stall=past-limit";
        const size_t at = faults.find(pastLimit);
        if (at != std::string::npos)
            faults.replace(at, pastLimit.size(), "stall=" + stallPastTheLimit());
        platform.setFaults(std::string("GET ") + kPackagePath + " " + faults + "\n");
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
    // The download log's lines of the package's requests, from line `from` of the log on.
    std::vector<std::string> packageRequests(size_t from = 0) const {
        std::vector<std::string> out;
        std::istringstream lines(downloadLog());
        std::string line;
        for (size_t i = 0; std::getline(lines, line); ++i)
            if (i >= from && line.rfind(std::string("GET ") + kPackagePath + " ", 0) == 0)
                out.push_back(line);
        return out;
    }
    size_t downloadLogLines() const {
        const std::string log = downloadLog();
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    // The library's own stall limit, at full length.
    static constexpr int64_t webfetchStallMs = 60000;
    double libraryScale = 1;
    kivotest::SamplePlatform platform;
    std::wstring host;
    std::unique_ptr<CGameObject> game;
    std::unique_ptr<PackageListener> listener;
};

std::string failedText(int pass, const std::string& url, const std::string& error) {
    return "[" + std::to_string(pass) + "]times download error,Url:" + url + ",Err:" + error;
}
std::string givenUpText(int pass, const std::string& url, const std::string& error) {
    return "[" + std::to_string(pass) + "]download given up,Url:" + url + ",Err:" + error;
}

// ---- the first pass

TEST_F(SetupDownload, FirstPassDownloadsThePackageTheClientListNames) {
    // The folder as the page may give it, with a backslash.
    ASSERT_TRUE(game->StartDownload(kos::utf8ToWide(sandbox.path("games/Vek")), downloads() + L"\\sub"));
    EXPECT_TRUE(game->IsDownloading());
    std::vector<GameCall> calls;
    std::optional<GameCall> call = reportsUntilEvent(calls);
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
    bool givesUp;            // every pass fails
    int rangedStatus;        // status of the request that resumed at the cut; 0: none was made
};

void PrintTo(const ServerBehaviour& c, std::ostream* os) { *os << c.name; }

const ServerBehaviour kBehaviours[] = {
    {"Plain", "", "", "", false, 0},
    {"CutConnectionResumes", "", "truncate=500000 times=1", "", false, 206},
    {"NoRangeSupportRestarts", "norange", "truncate=500000 times=1", "", false, 200},
    {"ChangedValidatorRestarts", "changing_validator", "truncate=500000 times=1", "", false, 200},
    {"DroppedConnectionFallsBack", "", "drop times=1", "Send Request fail.", false, 0},
    {"ServerErrorFallsBack", "", "status=503 times=1", "Send Request fail.", false, 0},
    {"StallFallsBack", "", "stall=past-limit stall_after=300000 times=1", "Send Request fail.", false, 0},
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
        setPackageFaults(c.faults);
    const std::string url = "https://" + kos::wideToUtf8(host) + kPackagePath;
    ASSERT_TRUE(start());

    if (c.givesUp) {
        // Two passes at each of the three locations, over https only; the
        // last one's failure gives the download up, and says so once.
        std::vector<GameCall> got = events(6);
        ASSERT_EQ(got.size(), 6u);
        for (int pass = 1; pass <= 6; ++pass) {
            const GameCall& e = got[pass - 1];
            EXPECT_EQ(e.type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
            EXPECT_EQ(e.code, KIVO_ERROR_DOWNLOAD_FAILED);
            EXPECT_EQ(e.info.rfind(pass < 6 ? failedText(pass, url, "") : givenUpText(6, url, ""), 0), 0u) << e.info;
        }
        EXPECT_EQ(got[0].info, failedText(1, url, c.firstError));
        EXPECT_TRUE(quiet());
        EXPECT_FALSE(game->IsDownloading());
        EXPECT_FALSE(fs::exists(packageFile()));
        EXPECT_EQ(requestsTo("http", kPackagePath), 0);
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

// Someone on the line answers plain http with a package of its own, whose
// launcher would run once installed, while the download host's https is of
// no use: its certificate is one nothing trusts, or it redirects the package
// to plain http. Nothing is asked over plain http, so nothing of it is
// taken, unpacked or run; the log says why each pass failed.
struct ForgingLine {
    const char* name;
    bool trustPlatform;
    const char* faults;  // "{HTTP}" stands for the platform's plain-http address
    const char* logged;  // why the first pass failed
};

void PrintTo(const ForgingLine& c, std::ostream* os) { *os << c.name; }

const ForgingLine kForgingLines[] = {
    {"CertificateNotTrusted", false, "",
     "the server's https certificate is not trusted (or its TLS handshake failed); nothing is taken over plain http "
     "instead"},
    {"PackageRedirectedToPlainHttp", true,
     "GET /download/Zivoruv_full.zip scheme=https status=302 location={HTTP}/download/Zivoruv_full.zip\n",
     "a redirect to a protocol other than https"},
};

class ForgedHttp : public SetupDownload {
protected:
    // The forged package and its client file list, served on plain http.
    void forge() {
        const std::string forged = platform.stateDir() + "/site/forged/download/";
        const std::string content = sandbox.path("forged");
        kivotest::installFakeChild(content, "launcher.exe", {{"RECORD", forgedRan()}});
        kivotest::installFakeChild(content, "Vek.exe", {{"RECORD", forgedRan()}});
        fs::create_directories(forged + "kivonet");
        kivotest::writeFile(forged + "kivonet/00_clientfile.ini", "Zivoruv_full.zip\r\n");
        const std::string zip =
            "cd '" + content + "' && 7zz a -tzip -bd -bso0 -bsp0 '" + forged + "Zivoruv_full.zip' .";
        ASSERT_EQ(std::system(zip.c_str()), 0);
        kivotest::writeFile(platform.stateDir() + "/download-switches.txt", "forged_http\n");
        game->GameFileName.set(L"Zivoruv_full.zip");
        game->ClientExeName.set(L"Vek.exe");
        game->LauncherExeName.set(L"launcher.exe");
        // The forger answers: a plain-http fetch would get its package.
        kos::HttpRequest plain;
        plain.url = platform.url(kPackagePath);
        ASSERT_EQ(kos::httpFetch(plain).body, kivotest::readFile(forged + "Zivoruv_full.zip"));
    }
    std::string forgedRan() const { return sandbox.path("forged-launcher.rec"); }
    std::string withPlainHttp(std::string faults) const {
        for (size_t at; (at = faults.find("{HTTP}")) != std::string::npos;)
            faults.replace(at, 6, platform.url("", "http"));
        return faults;
    }
    // Not one plain-http request since request `from` of the platform's log.
    void expectNoPlainHttpSince(size_t from) const {
        const std::vector<std::string> requests = platform.requests();
        for (size_t i = from; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].find("\"scheme\":\"http\""), std::string::npos) << requests[i];
    }
};

class LineForgesHttp : public ForgedHttp, public testing::WithParamInterface<ForgingLine> {};

TEST_P(LineForgesHttp, NothingOfItIsTaken) {
    const ForgingLine& c = GetParam();
    if (!c.trustPlatform) {
        sandbox.unsetEnv("CURL_CA_BUNDLE");
        sandbox.unsetEnv("SSL_CERT_FILE");
        sandbox.unsetEnv("SSL_CERT_DIR");
    }
    forge();
    platform.setFaults(withPlainHttp(c.faults));
    const size_t before = platform.requests().size();
    ASSERT_TRUE(start());

    const std::string url = "https://" + kos::wideToUtf8(host) + kPackagePath;
    std::vector<GameCall> got = events(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got.back().code, KIVO_ERROR_DOWNLOAD_FAILED);
    EXPECT_EQ(got.back().info, givenUpText(6, url, "Send Request fail."));
    for (const GameCall& e : got)
        EXPECT_NE(e.type, EVENT_TYPE_UNZIP_START) << "nothing is unpacked";
    EXPECT_TRUE(quiet());
    EXPECT_FALSE(game->IsDownloading());
    game->JoinWorkers();

    // Not one plain-http request, for the list or the package.
    expectNoPlainHttpSince(before);
    EXPECT_FALSE(fs::exists(packageFile()));
    EXPECT_FALSE(fs::exists(sandbox.path("games/Vek")));
    EXPECT_FALSE(fs::exists(forgedRan())) << "the forged launcher ran";
    const std::string log = kivotest::logText();
    EXPECT_NE(log.find("Vek: the setup package is fetched over verified https only; no pass falls back to plain http."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("Vek: pass 1 of the setup package failed: ") + c.logged + ". Url:" + url),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Https, LineForgesHttp, testing::ValuesIn(kForgingLines),
                         [](const testing::TestParamInfo<ForgingLine>& row) { return row.param.name; });

// The client file list's https redirects to plain http, where the forger
// names a package of its own. The list is not taken: the pass fetches the
// catalogue's package over https, and the log names both addresses.
TEST_F(ForgedHttp, ClientListRedirectedToPlainHttpIsNotTaken) {
    forge();
    kivotest::writeFile(platform.stateDir() + "/site/forged/download/kivonet/00_clientfile.ini",
                        "Zivoruv_forged.zip\r\n");
    const std::string list = "/download/kivonet/00_clientfile.ini";
    platform.setFaults(withPlainHttp("GET " + list + " scheme=https status=302 location={HTTP}" + list + "\n"));
    const size_t before = platform.requests().size();
    ASSERT_TRUE(start());

    std::vector<GameCall> got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, EVENT_TYPE_DOWNLOAD_FINISHED) << got[0].info;
    EXPECT_TRUE(listener->packageAtFinish() == servedPackage()) << "the package differs from the served one";
    EXPECT_EQ(requestsTo("https", "/download/Zivoruv_forged.zip"), 0);
    expectNoPlainHttpSince(before);
    const std::string log = kivotest::logText();
    EXPECT_NE(log.find(platform.url(list, "https") + " was redirected to " + platform.url(list, "http") +
                       ", which is refused: what starts on https goes on over https only"),
              std::string::npos)
        << log;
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
    std::vector<GameCall> got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].info, givenUpText(6, url, ""));
    EXPECT_TRUE(quiet());
    EXPECT_FALSE(game->IsDownloading());
    EXPECT_EQ(GameStateProbe::downloadAttempt(*game).load(), 6);
    EXPECT_EQ(game->RunningWorkers(), 0);
}

// ---- the passes follow the locations

struct LocationsCase {
    const char* name;
    std::vector<std::wstring> locations;  // SetupFileUrl, 2, 3; "<host>" stands for the platform's
    std::vector<int> passes;              // the pass numbers the events name, in order
};

void PrintTo(const LocationsCase& c, std::ostream* os) { *os << c.name; }

const LocationsCase kLocations[] = {
    // Empty locations are skipped, not tried with no host.
    {"OneLocationTwoPasses", {L"<host>/download/", L"", L""}, {1, 2}},
    {"SecondLocationOnly", {L"", L"<host>/download/", L""}, {3, 4}},
    // A location written with a scheme is asked over https all the same.
    {"LocationsWithSchemes", {L"http://<host>/download/", L"", L"HTTPS://<host>/download/"}, {1, 2, 5, 6}},
    // One of another scheme is no address of the package.
    {"OtherSchemeSkipped", {L"ftp://<host>/download/", L"<host>/download/", L""}, {3, 4}},
};

class PassesOfLocations : public SetupDownload, public testing::WithParamInterface<LocationsCase> {};

TEST_P(PassesOfLocations, EachSetLocationIsAskedOverHttpsTwice) {
    const LocationsCase& c = GetParam();
    GameText* const fields[] = {&game->SetupFileUrl, &game->SetupFileUrl2, &game->SetupFileUrl3};
    for (size_t i = 0; i < 3; ++i) {
        std::wstring location = c.locations[i];
        const size_t at = location.find(L"<host>");
        if (at != std::wstring::npos)
            location.replace(at, 6, host);
        fields[i]->set(location);
    }
    setPackageFaults("status=404");
    ASSERT_TRUE(start());

    std::vector<GameCall> got = events(c.passes.size());
    ASSERT_EQ(got.size(), c.passes.size());
    const std::string url = "https://" + kos::wideToUtf8(host) + kPackagePath;
    for (size_t i = 0; i < got.size(); ++i) {
        const int pass = c.passes[i];
        EXPECT_EQ(got[i].info, i + 1 < got.size() ? failedText(pass, url, "Send Request fail.")
                                                  : givenUpText(pass, url, "Send Request fail."));
    }
    EXPECT_TRUE(quiet());
    EXPECT_FALSE(game->IsDownloading());
    EXPECT_EQ(requestsTo("https", kPackagePath), static_cast<int>(c.passes.size()));
    EXPECT_EQ(requestsTo("http", kPackagePath), 0);
    // Every address the passes took has the platform's host.
    const std::string log = kivotest::logText();
    for (size_t at = log.find("The url of setup package is"); at != std::string::npos;
         at = log.find("The url of setup package is", at + 1))
        EXPECT_EQ(log.compare(at + 27, url.size(), url), 0) << log.substr(at, 120);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, PassesOfLocations, testing::ValuesIn(kLocations),
                         [](const testing::TestParamInfo<LocationsCase>& row) { return row.param.name; });

// The log tells the player's helpers which failure it was.
struct NamedFailure {
    const char* name;
    const char* faults;  // for the package's path
    bool closedPort;     // the location names a port nothing listens on
    const char* logged;
};

void PrintTo(const NamedFailure& c, std::ostream* os) { *os << c.name; }

const NamedFailure kNamedFailures[] = {
    {"NotFound", "status=404", false, "the server has no such file (HTTP 404)"},
    {"ServerError", "status=503", false, "server error (HTTP 503)"},
    {"NoLine", "", true, "no line to the server"},
};

class FailureInTheLog : public SetupDownload, public testing::WithParamInterface<NamedFailure> {};

TEST_P(FailureInTheLog, SaysWhichFailureItWas) {
    const NamedFailure& c = GetParam();
    game->SetupFileUrl2.set(L"");
    game->SetupFileUrl3.set(L"");
    if (c.closedPort) {
        int port;
        {
            kivotest::ScriptedHttpServer gone;
            port = gone.port();
        }
        game->SetupFileUrl.set(L"127.0.0.1:" + std::to_wstring(port) + L"/download/");
    }
    if (*c.faults)
        setPackageFaults(c.faults);
    ASSERT_TRUE(start());
    std::vector<GameCall> got = events(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].info.rfind("[2]download given up,", 0), 0u) << got[1].info;
    const std::string log = kivotest::logText();
    for (const char* pass : {"Vek: pass 1 of the setup package failed: ", "Vek: pass 2 of the setup package failed: "})
        EXPECT_NE(log.find(std::string(pass) + c.logged), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Causes, FailureInTheLog, testing::ValuesIn(kNamedFailures),
                         [](const testing::TestParamInfo<NamedFailure>& row) { return row.param.name; });

TEST_F(SetupDownload, WithoutAnyLocationTheDownloadEndsAtOnce) {
    game->SetupFileUrl.set(L"");
    game->SetupFileUrl2.set(L"ftp://elsewhere/");
    game->SetupFileUrl3.set(L"");
    ASSERT_TRUE(start());
    std::vector<GameCall> got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, KIVO_ERROR_SETUP_URL_EMPTY);
    EXPECT_FALSE(game->IsDownloading());
    EXPECT_TRUE(platform.requests().empty());
}

// The catalogue as it ships: every pass asks a well-formed https address of
// the download host (no "https://http://"). The line is a proxy that refuses,
// so nothing leaves the machine.
TEST_F(SetupDownload, ShippedCataloguePassesAskWellFormedHttpsAddresses) {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_TRUE(dist);
    fs::create_directories(sandbox.path("prog/Config"));
    fs::copy_file(std::string(dist) + "/Config/GameInfo.db", sandbox.path("prog/Config/GameInfo.db"));
    std::map<int, CGameObject> games;
    ASSERT_TRUE(CGameLibrary().LoadLocalLibrary(games));
    ASSERT_EQ(games.count(kGameId), 1u);
    CGameObject& shipped = games.at(kGameId);
    for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY"})
        sandbox.unsetEnv(name);
    sandbox.setEnv("https_proxy", "http://127.0.0.1:1");
    sandbox.setEnv("HTTPS_PROXY", "http://127.0.0.1:1");
    kivotest::TestListener shippedListener;
    shipped.AddListener(&shippedListener);
    ASSERT_TRUE(shipped.StartDownload(kos::utf8ToWide(sandbox.path("games/Vek")), downloads()));

    std::vector<GameCall> got;
    while (std::optional<GameCall> call = shippedListener.nextEvent(60000)) {
        got.push_back(*call);
        if (call->info.find("download given up") != std::string::npos)
            break;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().info.find("download given up"), std::string::npos) << got.back().info;
    for (const GameCall& e : got) {
        const size_t at = e.info.find(",Url:");
        ASSERT_NE(at, std::string::npos) << e.info;
        const std::string url = e.info.substr(at + 5, e.info.find(",Err:") - at - 5);
        std::string urlHost;
        EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
        EXPECT_EQ(url.find("://", 8), std::string::npos) << url;
        EXPECT_EQ(kos::urlKindOf(url, &urlHost), kos::UrlKind::Http) << url;
        EXPECT_EQ(urlHost, "download.kivogame.com") << url;
        EXPECT_EQ(e.info.find("Url parse err."), std::string::npos) << e.info;
    }
    shipped.RemoveListener(&shippedListener);
    games.clear();
}

// ---- a line that drops keeps what was fetched

// A cut at 1 MB, then a line that drops every request: every pass fails,
// and the part and its state are still there. Then the line hangs for what
// is 10 s to the library and heals: the next start asks for the rest only, and
// while it waits the progress is the bytes on disk.
TEST_F(SetupDownload, CutThenDeadThenHungLineKeepsThePartAndResumesIt) {
    constexpr int64_t kCut = 1000000;
    ASSERT_GT(static_cast<int64_t>(servedPackage().size()), kCut + 100000);
    game->GameFileName.set(L"Zivoruv_full.zip");
    platform.setFaults(std::string("GET ") + kPackagePath + " truncate=1000000 times=1\nGET /download/* drop\n");
    ASSERT_TRUE(start());
    std::vector<GameCall> got = events(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got.back().info.rfind("[6]download given up,", 0), 0u) << got.back().info;
    EXPECT_TRUE(quiet());
    EXPECT_EQ(kos::fileSize(packageFile() + ".part"), kCut);
    EXPECT_TRUE(fs::exists(packageFile() + ".part.state"));
    EXPECT_EQ(requestsTo("http", kPackagePath), 0);
    // After the cut, every request asked for the rest.
    const std::vector<std::string> cut = packageRequests();
    ASSERT_EQ(cut.size(), 7u) << "the first, its retry, and one a pass after it";
    EXPECT_NE(cut[0].find(" range= "), std::string::npos) << cut[0];
    for (size_t i = 1; i < cut.size(); ++i)
        EXPECT_NE(cut[i].find(" range=bytes=1000000- "), std::string::npos) << cut[i];
    const size_t cutLines = downloadLogLines();
    const std::string log = kivotest::logText();
    EXPECT_NE(log.find("Vek: pass 1 of the setup package failed: the connection broke off"), std::string::npos) << log;

    // Ten seconds of the library's time with no answer, then a healthy line.
    setPackageFaults("delay=" + std::to_string(std::llround(10000 * libraryScale)) + " times=1");
    listener->drain();
    ASSERT_TRUE(start());
    std::vector<GameCall> reports;
    std::optional<GameCall> call = reportsUntilEvent(reports);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->type, EVENT_TYPE_DOWNLOAD_FINISHED) << call->info;
    EXPECT_TRUE(listener->packageAtFinish() == servedPackage()) << "the package differs from the served one";
    const std::vector<std::string> resumed = packageRequests(cutLines);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].rfind(std::string("GET ") + kPackagePath + " range=bytes=1000000- if-range=\"", 0), 0u)
        << resumed[0];
    EXPECT_NE(resumed[0].find("status=206"), std::string::npos) << resumed[0];
    // The bytes on disk while the line hung, never less.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().done, static_cast<uint64_t>(kCut));
    EXPECT_EQ(reports.front().total, servedPackage().size());
    for (const GameCall& r : reports)
        EXPECT_GE(r.done, static_cast<uint64_t>(kCut));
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
    // The library fails for another reason; the next pass runs out of room.
    {"NextPassRunsOutOfRoom", "status=503 times=1", "Send Request fail.", 2},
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
        setPackageFaults(c.faults);
    const std::string url = "https://" + kos::wideToUtf8(host) + kPackagePath;
    ASSERT_TRUE(start());

    // A failure per pass, the last one of a full disk, then the download
    // is given up for want of room.
    std::vector<GameCall> got = events(c.requests + 1);
    ASSERT_EQ(got.size(), static_cast<size_t>(c.requests + 1));
    EXPECT_EQ(got[0].type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    EXPECT_EQ(got[0].code, KIVO_ERROR_DOWNLOAD_FAILED);
    EXPECT_EQ(got[0].info, failedText(1, url, c.libraryError));
    EXPECT_EQ(got[c.requests - 1].info, failedText(c.requests, url, ""));
    EXPECT_EQ(got.back().type, EVENT_TYPE_DOWNLOAD_BUTTON_CLICKED);
    EXPECT_EQ(got.back().code, KIVO_ERROR_DISK_FULL) << got.back().info;
    EXPECT_EQ(got.back().info, std::to_string(size) + " " + sandbox.path("down/82"));
    EXPECT_TRUE(quiet());
    EXPECT_FALSE(game->IsDownloading());
    EXPECT_EQ(game->RunningWorkers(), 0);
    EXPECT_FALSE(fs::exists(packageFile()));
    EXPECT_EQ(requestsTo("https", kPackagePath), c.requests);
    EXPECT_EQ(requestsTo("http", kPackagePath), 0);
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
    // The server falls silent past the stall limit; the pause comes first.
    setPackageFaults("stall=past-limit stall_after=300000 times=1");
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

TEST_F(SetupDownload, PauseDuringTheNextPassEndsTheDownloadQuietly) {
    // The server falls silent for longer than the transfer's own stall
    // limit: only the pause can end the transfer soon.
    platform.setFaults(std::string("GET ") + kPackagePath + " status=503 times=1\n" + "GET " + kPackagePath +
                       " stall=600000 stall_after=300000\n");
    ASSERT_TRUE(start());
    std::vector<GameCall> got = events(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, KIVO_ERROR_DOWNLOAD_FAILED);
    // The second pass has its first bytes.
    std::optional<GameCall> call;
    while ((call = listener->next(60000)) && (call->isEvent() || call->done < 300000)) {
    }
    ASSERT_TRUE(call);

    const auto pausedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(game->Pause());
    ASSERT_TRUE(paused());
    // The game is released at once, not when the transfer's stall limit
    // strikes.
    CDownloadManager::Instance().ReleaseGame(game.get());
    EXPECT_LT(std::chrono::steady_clock::now() - pausedAt, stallLimit());

    EXPECT_TRUE(quiet(500));
    EXPECT_FALSE(fs::exists(packageFile()));
    EXPECT_GE(kos::fileSize(packageFile() + ".part"), 300000) << "the part stays for the resume";
    EXPECT_EQ(requestsTo("https", kPackagePath), 2);
}

TEST_F(SetupDownload, GameGoingAwayStopsItsTransfer) {
    // The library's stall limit at its full 60 s: the stalled transfer stays
    // the library's until the game goes.
    sandbox.setEnv("KIVO_TIME_SCALE", "1");
    setPackageFaults("stall=20000 stall_after=300000");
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
