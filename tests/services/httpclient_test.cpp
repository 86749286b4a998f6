// The lobby's one-request HTTP client against the sample platform: what
// each outcome hands the callback, the form POST's time-out, downloads to a
// folder, abort, and the client's own lifetime.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <chrono>

#include <filesystem>
#include <functional>
#include <string>

#include "libcommon/applog.h"
#include "eventloop.h"
#include "services/global.h"
#include "services/http/httpclient.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "platformrecords.h"
#include "qtapp.h"
#include "sampleplatform.h"
#include "sandbox.h"
#include "scriptedpeer.h"
#include "waituntil.h"

namespace fs = std::filesystem;

namespace {

using kivotest::readFile;
using kivotest::writeFile;

struct Outcome {
    int calls = 0;
    CHttpResult result;
};

class HttpClientTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        writeFile(sandbox.path("data/files/hello.txt"), "hello\n");
        writeFile(sandbox.path("data/files/empty.txt"), "");
        std::string wide;
        for (int i = 0; i < 100000; ++i)
            wide += "汉字";
        writeFile(sandbox.path("data/files/wide.txt"), wide);
        ASSERT_TRUE(platform.start(sandbox.path("platform"), {"--data", sandbox.path("data")})) << platform.error();
        fs::create_directories(sandbox.path("dl"));
    }
    void TearDown() override { kos::setTimeScale(1.0); }

    QString url(const std::string& path) const { return QString::fromStdString(platform.url(path)); }

    // A client on address whose callback fills outcome; start calls a verb.
    CHttpClient* client(const QString& address, Outcome& outcome) {
        auto* c = new CHttpClient(address);
        c->onFinished = [&outcome](CHttpResult& r) {
            ++outcome.calls;
            outcome.result = r;
        };
        return c;
    }

    Outcome run(const QString& address, const std::function<void(CHttpClient*)>& start) {
        Outcome outcome;
        start(client(address, outcome));
        EXPECT_TRUE(spinUntil([&] { return outcome.calls > 0; })) << address.toStdString();
        return outcome;
    }

    std::string logText() const {
        return readFile(sandbox.path("Log/KivoNet-" + kos::wideToUtf8(LogDateText()) + ".log"));
    }

    std::vector<std::string> dlFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(sandbox.path("dl")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestApp<QCoreApplication> app;
    kivotest::SamplePlatform platform;
};

// ---- results

enum class Failure { None, StatusText, NetworkText };

struct GetCase {
    const char* name;
    std::string path;  // on the platform, or a whole address
    bool success;
    int httpCode;
    const char* body;  // nullptr: not checked
    Failure failure;
};

TEST_F(HttpClientTest, GetHandsTheOutcomeToTheCallback) {
    platform.setFaults(
        "GET /nocontent status=204 body=\n"
        "GET /moved status=302 location=/files/hello.txt\n"
        "GET /broken status=500 body=oops\n");
    const GetCase cases[] = {
        {"text", "/files/hello.txt", true, 200, "hello\n", Failure::None},
        {"empty body", "/files/empty.txt", true, 200, "", Failure::None},
        {"no content", "/nocontent", false, 204, "", Failure::StatusText},
        {"redirect is not followed", "/moved", false, 302, nullptr, Failure::StatusText},
        {"not found", "/files/missing.txt", false, 404, "not found\n", Failure::NetworkText},
        {"server error", "/broken", false, 500, "oops", Failure::NetworkText},
        {"refused", "http://127.0.0.1:1/x", false, 0, "", Failure::NetworkText},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString address = c.path.rfind("http", 0) == 0 ? QString::fromStdString(c.path) : url(c.path);
        const Outcome o = run(address, [](CHttpClient* cl) { cl->get(); });
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.result.success, c.success);
        EXPECT_EQ(o.result.httpCode, c.httpCode);
        EXPECT_EQ(o.result.url, address);
        if (c.body) {
            EXPECT_EQ(o.result.body.toStdString(), c.body);
        }
        switch (c.failure) {
        case Failure::None: EXPECT_TRUE(o.result.error.isEmpty()); break;
        case Failure::StatusText:
            EXPECT_EQ(o.result.error, QStringLiteral("return http error code: %1").arg(c.httpCode));
            break;
        case Failure::NetworkText:
            EXPECT_FALSE(o.result.error.isEmpty());
            EXPECT_FALSE(o.result.error.startsWith(QStringLiteral("return http error code")));
            break;
        }
    }
}

