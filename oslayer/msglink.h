#pragma once
// Whole messages between two processes of ours over a local stream socket:
// each is its length (4 bytes) and its bytes. A link can also carry another
// link's end to the other process, so that each conversation has a socket
// of its own.
#include <cstddef>
#include <string>
#include <string_view>

#include "oslayer/fd.h"
#include "oslayer/process.h"

namespace kos {

class MessageLink {
public:
    MessageLink() = default;

    // Two joined ends, neither kept across an exec.
    static bool pair(MessageLink& a, MessageLink& b);

    bool valid() const { return m_fd.ok(); }
    // The process that made the link (0 when not known).
    int peerProcessId() const;

    // One message; false once the other end is gone.
    bool send(std::string_view message) const;
    // The next message. False at the other end's close, on an error, or for
    // a message longer than limit (the link is of no more use then).
    bool receive(std::string& message, size_t limit) const;

    // Hands end to the other process (closed here): its receiveLink gets it.
    bool sendLink(MessageLink end) const;
    // The next end the other process sent; not valid once it is gone.
    MessageLink receiveLink() const;

    void close();

private:
    explicit MessageLink(int fd) : m_fd(fd) {}
    detail::Fd m_fd;

    friend SpawnResult spawnLinked(std::string_view, std::string_view, MessageLink&);
    friend MessageLink linkFromStarter();
};

// Starts a program (as spawn, standard input at its end) with the other end
// of a new link as its descriptor 3; link is this end. The program is ended
// (SIGKILL) when the calling thread ends, so a thread that lives as long as
// the program is needed starts it.
SpawnResult spawnLinked(std::string_view program, std::string_view commandLine, MessageLink& link);

// In a program spawnLinked started: its end of the link (kept from what it
// starts itself). Not valid in a program started otherwise, nor when the
// other end is not its parent's (of the same user).
MessageLink linkFromStarter();

// What the process makes from now on is its owner's alone: the umask takes
// every bit of group and others.
void keepNewFilesPrivate();

}  // namespace kos
