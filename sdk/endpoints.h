#pragma once
// Addresses of the publisher's services. Hosts come from the environment
// file (envconfig.h), so they can point anywhere, loopback included; paths
// and schemes are fixed.
#include <string>

namespace portalkit {

// "https://" when the browser engine's major version is above 6, else
// "http://", followed by the SDK API host.
std::wstring ApiBase();

std::wstring InitAddress();            // API base + "/v2/service/sdk/init"
std::wstring OrderAddress();           // API base + "/v2/service/recharge/orderpre"
std::wstring RealNameStatusAddress();  // API base + "/v2/service/realname/status"
std::wstring RealNamePageAddress();    // API base + "/v2/service/heartbeat/realname"
// Always plain http.
std::wstring GameStatusAddress();  // "http://" + SDK API host + "/v2/service/sdk/gameStatus"
std::wstring HeartbeatAddress();   // "http://" + anti-addiction host + "/online/heartbeat?result_encode=urlencode"
std::wstring StatisticsAddress();  // "http://" + statistics host + "/quick_mesh/log.js?"

}  // namespace portalkit
