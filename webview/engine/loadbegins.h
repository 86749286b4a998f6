#pragma once
// Whether a navigation of the top page began the load the engine reports,
// or came while a load already went on (the page's own, which it does not
// end). The engine turns its load state on (its Stop action) as a load
// begins, and hands the navigation that began it to the page; the two come
// by different paths, most often the state first, but on a busy machine the
// navigation may come first. A navigation that comes while the page stands
// loaded begins a load of its own either way.
#include <utility>

namespace kivoweb {

class LoadBegins {
public:
    // The engine's load state, as it changes.
    void loadingChanged(bool loading) {
        if (loading && !m_loading && !std::exchange(m_claimed, false))
            m_begun = true;
        m_loading = loading;
    }

    // A navigation of the top page has come (not a redirect of one before):
    // whether it began a load.
    bool navigationCame() {
        if (std::exchange(m_begun, false))
            return true;
        if (m_loading)
            return false;
        // The page stands loaded: the load this navigation begins is yet to
        // be reported, and is its own.
        m_claimed = true;
        return true;
    }

    // A redirect has come: whether a load began since the last navigation
    // came (a move of the page's own that the engine names a redirect).
    bool redirectCame() { return std::exchange(m_begun, false); }

private:
    bool m_loading = false;
    bool m_begun = false;    // a load began that no navigation has come for yet
    bool m_claimed = false;  // a navigation came for the load that begins next
};

}  // namespace kivoweb
