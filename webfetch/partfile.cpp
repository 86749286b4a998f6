#include "webfetch/partfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "oslayer/files.h"

// The OS layer offers whole files (the state); a download streams into its
// part and keeps it open and locked, so the few calls that needs are made here.

namespace webfetch {
namespace {

const char kStateMagic[] = "webfetch-part 1";

// Start the disk's write-back every so many bytes, so that the flush before
// the final rename finds little left to write.
constexpr int64_t kWriteBackStep = 32 << 20;

bool writeAll(int fd, const char* data, size_t length, int& error) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool parseInt64(std::string_view text, int64_t& out) {
    if (text.empty() || text.size() > 20)
        return false;
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(copy.c_str(), &end, 10);
    if (errno != 0 || end != copy.c_str() + copy.size())
        return false;
    out = v;
    return true;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string partPathFor(const std::string& path) { return path + ".part"; }
std::string statePathFor(const std::string& path) { return path + ".part.state"; }

int64_t fileSizeOf(const std::string& path) { return kos::fileSize(path); }

bool isFolder(const std::string& path) { return kos::isDirectory(path); }

bool readPartState(const std::string& path, PartState& out) {
    // What someone else put there says nothing about our part.
    std::string text;
    if (!kos::isOwnFile(statePathFor(path)) || !kos::readWholeFile(statePathFor(path), text, 64 * 1024))
        return false;

    PartState st;
    bool magic = false, haveUrl = false, haveTotal = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            return false;  // cut short
        std::string_view line(text.data() + pos, eol - pos);
        pos = eol + 1;
        if (!magic) {
            if (line != kStateMagic)
                return false;
            magic = true;
            continue;
        }
        size_t sp = line.find(' ');
        std::string_view key = line.substr(0, sp);
        std::string_view value = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        if (key == "url") {
            st.url.assign(value);
            haveUrl = true;
        } else if (key == "total") {
            if (!parseInt64(value, st.total) || st.total < -1)
                return false;
            haveTotal = true;
        } else if (key == "etag") {
            st.etag.assign(value);
        } else if (key == "last-modified") {
            st.lastModified.assign(value);
        }
    }
    if (!magic || !haveUrl || !haveTotal)
        return false;
    out = st;
    return true;
}

bool writePartState(const std::string& path, const PartState& state) {
    if (hasLineBreak(state.url) || hasLineBreak(state.etag) || hasLineBreak(state.lastModified))
        return false;
    std::string text = std::string(kStateMagic) + "\n";
    text += "url " + state.url + "\n";
    text += "total " + std::to_string(state.total) + "\n";
    if (!state.etag.empty())
        text += "etag " + state.etag + "\n";
    if (!state.lastModified.empty())
        text += "last-modified " + state.lastModified + "\n";

    // Written in place of whatever stands there, never through a link.
    return kos::writeFileAtomic(statePathFor(path), text, std::nullopt, kos::AtLink::Replace);
}

void removePartState(const std::string& path) { kos::removeFile(statePathFor(path)); }

PartFile::PartFile(std::string path) : m_path(std::move(path)), m_partPath(partPathFor(m_path)) {}

PartFile::~PartFile() { close(); }

bool PartFile::open() {
    if (m_fd >= 0)
        return true;
    // A link or another user's file where the part belongs is replaced by
    // a new, empty part of ours.
    int fd = kos::openOwnFile(m_partPath, O_RDWR);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = errno ? errno : EBUSY;
        ::close(fd);
        return false;
    }
    if (::lseek(fd, 0, SEEK_END) < 0) {
        m_error = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<int64_t>(st.st_size);
    m_syncedUpTo = m_size;
    return true;
}

bool PartFile::restart() {
    if (m_fd < 0)
        return false;
    if (m_size == 0)
        return true;
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0) {
        m_error = errno;
        return false;
    }
    // On disk before a new state file can describe the part.
    ::fdatasync(m_fd);
    m_size = 0;
    m_syncedUpTo = 0;
    return true;
}

bool PartFile::append(const char* data, size_t length) {
    if (m_fd < 0)
        return false;
    if (!writeAll(m_fd, data, length, m_error))
        return false;
    m_size += static_cast<int64_t>(length);
    if (m_size - m_syncedUpTo >= kWriteBackStep) {
        ::sync_file_range(m_fd, m_syncedUpTo, m_size - m_syncedUpTo, SYNC_FILE_RANGE_WRITE);
        m_syncedUpTo = m_size;
    }
    return true;
}

bool PartFile::commit() {
    if (m_fd < 0)
        return false;
    if (::fdatasync(m_fd) != 0) {
        m_error = errno;
        return false;
    }
    // Renamed while still locked, so no other writer slips in between.
    if (::rename(m_partPath.c_str(), m_path.c_str()) != 0) {
        m_error = errno;
        return false;
    }
    close();
    removePartState(m_path);
    return true;
}

void PartFile::discard() {
    close();
    ::unlink(m_partPath.c_str());
}

void PartFile::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace webfetch
