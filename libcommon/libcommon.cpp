// Entry of the common library; the game service's start and stop live here.
#include "libcommon.h"

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>

#include "applog.h"
#include "oslayer/paths.h"

namespace {

// Kept apart from the service so that setting the folder does not create the service, which would
// read the catalogue.
struct SavedDownloadFolder {
    std::mutex lock;
    std::wstring folder;
};

SavedDownloadFolder& savedDownloadFolder() {
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static SavedDownloadFolder saved;
    return saved;
}

}  // namespace

void SetSavedDownloadFolder(std::wstring folder) {
    SavedDownloadFolder& saved = savedDownloadFolder();
    std::lock_guard<std::mutex> hold(saved.lock);
    saved.folder = std::move(folder);
}

bool InitLib(WindowHandle window) {
    KIVO_LOGEX(L"[InitLib]start");
    std::wstring folder;
    {
        SavedDownloadFolder& saved = savedDownloadFolder();
        std::lock_guard<std::mutex> hold(saved.lock);
        // Copied so that this lock is released before the service is created and the manager's
        // lock is taken.
        folder = saved.folder;
    }
    CGlobalService& service = CGlobalService::Instance();
    // Must come before CreateService, which hands the folder to the games only on its first call.
    service.Manager().SetDownloadFolder(std::move(folder));
    return service.CreateService(window);
}

// Goes through Instance, so without an earlier InitLib this call creates the service and reads the
// catalogue first.
bool UnInitLib() { return CGlobalService::Instance().StopAllGames(); }

bool WaitGamesStopped(int64_t boundMs, int64_t graceMs) {
    return CGlobalService::Instance().WaitAllGames(boundMs, graceMs);
}

IGameManager* GetGameManager() { return &CGlobalService::Instance().Manager(); }

namespace {
// Atomic because it is set by the lobby and read on the games' run threads.
std::atomic<GameProcessStartedHandler> g_gameProcessStarted{nullptr};
}  // namespace

void SetGameProcessStartedHandler(GameProcessStartedHandler handler) { g_gameProcessStarted.store(handler); }

void NotifyGameProcessStarted(uint32_t processId) {
    // Loaded once into a local, so the null check and the call use the same pointer even if the
    // handler is replaced in between.
    if (GameProcessStartedHandler handler = g_gameProcessStarted.load())
        handler(processId);
}

namespace {

// Our binaries carry their version record in the ELF section
// ".kivo_version": a "KIVOVER1" line, then "ProductVersion=a,b,c,d" among
// others.
constexpr std::string_view kVersionSection = ".kivo_version";
constexpr std::string_view kRecordMagic = "KIVOVER1";
constexpr std::string_view kProductKey = "ProductVersion=";

// Pieces of a file, read as they are needed: a program file is large (tens
// of MiB with its debugging data) and its version record a few bytes.
class FilePieces {
public:
    // A file that cannot be opened leaves m_size at 0, so a later read of one byte or more fails
    // its range check.
    explicit FilePieces(const std::string& path) : m_in(path, std::ios::binary) {
        if (m_in && m_in.seekg(0, std::ios::end))
            m_size = static_cast<uint64_t>(m_in.tellg());
    }

    uint64_t size() const { return m_size; }

