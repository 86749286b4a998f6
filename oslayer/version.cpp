/*
 * Turns version numbers into a small text record and back, and keeps that record in a named
 * section of an ELF file. Reading goes from the file through the section headers to the section's
 * bytes and then to the record parser, fetching only those parts. Writing loads the whole file,
 * edits the copy in memory and replaces the file only when the edit succeeded. One set of
 * templates serves 32-bit and 64-bit files, chosen by the class byte in the file's first bytes.
 */
#include "oslayer/version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "oslayer/files.h"
#include "oslayer/paths.h"

namespace kos {

// ---- The record ------------------------------------------------------------------

std::string versionString(const std::array<uint16_t, 4>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// Numbers not given stay 0, and parsing stops quietly at the first thing that is not a number or
// separator: "1, 2" and "1.2 beta" both give 1.2.0.0. out is written only on success.
bool parseVersionNumbers(std::string_view text, std::array<uint16_t, 4>& out) {
    std::array<uint16_t, 4> v{};
    size_t count = 0, i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    while (i < text.size() && count < 4) {
        size_t start = i;
        unsigned long n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            n = n * 10 + static_cast<unsigned long>(text[i] - '0');
            // Tested after each digit, so 65536 is refused at once and a long run of digits cannot
            // overflow n.
            if (n > 0xFFFF)
                return false;
            ++i;
        }
        if (i == start)
            break;
        v[count++] = static_cast<uint16_t>(n);
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i < text.size() && (text[i] == '.' || text[i] == ','))
            ++i;
        else
            break;
        while (i < text.size() && text[i] == ' ')
            ++i;
    }
    if (count == 0)
        return false;
    out = v;
    return true;
}

std::string formatVersionRecord(const VersionInfo& info) {
    auto commas = [](const std::array<uint16_t, 4>& v) {
        return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
               std::to_string(v[3]);
    };
    std::string text = "KIVOVER1\nProductVersion=" + commas(info.productVersion) + "\n";
    // The separate numbers are written only when the text does not yield them. Text "1.2" reads as
    // 1,2,0,0, so a fileVersion of 1,2,0,0 needs no extra line, while 1,2,0,5 does.
    std::array<uint16_t, 4> fromText{};
    if (!parseVersionNumbers(info.fileVersionText, fromText) || fromText != info.fileVersion)
        text += "FixedFileVersion=" + commas(info.fileVersion) + "\n";
    text += "FileVersion=" + info.fileVersionText + "\n";
    return text;
}

bool parseVersionRecord(std::string_view text, VersionInfo& out) {
    // The section may be longer than the record: writeVersionInfo ends the text with a zero byte,
    // and a record replaced in place is followed by zeros up to the section's old size.
    auto nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    VersionInfo info;
    bool magic = false, fixed = false, product = false, fileText = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line == "KIVOVER1") {
            magic = true;
            continue;
        }
        auto eq = line.find('=');
        // Lines without '=' and unknown keys are passed over, so a record with additional lines
        // still parses.
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "ProductVersion")
            product = parseVersionNumbers(value, info.productVersion);
        else if (key == "FixedFileVersion")
            fixed = parseVersionNumbers(value, info.fileVersion);
        else if (key == "FileVersion") {
            info.fileVersionText = std::string(value);
            fileText = true;
        }
    }
    if (!magic)
        return false;
    // Settled after the loop so that the order of the lines does not matter. FixedFileVersion
    // wins, then the numbers in the FileVersion text, then the product version; the middle test
    // fills info.fileVersion as it runs. If none of them parses, the numbers stay 0 and the record
    // is still accepted.
    if (!fixed && !(fileText && parseVersionNumbers(info.fileVersionText, info.fileVersion)) && product)
        info.fileVersion = info.productVersion;
    out = info;
    return true;
}

// ---- ELF -----------------------------------------------------------------------------

namespace {

struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
};
struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
};

// Bounds what a size field in a header can make us allocate: 1 MiB for the name table or for a
// section that is read.
constexpr uint64_t kMaxSection = 1u << 20;

bool readAll(const std::string& path, std::vector<char>& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only a regular file has an st_size that tells how many bytes there are to read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return true;
}

// Compares by subtraction because off + size could wrap around in 64 bits. With a file of 150
// bytes, off 100 and size 60 fail, since only 50 bytes remain.
bool inFile(uint64_t off, uint64_t size, size_t fileSize) { return off <= fileSize && size <= fileSize - off; }

// Reads len bytes at off into dst; false when they are not all there.
using ReadAt = std::function<bool(uint64_t off, size_t len, void* dst)>;

// Section headers and their names of an ELF file.
template <typename E>
struct Image {
    typename E::Ehdr ehdr{};
    std::vector<typename E::Shdr> shdrs;
    std::string names;  // the section-name table

