#pragma once
// The speed of a transfer and the time it still needs, from its recent
// progress reports on a monotonic clock: the bytes of the last few seconds
// over the time they took, so that one slow or fast report does not make
// the figures jump, and how long the count has stood still. A count that goes
// back (a new pass, the next phase) starts the measurement afresh.
#include <cstddef>
#include <cstdint>
#include <deque>

class TransferRate {
public:
    // Reports closer together than this are folded into the last sample.
    static constexpr uint64_t kSampleSpacingMs = 100;
    // How far back the measurement looks.
    static constexpr uint64_t kWindowMs = 5000;
    // No speed before the samples span this much.
    static constexpr uint64_t kMinSpanMs = 1000;

    void Reset() {
        m_samples.clear();
        m_grewMs = m_lastMs = 0;
    }
    // done bytes at nowMs (monotonic milliseconds).
    void Add(uint64_t nowMs, uint64_t done);
    // How long the count has stood still, as of the last report: the time
    // since the report that last raised it (or the first one); 0 before any.
    uint64_t StillMs() const { return m_lastMs - m_grewMs; }
    // Bytes per second; 0 while not yet known.
    uint64_t BytesPerSecond() const;
    // Whole seconds still needed for total bytes at the current speed,
    // rounded up; 0 when the speed is unknown or nothing is left.
    uint64_t RemainSeconds(uint64_t done, uint64_t total) const;

private:
    struct Sample {
        uint64_t ms;
        uint64_t done;
    };
    std::deque<Sample> m_samples;
    uint64_t m_grewMs = 0;  // the report that last raised the count, or the first one
    uint64_t m_lastMs = 0;  // the last report
};
