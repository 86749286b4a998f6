#include "windowsprocess.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "debuglog.h"
#include "oslayer/library.h"
#include "oslayer/paths.h"
#include "oslayer/process.h"
#include "oslayer/text.h"
#include "portalkit.h"
#include "session.h"

namespace portalkit::windowsprocess {

namespace {

// No call or answer of ours comes near it (a login's data, a payment's
// texts); anything longer ends the link.
constexpr size_t kMessageLimit = 1u << 20;
constexpr const char* kEnd = "end";

// ---- Messages: fields, each its length (4 bytes) and its bytes ----

void put(std::string& out, const std::string& field) {
    const uint32_t size = static_cast<uint32_t>(field.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(field);
}

std::string message(const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& f : fields)
        put(out, f);
    return out;
}

std::optional<std::vector<std::string>> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < text.size()) {
        uint32_t size = 0;
        if (text.size() - at < sizeof size)
            return std::nullopt;
        std::memcpy(&size, text.data() + at, sizeof size);
        at += sizeof size;
        if (size > text.size() - at)
            return std::nullopt;
        fields.push_back(text.substr(at, size));
        at += size;
    }
    return fields;
}

// A whole number, or fallback when the text is not one.
long long numberOr(const std::string& text, long long fallback) {
    if (text.empty())
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' ? n : fallback;
}

// ---- The host's side ----

// One windows process, from its start to its end.
struct Connection {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;  // guarded by lock
    bool gone = false;     // guarded by lock
    int error = 0;         // guarded by lock; the start's
    // Written before started is set, then only read (sends from the
    // callers' threads, receives on the keeper's).
    kos::MessageLink control;

    void waitGone() {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return gone; });
    }
};

std::mutex g_lock;
std::shared_ptr<Connection> g_current;  // guarded by g_lock
bool g_toldNoStart = false;             // guarded by g_lock

std::shared_ptr<Connection> current() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_current;
}

// Beside the SDK's own library, found by where its code lies.
std::string programPath() {
    const auto* self = reinterpret_cast<const void*>(&programPath);
    for (const kos::LoadedModule& m : kos::loadedModules())
        if (m.holds(self))
            return m.path.substr(0, m.path.rfind('/') + 1) + kProgramName;
    return kos::programDir() + kProgramName;
}

// Started, watched and reaped on a thread of its own that lives as long
// as the process does (the process ends with the thread that started it).
// An "end" from it ends the host as the SDK ends it in a process of its
// own: a refused game, a failed heartbeat, the player's "退出游戏".
void keep(std::shared_ptr<Connection> c, const std::string& program) {
    kos::MessageLink link;
    const std::string args = kos::joinCommandLine({std::to_string(kos::currentProcessId()), kos::programFilePath()});
    kos::SpawnResult run = kos::spawnLinked(program, args, link);
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->started = true;
        c->error = run.ok() ? 0 : (run.error ? run.error : EIO);
        if (run.ok()) {
            c->control = std::move(link);
        } else {
            c->gone = true;
        }
    }
    c->changed.notify_all();
    if (!run.ok())
        return;
    std::string said;
    while (c->control.receive(said, kMessageLimit))
        if (said == kEnd)
            processControl().terminateSelf();
    run.process.wait(-1);
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->gone = true;
    }
    c->changed.notify_all();
}

// ---- The windows process ----

// The host ends too where the SDK ends its own process.
class HostEnds : public ProcessControl {
public:
    HostEnds(ProcessControl& own, const kos::MessageLink& host) : m_own(own), m_host(host) {}
    bool terminate(int pid) override { return m_own.terminate(pid); }
    void terminateSelf() override {
        m_host.send(kEnd);
        m_own.terminateSelf();
    }

private:
    ProcessControl& m_own;
    const kos::MessageLink& m_host;
};

// Every Served, in the order they were made (at the library's load).
std::vector<const Served*>& servedCalls() {
    static auto* calls = new std::vector<const Served*>();
    return *calls;
}

void serveCall(kos::MessageLink link) {
    std::string request;
    if (!link.receive(request, kMessageLimit))
        return;
    const auto f = fieldsOf(request);
    std::optional<std::string> answer;
    if (!f || f->empty()) {
        debugLog("窗口进程: 无法读取的请求");
    } else {
        for (const Served* served : servedCalls())
            if ((*f)[0] == served->name() && (answer = served->serve(*f)))
                break;
        if (!answer)
            debugLog("窗口进程: 未知的请求 " + (*f)[0].substr(0, 16));
    }
    link.send(message({answer.value_or("")}));
}

}  // namespace