// An answer whose connection closes before the body it announced has all
// come is a failure, whatever the connection's end looked like to the
// network layer (a close read together with the head could pass for the
// end of an answer of unknown length), for each verb and for a download.
TEST_F(HttpClientTest, AnAnswerCutShortIsAFailure) {
    kivotest::ScriptedPeer peer(kivotest::ScriptedPeer::Manner::CutMidBody);
    const QString address = QString::fromStdString(peer.url());
    const std::pair<const char*, std::function<void(CHttpClient*)>> verbs[] = {
        {"get", [](CHttpClient* c) { c->get(); }},
        {"post", [](CHttpClient* c) { c->post(QStringLiteral("a=1")); }},
        {"download",
         [this](CHttpClient* c) {
             c->isDownload = true;
             c->saveDir = QString::fromStdString(sandbox.path("dl"));
             c->get();
         }},
    };
    for (const auto& [name, start] : verbs) {
        SCOPED_TRACE(name);
        for (int round = 0; round < 5; ++round) {
            const Outcome o = run(address, start);
            EXPECT_EQ(o.calls, 1);
            EXPECT_FALSE(o.result.success) << "round " << round << ": " << o.result.body.size() << " characters";
            EXPECT_FALSE(o.result.error.isEmpty());
        }
    }
    EXPECT_TRUE(dlFiles().empty()) << "a cut download leaves nothing behind";
}

// Verified TLS as the system's other clients verify it: the system's store
// and the bundle the usual variables name.
TEST_F(HttpClientTest, HttpsIsTrustedAsTheOtherClientsTrustIt) {
    struct Case {
        const char* what;
        const char* variable;  // names the platform's CA; nullptr: none does
        bool success;
    };
    const Case cases[] = {
        {"nothing vouches", nullptr, false},
        {"CURL_CA_BUNDLE", "CURL_CA_BUNDLE", true},
        {"SSL_CERT_FILE", "SSL_CERT_FILE", true},
    };
    const QString address = QString::fromStdString(platform.url("/files/hello.txt", "https"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"})
            sandbox.unsetEnv(name);
        if (c.variable)
            sandbox.setEnv(c.variable, platform.caFile());
        // A connection of the case before is not one of this case's.
        CHttpClient::sharedManager()->clearConnectionCache();
        const Outcome o = run(address, [](CHttpClient* cl) { cl->get(); });
        EXPECT_EQ(o.result.success, c.success) << o.result.error.toStdString();
        EXPECT_EQ(o.result.body, c.success ? QStringLiteral("hello\n") : QString());
        EXPECT_EQ(SyncGet(address, 5000), c.success ? QStringLiteral("hello\n") : QString()) << "waited";
    }
}

// What starts on https stays there: a redirect to plain http is not
// followed (as no redirect is), and the log names both addresses.
TEST_F(HttpClientTest, RedirectFromHttpsToPlainHttpIsRefusedAndLogged) {
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    const std::string plain = platform.url("/files/hello.txt", "http");
    platform.setFaults("GET /moved scheme=https status=302 location=" + plain + "\n");
    const QString address = QString::fromStdString(platform.url("/moved", "https"));
    const Outcome o = run(address, [](CHttpClient* cl) { cl->get(); });
    EXPECT_FALSE(o.result.success);
    EXPECT_EQ(o.result.httpCode, 302);
    EXPECT_EQ(platform.countRequests("/files/hello.txt"), 0);
    EXPECT_NE(logText().find("[App][CHttpClient]" + address.toStdString() + " was redirected to " + plain +
                             ", which is refused: what starts on https goes on over https only"),
              std::string::npos)
        << logText();
}

TEST_F(HttpClientTest, TextSplitBetweenReadsStaysWhole) {
    const Outcome o = run(url("/files/wide.txt"), [](CHttpClient* cl) { cl->get(); });
    ASSERT_TRUE(o.result.success) << o.result.error.toStdString();
    EXPECT_EQ(o.result.body.size(), 200000);
    EXPECT_EQ(o.result.body, QString::fromUtf8(readFile(sandbox.path("data/files/wide.txt")).c_str()));
    EXPECT_FALSE(o.result.body.contains(QChar(0xFFFD)));
}

TEST_F(HttpClientTest, FormPostReachesTheServiceDecoded) {
    const QString form = HttpForm({{QStringLiteral("deviceId"), QStringLiteral("a&b=c d+e%f")},
                                   {QStringLiteral("chanId"), QStringLiteral("频道")},
                                   {QStringLiteral("ts"), QStringLiteral("1")}});
    const Outcome o = run(url("/api/index"), [&](CHttpClient* cl) { cl->post(form); });
    ASSERT_TRUE(o.result.success) << o.result.error.toStdString();
    EXPECT_EQ(o.result.body.toStdString(), R"({"code":1001,"msg":"sign error"})");
    const auto records = kivotest::platformRecords(platform.stateDir(), "report");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].param("deviceId"), "a&b=c d+e%f");
    EXPECT_EQ(records[0].param("chanId"), "频道");
    EXPECT_EQ(records[0].params.size(), 3u);
}

