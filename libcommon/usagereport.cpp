/*
 * Builds the signed GET address of a usage report and fetches it. The device id, OS name and
 * endpoint are process-wide state behind one mutex, written by the setters and copied out for each
 * address. The event code then picks channel, data type and extra text, the signature is computed
 * from the raw values, and they are appended to the endpoint as encoded query parameters. The
 * identity should be set before the first report, or the device id goes out empty.
 */
#include "usagereport.h"

#include <mutex>

#include "md5checksum.h"
#include "oslayer/clock.h"
#include "oslayer/http.h"
#include "oslayer/httplimits.h"
#include "oslayer/text.h"
#include "textutil.h"

namespace {

const char kGameId[] = "100882";
const char kMainGameChannel[] = "platform_82";

struct Identity {
    std::mutex lock;
    std::string deviceId;
    std::string osVersion;
    std::string endpoint = "http://log.kivogame.com:8032/api/index?serviceCode=30003";
};

// Built on the first call, so the default endpoint is there even for a caller that runs during
// static initialisation.
Identity& identity() {
    static Identity id;
    return id;
}

}  // namespace

void SetUsageReportIdentity(const std::string& deviceId, const std::string& osVersion) {
    Identity& id = identity();
    // Both values change under one hold of the lock, so a report never pairs a new device id with
    // an old OS name.
    std::lock_guard<std::mutex> hold(id.lock);
    id.deviceId = deviceId;
    id.osVersion = osVersion;
}

void SetUsageReportEndpoint(const std::string& endpoint) {
    Identity& id = identity();
    std::lock_guard<std::mutex> hold(id.lock);
    id.endpoint = endpoint;
}

std::string UsageReportEndpoint() {
    Identity& id = identity();
    std::lock_guard<std::mutex> hold(id.lock);
    return id.endpoint;
}

std::string MakeUsageReportUrl(int code, const std::string& info, long long ts) {
    std::string deviceId, osVersion, endpoint;
    {
        // Copies are taken so that conversion, hashing and encoding run without the lock.
        Identity& id = identity();
        std::lock_guard<std::mutex> hold(id.lock);
        deviceId = id.deviceId;
        osVersion = id.osVersion;
        endpoint = id.endpoint;
    }
    std::string chanId = "kivo_platform";
    // Codes without a case below keep these defaults, and their info text is not sent.
    int dataType = 0;
    std::string extend = "N/A";
    switch (code) {
    case 12:
        // The update-finished report goes out as data type 6.
        dataType = 6;
        chanId = kMainGameChannel;
        break;
    case 23:
    case 24:
    case 34:
        dataType = code;
        chanId = kMainGameChannel;
        // Texts are UTF-8 inside the lobby; the service takes the code page.
        extend = kos::wideToAnsi(kos::utf8ToWide(info));
        break;
    default: break;
    }
    if (osVersion.empty())
        osVersion = "Windows";
    const std::string stamp = std::to_string(ts);
    // chanId must be final here, and the same stamp string is signed and sent as ts.
    const std::string sign = CMD5Checksum::ComputeHex(kUsageSigningKey + deviceId + chanId + stamp);

    // Every value is encoded: a device id or OS name with '&' or a blank
    // would otherwise break the query. The signature covers the values.
    std::string url = endpoint;
    auto add = [&url](const char* key, const std::string& value) {
        // An endpoint that already has a query gets '&' first; a bare one gets '?' once, then '&'.
        url += url.find('?') == std::string::npos ? '?' : '&';
        url += key;
        url += '=';
        url += UrlEncode(value);
    };
    add("deviceId", deviceId);
    add("osVersion", osVersion);
    add("chanId", chanId);
    add("merId", kUsageMerchantId);
    add("gameid", kGameId);
    add("sign", sign);
    add("ts", stamp);
    add("dataType", std::to_string(dataType));
    add("extend", extend);
    return url;
}

bool ReportUsageEvent(int code, const std::string& info, const kos::Event* cancel) {
    kos::HttpRequest request;
    request.url = MakeUsageReportUrl(code, info, kos::unixTime());
    request.connectTimeoutMs = kos::scaledMs(kos::httplimits::kUsageReport.connectMs);
    request.stallTimeoutMs = kos::scaledMs(kos::httplimits::kUsageReport.stallMs);
    request.maxBytes = 1 << 20;  // the answer is not read
    request.cancel = cancel;
    return kos::httpFetch(request).ok;
}