    // Must succeed before find or shdrs is used. It checks each offset and size against the file
    // before reading there, and the name table's index against the header count before using it.
    bool parse(uint64_t fileSize, const ReadAt& read) {
        if (!read(0, sizeof ehdr, &ehdr))
            return false;
        if (ehdr.e_shoff == 0 || ehdr.e_shnum == 0 || ehdr.e_shentsize != sizeof(typename E::Shdr) ||
            ehdr.e_shstrndx >= ehdr.e_shnum)
            return false;
        // The count is widened first so that the product is computed in 64 bits.
        if (!inFile(ehdr.e_shoff, uint64_t(ehdr.e_shnum) * sizeof(typename E::Shdr), fileSize))
            return false;
        shdrs.resize(ehdr.e_shnum);
        if (!read(ehdr.e_shoff, shdrs.size() * sizeof(typename E::Shdr), shdrs.data()))
            return false;
        const auto& str = shdrs[ehdr.e_shstrndx];
        if (str.sh_size > kMaxSection || !inFile(str.sh_offset, str.sh_size, fileSize))
            return false;
        names.resize(static_cast<size_t>(str.sh_size));
        return read(str.sh_offset, names.size(), names.data());
    }

    int find(std::string_view name) const {
        for (size_t i = 0; i < shdrs.size(); ++i) {
            size_t n = shdrs[i].sh_name;
            // A name offset outside the table skips that section only, and the search goes on. The
            // first section with the name wins.
            if (n >= names.size())
                continue;
            size_t len = strnlen(names.data() + n, names.size() - n);
            // strnlen stops at the table's end, so a name that runs up to it without a zero byte
            // does not count as a match.
            if (n + len < names.size() && std::string_view(names.data() + n, len) == name)
                return static_cast<int>(i);
        }
        return -1;
    }
};

// The reader holds a reference, so bytes must outlive it. writeSection uses it only while parsing,
// before it appends anything.
ReadAt memoryReader(const std::vector<char>& bytes) {
    return [&bytes](uint64_t off, size_t len, void* dst) {
        if (!inFile(off, len, bytes.size()))
            return false;
        std::memcpy(dst, bytes.data() + off, len);
        return true;
    };
}

// 0 = not ELF, 32 or 64 otherwise.
int elfClass(const std::vector<char>& bytes) {
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        return 0;
    // The headers are copied straight into the structs with no byte swapping, so only
    // little-endian files are taken.
    if (static_cast<unsigned char>(bytes[EI_DATA]) != ELFDATA2LSB)
        return 0;
    switch (static_cast<unsigned char>(bytes[EI_CLASS])) {
    case ELFCLASS32: return 32;
    case ELFCLASS64: return 64;
    default: return 0;
    }
}

template <typename E>
bool readSection(uint64_t fileSize, const ReadAt& read, std::string_view name, std::string& out) {
    Image<E> img;
    if (!img.parse(fileSize, read))
        return false;
    int i = img.find(name);
    if (i < 0)
        return false;
    const auto& sh = img.shdrs[static_cast<size_t>(i)];
    // A SHT_NOBITS section has a size but no bytes in the file, so its offset must not be read.
    if (sh.sh_type == SHT_NOBITS || sh.sh_size > kMaxSection || !inFile(sh.sh_offset, sh.sh_size, fileSize))
        return false;
    out.resize(static_cast<size_t>(sh.sh_size));
    return read(sh.sh_offset, out.size(), out.data());
}

