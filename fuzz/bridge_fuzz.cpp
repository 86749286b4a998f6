// The game bridge's message stream: what a game sends, in pieces of every
// size, through the stream that cuts it into messages, and each message
// through the reading of its request. The first byte of the input chooses
// how the rest is cut into reads; the rest is what the game sent.
#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/bridge/bridgemessages.h"
#include "services/bridge/gamestream.h"

namespace {

// Takes every step until the stream waits for more.
void drain(CGameStream& stream) {
    for (;;) {
        CGameStream::Step step = stream.Next();
        // Only an object dropped for its length tells a type, and it is no
        // message.
        if ((step.type && !step.tooLong) || (step.tooLong && step.kind != CGameStream::Step::Skipped))
            std::abort();
        if (step.kind == CGameStream::Step::Waiting)
            return;
        if (step.kind != CGameStream::Step::Message)
            continue;
        // A message is one whole object.
        if (step.message.empty() || step.message.front() != '{')
            std::abort();
        GameRequest request = ReadGameRequest(std::move(step.message));
        if (request.type == bridgetype::Pay && request.money <= 0)
            std::abort();
        if (request.type == bridgetype::RealNameSubmit) {
            std::string realname, idcard;
            ReadRealNameFields(request.message, realname, idcard);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const unsigned cut = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    CGameStream stream;
    // The game's first message has opened the stream: what follows may be
    // anything.
    if (!stream.Append("{}"))
        std::abort();
    for (unsigned n = 0; left > 0; ++n) {
        // Reads of 1 to 4096 bytes, in a pattern the first byte chooses.
        const size_t wanted = 1 + (cut * (n + 1) * 2654435761u >> 7) % (cut & 1 ? 4096 : 64);
        const int room = stream.Room();
        // Once everything held has been looked at, there is always room to
        // read on: a game is never left unread.
        if (room <= 0)
            std::abort();
        const size_t taken = std::min<size_t>({wanted, left, static_cast<size_t>(room)});
        if (!stream.Append(QByteArray(bytes, static_cast<int>(taken))))
            std::abort();
        bytes += taken;
        left -= taken;
        drain(stream);
    }
    return 0;
}
