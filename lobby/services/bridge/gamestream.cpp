#include "gamestream.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <climits>
#include <string_view>

namespace {

bool isGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// The UTF-8 byte-order mark, which text writers of game runtimes put first:
// a blank like the others.
constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
constexpr int kBomSize = 3;

bool isBomByte(char c, int at) { return static_cast<unsigned char>(c) == kBom[at]; }

// Blanks (the byte-order mark among them) from at on: where they end, or
// -1 when they run to the end within a mark that has not fully arrived.
int skipBlanks(const char* bytes, int at, int size) {
    while (at < size) {
        if (isGap(bytes[at])) {
            ++at;
            continue;
        }
        int matched = 0;
        while (matched < kBomSize && at + matched < size && isBomByte(bytes[at + matched], matched))
            ++matched;
        if (matched == kBomSize)
            at += kBomSize;
        else if (matched > 0 && at + matched == size)
            return -1;
        else
            break;
    }
    return at;
}

// Where the first JSON value at the front of bytes ends.
struct Scan {
    enum Kind { Complete, Incomplete, Malformed } kind;
    size_t offset;  // Complete: its length; Malformed: where it broke
};

// The value that starts at from ('{'); offsets count from there.
Scan scanValue(const QByteArray& bytes, int from) {
    const size_t size = static_cast<size_t>(bytes.size() - from);
    const char* begin = bytes.constData() + from;
    // An object goes on with a member name or ends: anything else breaks it
    // at once (the common case of a run of garbage, cheaply).
    size_t next = 1;
    while (next < size && isGap(begin[next]) && begin[next] != '\0')
        ++next;
    if (next < size && begin[next] != '"' && begin[next] != '}')
        return {Scan::Malformed, next};
    rapidjson::MemoryStream memory(begin, size);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(memory);
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::Reader reader;
    const rapidjson::ParseResult r =
        reader.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag>(in, ignore);
    if (r)
        return {Scan::Complete, in.Tell()};
    // Broken where the bytes run out: the rest has not arrived yet.
    if (r.Offset() >= size)
        return {Scan::Incomplete, size};
    return {Scan::Malformed, r.Offset()};
}

// Reads an object's members up to where the bytes end and keeps the first
// whole number `type` of the object's own level.
class TopLevelType : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevelType> {
public:
    std::optional<int> type;

    bool Default() {
        m_typeNext = false;
        return true;
    }
    bool Key(const char* name, rapidjson::SizeType length, bool) {
        m_typeNext = m_depth == 1 && std::string_view(name, length) == "type";
        return true;
    }
    bool Int(int value) { return Number(value); }
    bool Uint(unsigned value) {
        return value <= static_cast<unsigned>(INT_MAX) ? Number(static_cast<int>(value)) : Default();
    }
    bool StartObject() { return Open(); }
    bool StartArray() { return Open(); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

private:
    bool Number(int value) {
        if (!m_typeNext)
            return true;
        type = value;
        return false;  // found: the rest does not matter
    }
    bool Open() {
        m_typeNext = false;
        ++m_depth;
        return true;
    }
    bool Close() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    bool m_typeNext = false;
};

// The type of the object that starts at from, as far as it has arrived.
std::optional<int> typeOfUnfinished(const QByteArray& bytes, int from) {
    rapidjson::MemoryStream memory(bytes.constData() + from, static_cast<size_t>(bytes.size() - from));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(memory);
    TopLevelType handler;
    rapidjson::Reader reader;
    reader.Parse<rapidjson::kParseIterativeFlag>(in, handler);
    return handler.type;
}

}  // namespace

int CGameStream::Room() {
    // What has been handled goes; the rest moves to the front.
    if (m_readOffset > 0) {
        m_pending.remove(0, m_readOffset);
        m_scannedTo = std::max(0, m_scannedTo - m_readOffset);
        m_readOffset = 0;
    }
    return kMaxPendingBytes - m_pending.size();
}

bool CGameStream::Append(const QByteArray& bytes) {
    if (m_head.size() < kHeadBytes)
        m_head += bytes.left(kHeadBytes - m_head.size());
    // Blanks before the opening '{' are looked at here, a byte-order mark
    // split over reads too, and not kept.
    int from = 0;
    while (m_opening == Opening::Blank && from < bytes.size()) {
        const char c = bytes[from];
        if (m_bomSeen > 0 || isBomByte(c, 0)) {
            if (!isBomByte(c, m_bomSeen)) {
                m_opening = Opening::Refused;
                break;
            }
            m_bomSeen = (m_bomSeen + 1) % kBomSize;
            ++from;
        } else if (isGap(c)) {
            ++from;
        } else {
            m_opening = c == '{' ? Opening::Object : Opening::Refused;
        }
    }
    if (m_opening == Opening::Refused)
        return false;
    if (m_opening == Opening::Object)
        m_pending += from == 0 ? bytes : bytes.mid(from);
    return true;
}

void CGameStream::Reset() {
    m_pending.clear();
    m_readOffset = 0;
    m_scannedTo = 0;
    m_messageAt = 0;
    m_dropping = false;
    m_opening = Opening::Blank;
    m_bomSeen = 0;
    m_head.clear();
}

CGameStream::Step CGameStream::SkipTo(int from, const wchar_t* why) {
    Step step;
    step.kind = Step::Skipped;
    const int next = m_pending.indexOf('{', std::min(from, m_pending.size()));
    // One log line per run.
    if (!m_dropping)
        step.dropped = why;
    m_dropping = true;
    m_readOffset = next < 0 ? m_pending.size() : next;
    m_scannedTo = 0;
    return step;
}

CGameStream::Step CGameStream::Next() {
    const int size = m_pending.size();
    const char* bytes = m_pending.constData();
    int at = skipBlanks(bytes, m_readOffset, size);
    if (at < 0)
        return Step{};  // the rest of a byte-order mark is on its way
    m_readOffset = at;
    // An unfinished object is looked at again when what came since could
    // end it (a '}'), or once it has doubled or reached the limit (then it
    // may have broken): never over and over per byte.
    const bool unchanged = m_scannedTo > at && m_pending.indexOf('}', m_scannedTo) < 0 &&
                           size - at < 2 * (m_scannedTo - at) && size - at < kMaxPendingBytes;
    if (at >= size || unchanged)
        return Step{};
    if (bytes[at] != '{')
        return SkipTo(at + 1, L"bytes that are not a message");
    const Scan scan = scanValue(m_pending, at);
    if (scan.kind == Scan::Incomplete) {
        if (size - at < kMaxPendingBytes) {
            m_scannedTo = size;  // the rest has not arrived yet
            Step step;
            step.kind = Step::Skipped;
            return step;
        }
        // Whatever is held belongs to the unfinished object.
        const std::optional<int> type = typeOfUnfinished(m_pending, at);
        Step step = SkipTo(size, L"a message too long to be one");
        step.tooLong = true;
        step.type = type;
        return step;
    }
    if (scan.kind == Scan::Malformed)
        return SkipTo(at + std::max<int>(1, static_cast<int>(scan.offset)), L"a malformed message");
    Step step;
    step.kind = Step::Message;
    step.message.assign(bytes + at, scan.offset);
    m_messageAt = at;
    m_readOffset = at + static_cast<int>(scan.offset);
    m_scannedTo = 0;
    m_dropping = false;
    return step;
}
