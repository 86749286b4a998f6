#pragma once
// The speed of a transfer and the time it still needs, from its recent
// progress reports on a monotonic clock: the bytes of the last few seconds
// over the time they took, so that one slow or fast report does not make
// the figures jump. A count that goes back (a new pass, the next phase)
// starts the measurement afresh.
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

    void Reset() { m_samples.clear(); }
    // done bytes at nowMs (monotonic milliseconds).
    void Add(uint64_t nowMs, uint64_t done);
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
};
