#pragma once
// Usage statistics for the publisher's statistics service: one GET per
// event, answer ignored, on threads of their own.
#include <cstdint>
#include <string>

namespace portalkit {

class StatReport {
public:
    // "init" on a new thread.
    static void Init();
    // "start" on a new thread; the first time also the 60-second
    // "heartbeat" timer, which lives as long as the process.
    static void Start();
    // Notes the pay start time; "pay_start" on a new thread.
    static void PayStart();
    // "pay_duration" and "pay_end" with the code, each on a new thread.
    static void PayEnd(int code);

    // The query of one event ("op=...&g=...").
    static std::string Query(const std::string& event, int code = 0, int64_t duration = 0);
    // Sends one event on the calling thread.
    static void Send(const std::string& event, int code = 0, int64_t duration = 0);
};

}  // namespace portalkit
