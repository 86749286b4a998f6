/*
 * Runs the SDK inside a sandbox and records what it would show or send, so that a case can check
 * it afterwards. SdkTest installs its own window and process objects and UI hooks that fill a
 * shared record under a lock, and writes an environment file for the SDK to read; TearDown takes
 * the hooks out again once the SDK's threads are idle, because they point into the fixture.
 * SdkPlatformTest starts a local platform on top of this and rewrites the environment file with
 * its port. Requests then arrive there and are read back as JSON lines.
 */
#include "sdkfixture.h"

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "sdk/antiaddict.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "sdk/sdkthreads.h"

namespace sdktest {

using kivotest::readFile;
using kivotest::writeFile;

// Gives a member of a JSON line as text: {"a":5} gives "5" for a, and true gives "true". A broken
// line, a missing member and any other type all give an empty text, so callers cannot tell these
// from an empty string.
std::string jsonField(const std::string& line, const std::string& name) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    if (doc.HasParseError() || !doc.IsObject())
        return std::string();
    auto it = doc.FindMember(name.c_str());
    if (it == doc.MemberEnd())
        return std::string();
    if (it->value.IsString())
        return it->value.GetString();
    if (it->value.IsBool())
        return it->value.GetBool() ? "true" : "false";
    // IsInt holds only for numbers that fit a signed 32-bit int; 3000000000 would come back empty.
    if (it->value.IsInt())
        return std::to_string(it->value.GetInt());
    return std::string();
}

void SdkTest::SetUp() {
    programDir = sandbox.useProgramDir();
    portalkit::setGameWindows(&windows);
    portalkit::setProcessControl(&processes);

    portalkit::UiHooks hooks;
    // The hooks copy this pointer, not the record, so they must not be called after the fixture is
    // gone.
    UiRecord* r = &ui;
    hooks.dialog = [r](const portalkit::DialogRequest& request) {
        // Hooks may be called on the SDK's own threads, so each one takes the lock before it
        // touches the record.
        std::lock_guard<std::mutex> hold(r->lock);
        portalkit::DialogAnswer answer;
        switch (request.kind) {
        case portalkit::DialogKind::Message:
            r->boxes.push_back(kos::wideToUtf8(request.caption) + "|" + kos::wideToUtf8(request.text));
            r->boxOwners.push_back(request.owner);
            break;
        case portalkit::DialogKind::Login:
            ++r->loginDialogs;
            r->loginOwner = request.owner;
            // A login is answered at once with the text the case has put into the record, and a
            // payment below with its code; a message keeps the default answer.
            answer.text = r->loginData;
            break;
        case portalkit::DialogKind::Pay:
            r->payDialogs.push_back(request.record);
            answer.code = r->payCode;
            break;
        }
        return answer;
    };
    hooks.showPopup = [r](const portalkit::PopupConfig& config, portalkit::PopupMode mode, int32_t) {
        std::lock_guard<std::mutex> hold(r->lock);
        r->popups.push_back(config);
        r->popupModes.push_back(mode);
    };
    hooks.showBubble = [r](const portalkit::BubbleConfig& bubble) {
        std::lock_guard<std::mutex> hold(r->lock);
        r->bubbles.push_back(bubble);
    };
    hooks.closeAntiAddiction = [r] {
        std::lock_guard<std::mutex> hold(r->lock);
        ++r->antiAddictionCloses;
    };
    hooks.endCurrentUiThread = [r] {
        std::lock_guard<std::mutex> hold(r->lock);
        ++r->uiThreadEnds;
    };
    portalkit::setUiHooks(hooks);
    // Nothing listens here: a request that escapes the test fails at once.
    writeEnv("127.0.0.1:9");
}

void SdkTest::TearDown() {
    // The engine stopped, a heartbeat still under way neither restarts a
    // timer nor acts on its answer: the case ends once the last one has
    // finished. The next case starts with the SDK's objects made afresh.
    portalkit::AntiAddictManager::Instance().StopTimers();
    portalkit::waitSdkThreadsIdle(20000);
    portalkit::setUiHooks({});
    portalkit::setGameWindows(nullptr);
    portalkit::setProcessControl(nullptr);
    // The time scale is global, so a case that sped up the clock must not pass that on to the
    // next.
    kos::setTimeScale(1.0);
}

// Replaces the whole file and points all four services at one address. The extra text lands in the
// same section and must bring its own line ends.
void SdkTest::writeEnv(const std::string& hostPort, const std::string& extra) {
    writeFile(programDir + "pcQuix_env.ini", "[QmEnvironment]\nSdkApiHost=" + hostPort +
                                                 "\nAntiAddictHost=" + hostPort + "\nStatHost=" + hostPort +
                                                 "\nCookieRoot=http://" + hostPort + "/\n" + extra);
}

std::string SdkTest::debugLogText() {
    const kos::LocalTime t = kos::localTimeNow();
    char name[32];
    // The log has one file per local day, with month and day padded to two digits, so 5 March ends
    // in "-03-05.log".
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", t.year, t.month, t.day);
    return readFile(programDir + "Log/" + name);
}

void SdkPlatformTest::SetUp() {
    SdkTest::SetUp();
    // The base SetUp has to run first, as it makes the sandbox's program folder and writes the
    // file that is replaced below. If the platform does not start, this assertion ends SetUp and
    // the case body is not run.
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    // The SDK trusts the platform's https as the system would trust a
    // service's: through the bundle the variable names.
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    writeEnv("127.0.0.1:" + std::to_string(platform.port()), "logLevel=DEBUG\ndeployment=staging\n");
}

std::vector<std::string> SdkPlatformTest::requestsTo(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& r : platform.requests())
        if (jsonField(r, "path") == path)
            out.push_back(r);
    return out;
}

// Here n counts from 0 among the requests to this path; when there are fewer, the answer is empty.
std::string SdkPlatformTest::queryOf(const std::string& path, size_t n) {
    const auto list = requestsTo(path);
    return n < list.size() ? jsonField(list[n], "query") : std::string();
}

std::vector<std::string> SdkPlatformTest::sdkCalls(const std::string& service) {
    std::vector<std::string> out;
    const std::string text = readFile(platform.stateDir() + "/sdk.jsonl");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line end is looked at too. If it is only half written it does not
        // parse, its service reads as empty, and a later poll finds it complete.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (jsonField(line, "service") == service)
            out.push_back(line);
    }
    return out;
}

// A failed assertion here leaves only this helper; the case that called it goes on.
void SdkPlatformTest::initFor(const std::string& gameId) { ASSERT_EQ(1, InitWqmSDK(gameId.c_str())); }

}  // namespace sdktest
