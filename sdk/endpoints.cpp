/*
 * Builds the service addresses from fixed paths and the hosts that EnvConfig returns, anew on each
 * call.
 */
#include "endpoints.h"

#include "devicefacts.h"
#include "envconfig.h"
#include "oslayer/text.h"

namespace portalkit {

namespace {
std::wstring wide(const std::string& s) { return kos::utf8ToWide(s); }
}  // namespace

std::wstring ApiBase() { return (GetIEMajorVersion() > 6 ? L"https://" : L"http://") + wide(EnvConfig::SdkApiHost()); }

std::wstring InitAddress() { return ApiBase() + L"/v2/service/sdk/init"; }
std::wstring OrderAddress() { return ApiBase() + L"/v2/service/recharge/orderpre"; }
std::wstring RealNameStatusAddress() { return ApiBase() + L"/v2/service/realname/status"; }
std::wstring RealNamePageAddress() { return ApiBase() + L"/v2/service/heartbeat/realname"; }

std::wstring GameStatusAddress() { return L"http://" + wide(EnvConfig::SdkApiHost()) + L"/v2/service/sdk/gameStatus"; }

std::wstring HeartbeatAddress() {
    return L"http://" + wide(EnvConfig::AntiAddictHost()) + L"/online/heartbeat?result_encode=urlencode";
}

// Ends in "?", so a query can be appended directly.
std::wstring StatisticsAddress() { return L"http://" + wide(EnvConfig::StatHost()) + L"/quick_mesh/log.js?"; }

}  // namespace portalkit