TEST_F(HttpClientTest, HeadersFollowTheVerbsOwn) {
    // A Content-Type of the caller replaces the form's: the service no
    // longer reads the body as a form.
    Outcome o = run(url("/api/index"), [](CHttpClient* cl) {
        cl->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/plain"));
        cl->post(QStringLiteral("deviceId=x"));
    });
    EXPECT_TRUE(o.result.success);
    const auto records = kivotest::platformRecords(platform.stateDir(), "report");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].params.empty());

    o = run(url("/cclog/"), [](CHttpClient* cl) {
        cl->setHeader(QStringLiteral("X-AUTH-TOKEN"), QStringLiteral("first"));
        cl->setHeader(QStringLiteral("X-AUTH-TOKEN"), QStringLiteral("令牌"));
        cl->get();
    });
    EXPECT_TRUE(o.result.success);
    EXPECT_EQ(o.result.body.toStdString(), "cc log for 令牌\n");
}

TEST_F(HttpClientTest, PostPastItsTimeOutFailsOnceThenLogs) {
    kos::setTimeScale(0.01);  // 5000 ms become 50 ms
    platform.setFaults("POST /slow delay=3000\n");
    Outcome outcome;
    CHttpClient* c = client(url("/slow"), outcome);
    c->onFinished = [&outcome](CHttpResult& r) {
        ++outcome.calls;
        outcome.result = r;
        CGlobal::Log(L"callback ran");
    };
    c->post(QStringLiteral("a=1"));
    ASSERT_TRUE(spinUntil([&] { return outcome.calls > 0; }));
    spinFor(300);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.result.success);
    EXPECT_EQ(outcome.result.httpCode, 0);
    EXPECT_FALSE(outcome.result.error.isEmpty());
    const std::string log = logText();
    const size_t callback = log.find("[App]callback ran");
    const size_t timeout = log.find("[App][CHttpClient::post]Network replay timeout.");
    ASSERT_NE(callback, std::string::npos) << log;
    ASSERT_NE(timeout, std::string::npos) << log;
    EXPECT_LT(callback, timeout);
}

TEST_F(HttpClientTest, QuickPostIsNotCutByItsWatchdog) {
    // The watchdog shrinks to 1 s: far beyond a loopback POST even on a busy
    // machine, and still over well within the wait below.
    kos::setTimeScale(0.2);
    const Outcome o = run(url("/files/hello.txt"), [](CHttpClient* cl) { cl->post(QStringLiteral("a=1")); });
    spinFor(1500);
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(o.result.success);
    EXPECT_EQ(logText().find("Network replay timeout."), std::string::npos);
}

// The lobby's own thread is busy past the watchdog's time right after it
// asked (its start-up's next job, on a loaded machine), before the request
// could leave, or after, while the answer arrives: the answer is taken, not
// cut, as the watchdog counts from when the request left.
class HttpClientBusyTest : public HttpClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HttpClientBusyTest, APostIsNotCutByItsWatchdogWhileTheThreadIsBusy) {
    // The watchdog's 5000 ms become 500 ms, a loopback answer's time many
    // times over even under the sanitizers or a load, which stretch it
    // further; the thread is then held well past it.
    const int stretch = kivotest::timeLimitStretch();
    kos::setTimeScale(0.1 * stretch);
    const int watchdogMs = 500 * stretch;
    Outcome o;
    client(url("/files/hello.txt"), o)->post(QStringLiteral("a=1"));
    if (GetParam()) {
        ASSERT_TRUE(spinUntil([&] { return platform.countRequests("/files/hello.txt") > 0; }));
    }
    // The thread is held, as a long job on it holds it, well past the
    // watchdog's time.
    const auto held = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * watchdogMs);
    while (std::chrono::steady_clock::now() < held) {
    }
    ASSERT_TRUE(spinUntil([&] { return o.calls > 0; }));
    EXPECT_TRUE(o.result.success) << o.result.error.toStdString();
    EXPECT_EQ(o.result.body, QStringLiteral("hello\n"));
    EXPECT_EQ(logText().find("Network replay timeout."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterTheRequestLeft, HttpClientBusyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "After" : "Before"; });