bool serving() {
    const std::shared_ptr<Connection> c = current();
    if (!c)
        return false;
    std::lock_guard<std::mutex> hold(c->lock);
    return c->started && !c->gone;
}

bool start() {
    if (serving())
        return true;
    auto c = std::make_shared<Connection>();
    const std::string program = programPath();
    std::thread(keep, c, program).detach();
    int error = 0;
    {
        std::unique_lock<std::mutex> hold(c->lock);
        c->changed.wait(hold, [&] { return c->started; });
        error = c->error;
    }
    if (error != 0) {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_toldNoStart) {
            g_toldNoStart = true;
            const std::string line = "portalkit: the SDK's windows program " + program + " cannot be started (" +
                                     std::strerror(error) +
                                     "): its windows open inside this program, as in a program without Qt";
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
            debugLog(line);
        }
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_current = c;
    }
    // A game process id set before the start.
    const uint32_t game = HWndProcessManager::Instance().GameProcessId();
    if (game != 0)
        kGameProcessId(game);
    return true;
}

std::optional<std::string> call(const Fields& request) {
    const std::shared_ptr<Connection> c = current();
    if (!c)
        return std::nullopt;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        if (c->gone)
            return std::nullopt;
    }
    kos::MessageLink mine, theirs;
    if (!kos::MessageLink::pair(mine, theirs))
        return std::nullopt;
    std::string answer;
    if (!c->control.sendLink(std::move(theirs)) || !mine.send(message(request)) ||
        !mine.receive(answer, kMessageLimit)) {
        c->waitGone();
        return std::nullopt;
    }
    auto fields = fieldsOf(answer);
    if (!fields || fields->size() != 1)
        return std::nullopt;
    return fields->front();
}

void writeFields(Fields&, Nothing) {}
void writeFields(Fields& out, bool value) { out.push_back(value ? "1" : "0"); }
void writeFields(Fields& out, uint32_t value) { out.push_back(std::to_string(value)); }
void writeFields(Fields& out, const std::string& value) { out.push_back(value); }
void writeFields(Fields& out, const PayRecord& value) {
    out.insert(out.end(), {kos::wideToUtf8(value.goodsName), std::to_string(value.money), kos::wideToUtf8(value.server),
                           kos::wideToUtf8(value.mark)});
}

bool readFields(const Fields&, size_t&, Nothing&) { return true; }
bool readFields(const Fields& in, size_t& at, std::string& value) {
    if (at >= in.size())
        return false;
    value = in[at++];
    return true;
}
bool readFields(const Fields& in, size_t& at, bool& value) {
    std::string text;
    if (!readFields(in, at, text))
        return false;
    value = text == "1";
    return true;
}
bool readFields(const Fields& in, size_t& at, uint32_t& value) {
    std::string text;
    if (!readFields(in, at, text))
        return false;
    value = static_cast<uint32_t>(numberOr(text, 0));
    return true;
}
bool readFields(const Fields& in, size_t& at, PayRecord& value) {
    std::string goods, money, server, mark;
    if (!readFields(in, at, goods) || !readFields(in, at, money) || !readFields(in, at, server) ||
        !readFields(in, at, mark))
        return false;
    value.goodsName = kos::utf8ToWide(goods);
    value.money = static_cast<int32_t>(numberOr(money, 0));
    value.server = kos::utf8ToWide(server);
    value.mark = kos::utf8ToWide(mark);
    return true;
}

std::string writeAnswer(int value) { return std::to_string(value); }
std::string writeAnswer(const std::string& value) { return value; }
std::string writeAnswer(Nothing) { return {}; }
int readAnswer(const std::string& text, int otherwise) { return static_cast<int>(numberOr(text, otherwise)); }
std::string readAnswer(const std::string& text, const std::string&) { return text; }
Nothing readAnswer(const std::string&, Nothing) { return {}; }

Served::Served(const char* name) : m_name(name) { servedCalls().push_back(this); }

void serveHost(kos::MessageLink control, int hostPid) {
    HWndProcessManager::Instance().SetHostProcessId(static_cast<uint32_t>(hostPid));
    debugLog("窗口进程 " + std::to_string(kos::currentProcessId()) + ", 游戏进程 " + std::to_string(hostPid));
    ProcessControl& own = processControl();
    static HostEnds hostEnds(own, control);
    setProcessControl(&hostEnds);
    for (;;) {
        kos::MessageLink link = control.receiveLink();
        if (!link.valid())
            break;
        std::thread(serveCall, std::move(link)).detach();
    }
    debugLog("游戏已结束, 窗口进程结束");
    own.terminateSelf();
    std::_Exit(0);
}

}  // namespace portalkit::windowsprocess
