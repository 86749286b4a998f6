#include "transferrate.h"

void TransferRate::Add(uint64_t nowMs, uint64_t done) {
    if (!m_samples.empty() && (done < m_samples.back().done || nowMs < m_samples.back().ms))
        m_samples.clear();
    if (m_samples.empty() || done > m_samples.back().done)
        m_grewMs = nowMs;
    m_lastMs = nowMs;
    // The newest sample moves with the reports until it is far enough from
    // the one before it; then the next report makes a new one.
    const size_t n = m_samples.size();
    if (n >= 2 && nowMs - m_samples[n - 2].ms < kSampleSpacingMs)
        m_samples.back() = Sample{nowMs, done};
    else
        m_samples.push_back(Sample{nowMs, done});
    // The oldest sample kept is the last one at or before the window's
    // start, so that the span covers the whole window.
    while (m_samples.size() > 2 && nowMs - m_samples[1].ms >= kWindowMs)
        m_samples.pop_front();
}

uint64_t TransferRate::BytesPerSecond() const {
    if (m_samples.size() < 2)
        return 0;
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    const uint64_t span = last.ms - first.ms;
    if (span < kMinSpanMs)
        return 0;
    const uint64_t bytes = last.done - first.done;
    // bytes * 1000 without overflow for any byte count a file system holds.
    return bytes / span * 1000 + bytes % span * 1000 / span;
}

uint64_t TransferRate::RemainSeconds(uint64_t done, uint64_t total) const {
    const uint64_t speed = BytesPerSecond();
    if (speed == 0 || done >= total)
        return 0;
    const uint64_t left = total - done;
    return left / speed + (left % speed != 0 ? 1 : 0);
}
