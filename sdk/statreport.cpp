/*
 * Reports login, heartbeat and payment events to the statistics service as GET requests whose
 * query is built from the session and device facts. The public event methods start a thread that
 * calls Send(), which builds the query and sends it, so callers do not wait for the network. The
 * session is read when the query is built, on that thread, so an event carries the values of that
 * moment. PayStart() must come before PayEnd(), which measures from the time stored in the
 * session.
 */
#include "statreport.h"

#include <memory>

#include "apiservice.h"
#include "devicefacts.h"
#include "endpoints.h"
#include "intervaltimer.h"
#include "oslayer/clock.h"
#include "oslayer/seams.h"
#include "oslayer/text.h"
#include "sdkthreads.h"
#include "session.h"
#include "winhttpclient.h"

namespace portalkit {

namespace {

// The lambda holds its own copy of the event name, so the thread does not depend on the caller's
// string.
void sendOnNewThread(const std::string& event, int code = 0, int64_t duration = 0) {
    startSdkThread("pk-stat", [event, code, duration] { StatReport::Send(event, code, duration); });
}

// The statistics heartbeat, from the first login to the end of the process.
class StatBeat {
public:
    StatBeat() : m_timer(IntervalTimer::create("pk-stat-beat")) {
        m_timer->start(60, [] { StatReport::Send("heartbeat"); });
    }
    ~StatBeat() { m_timer->stop(); }
    StatBeat(const StatBeat&) = delete;
    StatBeat& operator=(const StatBeat&) = delete;

private:
    std::shared_ptr<IntervalTimer> m_timer;
};

}  // namespace

std::string StatReport::Query(const std::string& event, int code, int64_t duration) {
    // One copy taken under the lock, so game, user and type belong together.
    const SessionValues s = Session::Instance().get();
    DeviceManager& device = DeviceManager::Instance();
    std::string ua = device.GetOsName() + "|" + device.GetScreenSize();
    // The system and screen text is capped at 1023 bytes.
    if (ua.size() > 1023)
        ua.resize(1023);
    std::string q = "op=" + event + "&g=" + s.gameId + "&u=" + s.uid + "&ua=" + ua + "&d=" + device.GetMacAddress() +
                    "&type=" + std::to_string(s.statisticsType) + "&v=" + kSdkVersion;
    // Code 90001 gives "&code=90001&status=1"; a code other than 90001 and 90002 gives status=0.
    if (event == "pay_duration")
        q += "&duration=" + std::to_string(duration);
    else if (event == "pay_end")
        q += "&code=" + std::to_string(code) + "&status=" + (code == 90001 || code == 90002 ? "1" : "0");
    return q;
}

void StatReport::Send(const std::string& event, int code, int64_t duration) {
    WinHttpClient client(StatisticsAddress() + kos::ansiToWide(Query(event, code, duration)));
    client.SendHttpRequest(L"GET");
}

void StatReport::Init() { sendOnNewThread("init"); }

void StatReport::Start() {
    sendOnNewThread("start");
    // Never deleted through this pointer, so no static destructor takes it down at exit.
    static auto* beat = new kos::seams::Singleton<StatBeat>;
    beat->get([] { return new StatBeat(); });
}

void StatReport::PayStart() {
    Session::Instance().update([](SessionValues& v) { v.payStartTime = kos::unixTime(); });
    sendOnNewThread("pay_start");
}

void StatReport::PayEnd(int code) {
    const int64_t started = Session::Instance().get().payStartTime;
    // In whole seconds, worked out before the threads start: started at 1000, ended at 1045, gives
    // 45.
    const int64_t duration = kos::unixTime() - started;
    sendOnNewThread("pay_duration", 0, duration);
    sendOnNewThread("pay_end", code);
}

}  // namespace portalkit