// Pads with zeros to the next multiple of align and reports where the data landed: at 1003 bytes
// with align 8 it starts at 1008. data must not point into bytes, which may move as it grows.
void appendAligned(std::vector<char>& bytes, const void* data, size_t size, size_t align, uint64_t& offset) {
    while (bytes.size() % align)
        bytes.push_back(0);
    offset = bytes.size();
    const char* p = static_cast<const char*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

// Stores value in an ELF header field; false when the field (32 bits in a
// 32-bit file) cannot hold it.
template <typename Field>
bool store(Field& field, uint64_t value) {
    // Refuses instead of cutting: an offset of 0x100000000 does not fit a 32-bit field and would
    // otherwise become 0.
    if (value > std::numeric_limits<Field>::max())
        return false;
    field = static_cast<Field>(value);
    return true;
}

// Tries the cheapest change first: overwrite the section where it is, else move its data to the
// end of the file, else add a new section. Existing bytes keep their offsets throughout. On false,
// bytes may already have grown, so the caller must drop it.
template <typename E>
bool writeSection(std::vector<char>& bytes, std::string_view name, const std::string& data) {
    Image<E> img;
    if (!img.parse(bytes.size(), memoryReader(bytes)))
        return false;
    using Shdr = typename E::Shdr;
    int i = img.find(name);
    if (i >= 0) {
        Shdr sh = img.shdrs[static_cast<size_t>(i)];
        if (sh.sh_type != SHT_NOBITS && data.size() <= sh.sh_size && inFile(sh.sh_offset, sh.sh_size, bytes.size())) {
            // Clearing the whole room first keeps the tail of a longer old record from staying
            // behind the new one. The section's size is left as it was.
            std::memset(bytes.data() + sh.sh_offset, 0, static_cast<size_t>(sh.sh_size));
            std::memcpy(bytes.data() + sh.sh_offset, data.data(), data.size());
            return true;
        }
        if (sh.sh_flags & SHF_ALLOC)
            return false;  // would move data the loader maps
        uint64_t off = 0;
        appendAligned(bytes, data.data(), data.size(), 1, off);
        sh.sh_type = SHT_PROGBITS;
        if (!store(sh.sh_offset, off) || !store(sh.sh_size, data.size()))
            return false;
        // Only this one header changes, so it is patched in the existing table, whose offset still
        // holds because bytes grew only at its end.
        std::memcpy(bytes.data() + img.ehdr.e_shoff + size_t(i) * sizeof(Shdr), &sh, sizeof sh);
        return true;
    }
    // Section counts from SHN_LORESERVE up cannot be stored plainly in e_shnum, so the count after
    // adding one must stay below it.
    if (img.ehdr.e_shnum >= SHN_LORESERVE - 1)
        return false;
    uint64_t dataOff = 0;
    appendAligned(bytes, data.data(), data.size(), 1, dataOff);
    std::string names = img.names;
    // The new name goes at the end of a copy of the name table, so the offsets in the other
    // headers stay valid. With a table of 200 bytes, ".kivo_version" starts at 200 and the table
    // grows to 214.
    uint64_t nameOff = names.size();
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0);
    uint64_t strOff = 0;
    appendAligned(bytes, names.data(), names.size(), 1, strOff);

    auto shdrs = img.shdrs;
    Shdr& strings = shdrs[img.ehdr.e_shstrndx];
    if (!store(strings.sh_offset, strOff) || !store(strings.sh_size, names.size()))
        return false;
    Shdr sh{};
    sh.sh_name = static_cast<decltype(sh.sh_name)>(nameOff);
    sh.sh_type = SHT_PROGBITS;
    if (!store(sh.sh_offset, dataOff) || !store(sh.sh_size, data.size()))
        return false;
    sh.sh_addralign = 1;
    // Added last, so the existing section indexes, e_shstrndx among them, keep their meaning.
    shdrs.push_back(sh);
    uint64_t tableOff = 0;
    appendAligned(bytes, shdrs.data(), shdrs.size() * sizeof(Shdr), 8, tableOff);

    auto ehdr = img.ehdr;
    // The ELF header is what makes the new table take effect; the old tables stay in the file as
    // unused bytes.
    if (!store(ehdr.e_shoff, tableOff))
        return false;
    ehdr.e_shnum = static_cast<decltype(ehdr.e_shnum)>(shdrs.size());
    std::memcpy(bytes.data(), &ehdr, sizeof ehdr);
    return true;
}

}  // namespace

bool readElfSection(std::string_view path, std::string_view section, std::string& out) {
    // Only the headers and the one section are read, not the whole program.
    int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::vector<char> ident(EI_NIDENT);
    ReadAt read = [fd](uint64_t off, size_t len, void* dst) {
        size_t done = 0;
        while (done < len) {
            // pread may return fewer bytes than asked, so the loop goes on until len is reached;
            // an early end of file counts as failure.
            ssize_t n = ::pread(fd, static_cast<char*>(dst) + done, len - done, static_cast<off_t>(off + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    };
    bool ok = false;
    // The first EI_NIDENT bytes have the same layout in both classes, so they can be read before
    // it is known which header struct applies.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(0, ident.size(), ident.data())) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        switch (elfClass(ident)) {
        case 32: ok = readSection<Elf32>(size, read, section, out); break;
        case 64: ok = readSection<Elf64>(size, read, section, out); break;
        default: break;
        }
    }
    ::close(fd);
    return ok;
}

bool readVersionInfo(std::string_view path, VersionInfo& out) {
    std::string raw;
    return readElfSection(path, kVersionSection, raw) && parseVersionRecord(raw, out);
}

bool writeVersionInfo(std::string_view path, const VersionInfo& info) {
    std::string native = nativePath(path);
    std::vector<char> bytes;
    if (!readAll(native, bytes))
        return false;
    std::string data = formatVersionRecord(info);
    // The zero byte is where parseVersionRecord stops reading.
    data.push_back('\0');
    bool ok = false;
    switch (elfClass(bytes)) {
    case 32: ok = writeSection<Elf32>(bytes, kVersionSection, data); break;
    case 64: ok = writeSection<Elf64>(bytes, kVersionSection, data); break;
    default: return false;
    }
    // The program keeps its mode (it stays runnable) and is never half-written.
    return ok && writeFileAtomic(native, std::string_view(bytes.data(), bytes.size()));
}

}  // namespace kos