    // The size bytes at offset; false when the file has fewer.
    bool read(uint64_t offset, uint64_t size, std::string& out) {
        // Compared by subtraction because offset + size could wrap around. In a file of 100 bytes,
        // 8 bytes at offset 96 are refused, as only 4 are left. The check precedes the resize, so
        // a bogus size allocates nothing.
        if (offset > m_size || size > m_size - offset)
            return false;
        out.resize(static_cast<size_t>(size));
        // Clears the flags an earlier failed read left, which would make this seek and read fail
        // too.
        m_in.clear();
        return m_in.seekg(static_cast<std::streamoff>(offset)) &&
               m_in.read(out.data(), static_cast<std::streamsize>(size));
    }

private:
    std::ifstream m_in;
    uint64_t m_size = 0;
};

template <typename T>
bool Load(const std::string& bytes, uint64_t offset, T& value) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return false;
    // Copied because the offset need not be aligned for T. The bytes are taken in the machine's
    // own order, which must therefore be little-endian like the file.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

// The bytes of a named section of a 64-bit little-endian ELF file.
bool ElfSection(FilePieces& elf, std::string_view name, std::string& out) {
    std::string head;
    // Byte 4 is the ELF class (2 for 64-bit) and byte 5 the byte order (1 for little-endian). The
    // magic is two literals because \x7f would otherwise take the E as another hex digit.
    if (!elf.read(0, 64, head) ||
        head.compare(0, 4,
                     "\x7f"
                     "ELF") != 0 ||
        head[4] != 2 || head[5] != 1)
        return false;
    uint64_t shoff = 0;
    uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
    // These are the offset of the section header table, its entry size, its entry count and the
    // index of the section holding the names. An entry under 64 bytes cannot hold a 64-bit section
    // header, and a table of no entries fails the index test.
    if (!Load(head, 0x28, shoff) || !Load(head, 0x3A, shentsize) || !Load(head, 0x3C, shnum) ||
        !Load(head, 0x3E, shstrndx) || shentsize < 64 || shstrndx >= shnum)
        return false;
    std::string table;
    if (!elf.read(shoff, uint64_t(shnum) * shentsize, table))
        return false;
    // Reads the needed fields of one table entry. It also fails when the section's bytes would lie
    // outside the file.
    auto header = [&](uint16_t index, uint32_t& nameAt, uint32_t& type, uint64_t& offset, uint64_t& size) {
        uint64_t at = uint64_t(index) * shentsize;
        return Load(table, at, nameAt) && Load(table, at + 4, type) && Load(table, at + 0x18, offset) &&
               Load(table, at + 0x20, size) && offset <= elf.size() && size <= elf.size() - offset;
    };
    uint32_t strName, strType;
    uint64_t strOffset, strSize;
    std::string names;
    if (!header(shstrndx, strName, strType, strOffset, strSize) || !elf.read(strOffset, strSize, names))
        return false;
    for (uint16_t i = 0; i < shnum; ++i) {
        uint32_t nameAt, type;
        uint64_t offset, size;
        // A bad entry is passed over and does not end the search: a section without file bytes may
        // state a size larger than the file.
        if (!header(i, nameAt, type, offset, size) || nameAt >= names.size())
            continue;
        // Names lie one after another, each ended by a zero byte, so the name is cut at the first
        // zero after nameAt.
        std::string_view sectionName = std::string_view(names).substr(nameAt);
        sectionName = sectionName.substr(0, sectionName.find('\0'));
        constexpr uint32_t kNoBits = 8;  // a section without file bytes
        if (sectionName == name && type != kNoBits)
            return elf.read(offset, size, out);
    }
    return false;
}

// Four numbers of 0 to 65535 separated by ',' or '.'.
bool ParseFourNumbers(std::string_view text, std::array<unsigned, 4>& out) {
    size_t at = 0;
    for (size_t n = 0; n < 4; ++n) {
        if (n > 0) {
            if (at >= text.size() || (text[at] != ',' && text[at] != '.'))
                return false;
            ++at;
        }
        size_t start = at;
        unsigned value = 0;
        // Six digits at most keep the value far from overflow, yet are enough to show one that is
        // too large: 65536 is read whole and refused below.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
            value = value * 10 + unsigned(text[at++] - '0');
        // The first test refuses a missing number, as in "1,,2,3".
        if (at == start || value > 0xFFFF)
            return false;
        out[n] = value;
    }
    // Text after the fourth number is not looked at, so "1,2,3,4" followed by a carriage return
    // still gives 1, 2, 3, 4.
    return true;
}

}  // namespace

// Each check returns before text is assigned, so on failure the caller's string keeps its old
// value.
bool ReadProductVersion(const std::string& path, std::wstring& text) {
    FilePieces elf(path);
    std::string record;
    if (!ElfSection(elf, kVersionSection, record))
        return false;
    record = record.substr(0, record.find('\0'));
    if (record.compare(0, kRecordMagic.size(), kRecordMagic) != 0)
        return false;
    // The newline in front makes the key match only at the start of a line, not as the tail of a
    // longer key. The magic always takes the first line's start, so the key is never there.
    size_t at = record.find(std::string("\n") + std::string(kProductKey));
    if (at == std::string::npos)
        return false;
    // Steps over the newline and the 15 characters of the key, to the first character of the
    // value.
    at += 1 + kProductKey.size();
    std::string_view value(record.data() + at, record.find('\n', at) == std::string::npos ? record.size() - at
                                                                                          : record.find('\n', at) - at);
    std::array<unsigned, 4> numbers{};
    if (!ParseFourNumbers(value, numbers))
        return false;
    text = std::to_wstring(numbers[0]) + L"." + std::to_wstring(numbers[1]) + L"." + std::to_wstring(numbers[2]) +
           L"." + std::to_wstring(numbers[3]);
    return true;
}

// Reads the program file anew on each call. The result goes through a local, so a failed read
// keeps the last good text. The returned pointer leads into the static string, which a later call
// may reassign.
const wchar_t* GetAppVersion() {
    static std::mutex lock;
    static std::wstring version;
    std::lock_guard<std::mutex> hold(lock);
    std::wstring read;
    if (ReadProductVersion(kos::programFilePath(), read))
        version = read;
    return version.c_str();
}
