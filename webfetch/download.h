#pragma once
// One download into a file, resumed from its part when the server still has
// the same file, retried while a broken connection keeps making progress.
#include <cstdint>
#include <functional>
#include <string>

#include "webfetch/exchange.h"

namespace webfetch {

struct DownloadOutcome {
    bool ok = false;
    int code = 0;   // one of the WEBFETCH_ERROR_ codes when !ok
    int cause = 0;  // when !ok: the refused answer's HTTP status, a WEBFETCH_CAUSE_ value, or 0
};

// (total, done): total is 0 while unknown.
using ProgressSink = std::function<void(int64_t total, int64_t done)>;

// url must be an http or https URL and path a file path (both checked by the
// caller). Blocks until the download ends or is stopped.
DownloadOutcome runDownload(const std::string& url, const std::string& path, StopSignal& stop,
                            const ProgressSink& progress);

// Saves the page at url to path whole, or leaves path as it was.
bool savePage(const std::string& url, const std::string& path);

}  // namespace webfetch