TEST_F(HttpClientTest, OtherVerbsReachTheService) {
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"field\""));
    part.setBody("multipart value");
    multi->append(part);
    struct Verb {
        const char* method;
        std::function<void(CHttpClient*)> start;
        const char* bodyPart;
    };
    const Verb verbs[] = {
        {"PUT", [](CHttpClient* c) { c->put(QStringLiteral("{\"k\":\"值\"}")); }, "{\\\"k\\\":\\\"值\\\"}"},
        {"DELETE", [](CHttpClient* c) { c->deleteResource(); }, ""},
        // The service reads a multipart body into its parts, not its log.
        {"POST", [multi](CHttpClient* c) { c->postMultiPart(multi); }, ""},
    };
    for (const Verb& v : verbs) {
        SCOPED_TRACE(v.method);
        const Outcome o = run(url("/files/hello.txt"), v.start);
        EXPECT_TRUE(o.result.success);
        bool seen = false;
        for (const std::string& line : platform.requests())
            if (line.find(std::string("\"method\":\"") + v.method + "\"") != std::string::npos &&
                line.find(v.bodyPart) != std::string::npos)
                seen = true;
        EXPECT_TRUE(seen);
    }
}

// ---- downloads

TEST_F(HttpClientTest, DownloadTakesTheNameTheServiceGives) {
    writeFile(sandbox.path("dl/cc log.txt"), "old");
    qint64 lastReceived = -1, lastTotal = -1;
    const Outcome o = run(url("/cclog/"), [&](CHttpClient* cl) {
        cl->isDownload = true;
        cl->saveDir = QString::fromStdString(sandbox.path("dl"));
        cl->setHeader(QStringLiteral("X-AUTH-TOKEN"), QStringLiteral("tok"));
        cl->onProgress = [&](QString, qint64 received, qint64 total) {
            lastReceived = received;
            lastTotal = total;
        };
        cl->get();
    });
    ASSERT_TRUE(o.result.success) << o.result.error.toStdString();
    EXPECT_EQ(o.result.body.toStdString(), sandbox.path("dl/cc log.txt"));
    EXPECT_EQ(readFile(sandbox.path("dl/cc log.txt")), "cc log for tok\n");
    EXPECT_EQ(dlFiles(), std::vector<std::string>{"cc log.txt"});
    EXPECT_EQ(lastReceived, 15);
    EXPECT_EQ(lastTotal, 15);
}

TEST_F(HttpClientTest, DownloadWithoutANameGetsARandomOne) {
    for (const char* file : {"/files/hello.txt", "/files/empty.txt"}) {
        SCOPED_TRACE(file);
        const Outcome o = run(url(file), [&](CHttpClient* cl) {
            cl->isDownload = true;
            cl->saveDir = QString::fromStdString(sandbox.path("dl"));
            cl->get();
        });
        ASSERT_TRUE(o.result.success);
        const QString name = o.result.body.section(QLatin1Char('/'), -1);
        EXPECT_EQ(o.result.body, QString::fromStdString(sandbox.path("dl/")) + name);
        EXPECT_EQ(name.size(), 12);
        EXPECT_EQ(readFile(o.result.body.toStdString()), readFile(sandbox.path("data") + file));
    }
    EXPECT_EQ(dlFiles().size(), 2u);
}

