#pragma once
// What a running game sends over the bridge: a stream of bytes cut into its
// messages (JSON objects); what each asks of the lobby is read in
// bridgemessages.h. Nothing here touches a socket, so the same code reads
// any bytes given to it.
//
// A game's stream opens with an object: one whose first byte that is not
// blank is anything else (a web request, words) is no game's and is not
// taken. Blanks are spaces, tabs, line ends, zero bytes and the UTF-8
// byte-order mark (EF BB BF), which text writers of game runtimes put
// first. An object may arrive in pieces or several in one read; later
// bytes that cannot start or continue an object are dropped up to the next
// '{'. At most kMaxPendingBytes are held: an object that would need more
// is dropped.
#include <QByteArray>

#include <optional>
#include <string>

class CGameStream {
public:
    // The most a game may send without completing a JSON object; beyond it
    // the unfinished object is dropped. Also the most held unhandled.
    static constexpr int kMaxPendingBytes = 64 * 1024;

    struct Step {
        enum Kind {
            Message,  // message holds the bytes of one complete object
            Skipped,  // bytes were dropped or looked at: take the next step
            Waiting,  // everything held has been looked at: read on
        } kind = Waiting;
        std::string message;
        // Set when this step starts a run of dropped bytes: why, for the log.
        const wchar_t* dropped = nullptr;
        // Set when this step dropped an object too long to be held: the
        // whole number `type` it began with, when one stood at its own level
        // before the cut.
        bool tooLong = false;
        std::optional<int> type;
    };

    // How many more bytes may be taken now; what has been handled goes
    // first.
    int Room();
    // Bytes as they came from the game. False when the stream is no game's:
    // its first byte that is not blank does not open an object. Then nothing
    // is held, now or later.
    bool Append(const QByteArray& bytes);
    // The next step through what is held.
    Step Next();
    // The message the step just taken gave comes again at the next step
    // (before Room is asked again).
    void StepBack() { m_readOffset = m_messageAt; }
    // Within a run of bytes that are not messages.
    bool Dropping() const { return m_dropping; }
    // Forgets everything held.
    void Reset();
    // The first bytes the stream was given (at most kHeadBytes), for the
    // log line of a refused one.
    const QByteArray& Head() const { return m_head; }
    static constexpr int kHeadBytes = 16;

private:
    // Skips to the next '{' at or after from (the end when there is none):
    // nothing before one can start a message.
    Step SkipTo(int from, const wchar_t* why);

    QByteArray m_pending;  // handled up to m_readOffset
    int m_readOffset = 0;
    int m_scannedTo = 0;      // an unfinished object was scanned up to here
    int m_messageAt = 0;      // where the last message began
    bool m_dropping = false;  // within a run of bytes that are not messages
    // Whether the first byte that is not blank opened an object.
    enum class Opening { Blank, Object, Refused } m_opening = Opening::Blank;
    int m_bomSeen = 0;  // bytes of a byte-order mark met before the opening
    QByteArray m_head;  // Head
};
