#pragma once
// The SDK's windows in a process of their own, for a host with Qt of its
// own, whose GUI thread the windows and the browser engine would otherwise
// be made on and hold. The program "portalkit-windows" beside the library
// runs the same SDK with a GUI thread of its own; each export's call goes
// to it over a link of its own and its answer comes back to the caller's
// thread. It acts for the host (its program's folder and files, its
// windows) and ends with it: when the host's end of the link closes, and
// at once when the host is killed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/msglink.h"
#include "portalkit.h"
#include "uihooks.h"

namespace portalkit::windowsprocess {

constexpr const char* kProgramName = "portalkit-windows";

// ---- The host's side ----

// A windows process serves this host.
bool serving();
// Starts one unless one serves (and tells it the game's process id, when
// one was set before); false when it cannot be started (said once on the
// standard error and in the debug log).
bool start();

// ---- The windows process ----

// Serves the host (process hostPid) over control, each call on a thread of
// its own, until the host's end closes; then ends the process.
[[noreturn]] void serveHost(kos::MessageLink control, int hostPid);

// ---- The calls it answers ----
// A call is a message of fields: its name, then its arguments; the answer
// is one field. How a value is written and read is given by its type.

using Fields = std::vector<std::string>;

// No argument, or no answer.
struct Nothing {};

void writeFields(Fields& out, Nothing);
void writeFields(Fields& out, bool value);
void writeFields(Fields& out, uint32_t value);
void writeFields(Fields& out, const std::string& value);
void writeFields(Fields& out, const PayRecord& value);
// Reads value from the fields at `at` on and moves `at` past them; false
// when too few are left. A number that is not one reads as 0.
bool readFields(const Fields& in, size_t& at, Nothing& value);
bool readFields(const Fields& in, size_t& at, bool& value);
bool readFields(const Fields& in, size_t& at, uint32_t& value);
bool readFields(const Fields& in, size_t& at, std::string& value);
bool readFields(const Fields& in, size_t& at, PayRecord& value);

std::string writeAnswer(int value);
std::string writeAnswer(const std::string& value);
std::string writeAnswer(Nothing);
// An answer that is not one of its type reads as otherwise.
int readAnswer(const std::string& text, int otherwise);
std::string readAnswer(const std::string& text, const std::string& otherwise);
Nothing readAnswer(const std::string& text, Nothing otherwise);

// The windows process's answer to a request, none once it has gone (after
// whatever it said last has been done).
std::optional<std::string> call(const Fields& request);

// A call as the windows process serves it, found by its name; every
// Forwarded is one.
class Served {
public:
    explicit Served(const char* name);
    const char* name() const { return m_name; }
    // The answer to a request (its name first); none when its arguments are
    // not this call's.
    virtual std::optional<std::string> serve(const Fields& request) const = 0;

protected:
    ~Served() = default;

private:
    const char* m_name;
};

// One forwarded export: its name on the link, what it is given (Args) and
// answers (Answer), what the host gets once the windows process has gone,
// and what the windows process runs for it (the export itself there).
template <typename Answer, typename Args>
class Forwarded final : public Served {
public:
    using Run = Answer (*)(const Args& args);
    Forwarded(const char* name, Answer gone, Run run) : Served(name), m_gone(std::move(gone)), m_run(run) {}

    // The host's call.
    Answer operator()(const Args& args = Args()) const {
        Fields request{name()};
        writeFields(request, args);
        const std::optional<std::string> answer = call(request);
        return answer ? readAnswer(*answer, m_gone) : m_gone;
    }

    std::optional<std::string> serve(const Fields& request) const override {
        Args args{};
        size_t at = 1;
        if (!readFields(request, at, args) || at != request.size())
            return std::nullopt;
        return writeAnswer(m_run(args));
    }

private:
    const Answer m_gone;
    const Run m_run;
};

// The table: one row per forwarded export.
inline const Forwarded<int, std::string> kInit{"init", 0,
                                               [](const std::string& gameId) { return InitWqmSDK(gameId.c_str()); }};
inline const Forwarded<std::string, bool> kLogin{"login", "", [](const bool& forCallback) {
                                                     static thread_local std::string data;
                                                     data.clear();
                                                     LoginCallback take = nullptr;
                                                     if (forCallback)
                                                         take = [](const char* d) { data = d ? d : ""; };
                                                     DoQmLogin(take);
                                                     return data;
                                                 }};
inline const Forwarded<int, PayRecord> kPay{
    "pay", PORTALKIT_PAY_FAILED, [](const PayRecord& record) {
        static thread_local int code;
        code = PORTALKIT_PAY_FAILED;
        const PayInfo info = {record.goodsName.c_str(), record.money, record.server.c_str(), record.mark.c_str()};
        DoQmPay(&info, [](int c) { code = c; });
        return code;
    }};
inline const Forwarded<int, Nothing> kLogout{"logout", 0, [](const Nothing&) { return DoQmLogout(); }};
inline const Forwarded<Nothing, uint32_t> kGameProcessId{"game", {}, [](const uint32_t& pid) {
                                                             SetGameProcessId(pid);
                                                             return Nothing{};
                                                         }};

}  // namespace portalkit::windowsprocess
