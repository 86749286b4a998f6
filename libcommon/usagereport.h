#pragma once
// The game service's own report of failures to the platform's usage-report
// service: one signed GET per event, fetched on the calling (worker) thread.
// It shares the analytics events' signing key, device id and OS name; the
// lobby's analytics builder hands those over with SetUsageReportIdentity.
#include <string>

namespace kos {
class Event;  // oslayer/event.h
}  // namespace kos

// The merchant id the usage reports and the lobby's analytics events go out
// under, and the key both are signed with (never sent itself).
inline constexpr char kUsageMerchantId[] = "935905";
inline constexpr char kUsageSigningKey[] = "5d0e9a3c71f24b86a0c3e5d7f9b1a2c4";

// Event codes of the reports, as the callers name them in their logs.
enum UsageReportEvent {
    ePointRunGameErr = 24,
    ePointGameDownloadCancel = 34,
};

// Builds and fetches one report; true when the service answered with
// success. The info text is UTF-8; the report carries it in the ANSI code
// page, as the service reads it. Blocks until the answer, a time-out or the cancel event; never
// on the GUI thread.
bool ReportUsageEvent(int code, const std::string& info, const kos::Event* cancel = nullptr);

// The device id and short OS name the next reports send (empty until set;
// an empty OS name is sent as "Windows").
void SetUsageReportIdentity(const std::string& deviceId, const std::string& osVersion);
// The endpoint, with its query started ("http://host:8032/api/index?serviceCode=30003").
void SetUsageReportEndpoint(const std::string& endpoint);
std::string UsageReportEndpoint();
// The address ReportUsageEvent fetches for code and info (UTF-8) at Unix
// time ts.
std::string MakeUsageReportUrl(int code, const std::string& info, long long ts);