// Under umask 000 a downloaded file is still its user's alone to write.
TEST_F(HttpClientTest, ADownloadUnderNoUmaskIsNotWritableByOthers) {
    const mode_t oldMask = ::umask(0);
    const Outcome o = run(url("/files/hello.txt"), [&](CHttpClient* cl) {
        cl->isDownload = true;
        cl->saveDir = QString::fromStdString(sandbox.path("dl"));
        cl->get();
    });
    ::umask(oldMask);
    ASSERT_TRUE(o.result.success);
    struct stat st {};
    ASSERT_EQ(::stat(o.result.body.toStdString().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(HttpClientTest, FailedDownloadLeavesNothingBehind) {
    writeFile(sandbox.path("dl/keep.txt"), "kept");
    // 401 with a body: written while it arrives, dropped at the end.
    const Outcome o = run(url("/cclog/"), [&](CHttpClient* cl) {
        cl->isDownload = true;
        cl->saveDir = QString::fromStdString(sandbox.path("dl"));
        cl->get();
    });
    EXPECT_FALSE(o.result.success);
    EXPECT_EQ(o.result.httpCode, 401);
    EXPECT_EQ(dlFiles(), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(readFile(sandbox.path("dl/keep.txt")), "kept");
}

TEST(HttpClientNames, DispositionGivesOnlyASafeLastComponent) {
    struct Case {
        const char* value;
        const char* name;
    };
    const Case cases[] = {
        {"attachment; filename=\"a b.txt\"", "a b.txt"},
        {"attachment; filename=x.txt; size=3", "x.txt; size=3"},  // the tail stays, as the service sent it
        {"filename=x.txt", ""},                                   // "filename" opens the value
        {"attachment", ""},
        {"attachment; filename=", ""},
        {"attachment; filename=\"\"", ""},
        {"attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=\"..\\\\..\\\\evil.exe\"", "evil.exe"},
        {"attachment; filename=\"/abs/path/name.bin\"", "name.bin"},
        {"attachment; filename=\"..\"", ""},
        {"attachment; filename=\".\"", ""},
        {"attachment; filename=\"dir/..\"", ""},
        {"attachment; filename=\"dir/\"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHttpClient::FileNameFromDisposition(QString::fromUtf8(c.value)).toStdString(), c.name) << c.value;
}

// ---- abort and lifetime

TEST_F(HttpClientTest, AbortEndsARunningRequestThroughItsCallback) {
    Outcome unused;
    CHttpClient* idle = client(url("/files/hello.txt"), unused);
    idle->abort();  // no verb yet: nothing happens
    spinFor(50);
    EXPECT_EQ(unused.calls, 0);
    delete idle;

    platform.setFaults("GET /slowget delay=3000\n");
    const Outcome o = run(url("/slowget"), [](CHttpClient* cl) {
        cl->get();
        QTimer::singleShot(20, cl, [cl] { cl->abort(); });
    });
    spinFor(100);
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.result.success);
    EXPECT_FALSE(o.result.error.isEmpty());
}

TEST_F(HttpClientTest, ClientEndsItselfOnlyAfterACallback) {
    Outcome outcome;
    QPointer<CHttpClient> withCallback = client(url("/files/hello.txt"), outcome);
    withCallback->get();
    QPointer<CHttpClient> without = new CHttpClient(url("/files/hello.txt"));
    without->get();
    ASSERT_TRUE(spinUntil([&] { return outcome.calls == 1 && without->httpCode == 200; }));
    EXPECT_TRUE(spinUntil([&] { return withCallback.isNull(); }));
    spinFor(50);
    ASSERT_FALSE(without.isNull());
    EXPECT_EQ(without->body, QStringLiteral("hello\n"));
    without->abort();  // its reply is gone: nothing happens
    delete without.data();
}

// The application's end takes the network thread with it: the process's
// own exit never finds it running, where a connection the server closes
// then would wake it among what the exit tears down.
class HttpClientLifetime : public kivotest::SandboxTest {
protected:
    static int networkThreads() {
        int count = 0;
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            if (readFile((task.path() / "comm").string()).rfind("QNetworkAccess", 0) == 0)
                ++count;
        return count;
    }
    // One request to the address, in the running application, answered.
    static bool answered(const std::string& address) {
        int calls = 0;
        auto* c = new CHttpClient(QString::fromStdString(address));
        c->onFinished = [&calls](CHttpResult&) { ++calls; };
        c->get();
        return spinUntil([&] { return calls == 1; });
    }
};

TEST_F(HttpClientLifetime, TheNetworkThreadEndsWithTheApplication) {
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    const int before = networkThreads();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            TestApp<QCoreApplication> app;
            ASSERT_TRUE(answered(platform.url("/nothing-here")));
            EXPECT_GT(networkThreads(), before);
        }
        EXPECT_TRUE(kivotest::waitUntil([&] { return networkThreads() == before; }, 5000)) << networkThreads();
    }
}

// The manager and its network thread end while the application object
// still stands: its destructor lets go of the instance before it deletes
// its children, and a network thread still running then delivers what wakes
// it (a connection the server closes) through an instance that is gone.
TEST_F(HttpClientLifetime, TheNetworkThreadEndsBeforeTheApplicationLetsGo) {
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    bool destroyed = false, applicationStood = false;
    {
        TestApp<QCoreApplication> app;
        ASSERT_TRUE(answered(platform.url("/nothing-here")));
        QObject::connect(CHttpClient::sharedManager(), &QObject::destroyed, [&] {
            destroyed = true;
            applicationStood = QCoreApplication::instance() != nullptr;
        });
    }
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(applicationStood) << "the manager outlived the application instance";
}

}  // namespace
