#pragma once
// Which failed ends of the engine's loads are those of refused navigations.
// A navigation is refused at once, as it comes to the page; the engine
// reports the end of its load at a later turn of the event loop, and by
// then the next navigation may have begun, or have been refused too. Each
// refusal therefore waits for an end of its own: the engine reports the
// ends in the order of the navigations they end, and nothing that begins
// meanwhile takes a refusal's place.
#include <cstddef>
#include <deque>
#include <optional>

namespace kivoweb {

class RefusedMoves {
public:
    // A navigation of the top page was refused; startedItsLoad: it began
    // the load whose end the engine will report.
    void refused(bool startedItsLoad) {
        m_awaiting.push_back(startedItsLoad);
        if (m_awaiting.size() > kKept)
            m_awaiting.pop_front();
    }

    // A load ended without an error page: the end of the oldest refusal
    // still waiting for one (whether that refusal began its load), or
    // nothing when no refusal waits.
    std::optional<bool> takeEnd() {
        if (m_awaiting.empty())
            return std::nullopt;
        const bool startedItsLoad = m_awaiting.front();
        m_awaiting.pop_front();
        return startedItsLoad;
    }

    // The host's own load has taken the page over, and the ends reported
    // before it have been seen: refusals still waiting get no end.
    void forget() { m_awaiting.clear(); }

private:
    // More refusals than this in one turn of the event loop are a page's
    // flood: the oldest go unmatched, and their ends are looked at as any
    // other failed end.
    static constexpr size_t kKept = 16;
    std::deque<bool> m_awaiting;
};

}  // namespace kivoweb
