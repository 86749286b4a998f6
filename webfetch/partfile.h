#pragma once
// The bytes of one download on their way in: "<path>.part", and beside it
// "<path>.part.state", which says what the part belongs to so that a later
// start can resume it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace webfetch {

struct PartState {
    std::string url;
    int64_t total = -1;  // announced size of the whole file; -1 when none was
    std::string etag;
    std::string lastModified;
};

std::string partPathFor(const std::string& path);
std::string statePathFor(const std::string& path);

// False when there is no state file, it is not one of ours, or it is not
// this user's own regular file (a link, another user's file).
bool readPartState(const std::string& path, PartState& out);
// Written whole (temporary file, then rename) or not at all; a link where
// the state belongs is replaced, never written through.
bool writePartState(const std::string& path, const PartState& state);
void removePartState(const std::string& path);

// Size of a file, -1 when it does not exist or cannot be read.
int64_t fileSizeOf(const std::string& path);
bool isFolder(const std::string& path);

// The open part file of one transfer. Holds an exclusive lock on it, so two
// processes never write one part.
class PartFile {
public:
    explicit PartFile(std::string path);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Opens (creating) the part; false with error() set when it cannot be
    // opened or another process holds it. A link, or a file of another
    // user, where the part belongs is replaced by a new, empty part.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    int64_t size() const { return m_size; }

    // Empties the part so that it starts again from byte 0.
    bool restart();
    // Appends at the end, straight to the file.
    bool append(const char* data, size_t length);
    // Makes the part the finished file: flushed to disk, renamed to the
    // final path, the state file removed.
    bool commit();
    void close();
    // Closes and deletes the part.
    void discard();

    int error() const { return m_error; }

private:
    std::string m_path;
    std::string m_partPath;
    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_syncedUpTo = 0;
    int m_error = 0;
};

}  // namespace webfetch
