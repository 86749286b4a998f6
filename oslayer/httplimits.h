#pragma once
// Every limit the lobby's process puts on an HTTP request, in one place: the
// lobby's own client (lobby/services/http/httpclient.h), the game service's
// fetches (version file, server list, client file list), the usage report
// and the download library. Times are in ms of the system's own terms; each
// taker hands them to the transfer through the time seam (kos::scaledMs,
// clock.h), but for the game service's fetches, which wait them as given.
// A limit of the process is changed here and nowhere else.
#include <cstdint>

namespace kos::httplimits {

// A transfer's two limits: connecting (TLS included), and a stall (no byte
// moved for that long) once connected.
struct Transfer {
    int connectMs;
    int stallMs;
};

// ---- the lobby's client (CHttpClient)

// A form post without a limit of its own.
inline constexpr int kPostMs = 5000;
// Every verb ends when no byte has moved for this long.
inline constexpr int kStallMs = 30000;
// How long the GUI thread waits for an answer (SyncPost, SyncGet), and the
// game bridge for the publisher's real-name service.
inline constexpr int kAnswerWaitMs = 2000;
// A blocking fetch (the analytics sender's).
inline constexpr Transfer kFetch{10000, 15000};

// ---- the rest of the process

// A request that names none of its own (kos::HttpRequest): the game
// service's fetches (libcommon: gameupdater, urlcache).
inline constexpr Transfer kRequest{15000, 30000};
// The usage report (libcommon/usagereport.h).
inline constexpr Transfer kUsageReport{10000, 15000};
// The download library (webfetch): connecting may take as long as a stall.
inline constexpr Transfer kDownload{60000, 60000};
// There, a broken connection that made progress is resumed this many times,
// each after this pause.
inline constexpr int kDownloadRetries = 5;
inline constexpr int64_t kDownloadRetryPauseMs = 2000;

}  // namespace kos::httplimits
