/*
 * Lists the folder completely, sorts the list, then writes it entry by entry into a new archive.
 * The archive is opened only after the walk, so a failed walk leaves an existing one untouched.
 * Once an entry fails the rest are skipped, yet the archive is still closed and may remain
 * incomplete.
 */
#include "packages.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Made by Unix (3) with zip 6.3: the high half of the external attributes
// holds the entry's mode and type, as Unix packers write them.
constexpr uLong kMadeByUnix = (3u << 8) | 63u;

struct PackedEntry {
    std::string name;  // "a/b" for a file, "a/" for a folder
    fs::path path;
    mode_t mode = 0;
};

bool addEntry(zipFile zf, const PackedEntry& e, const tm_zip& when) {
    zip_fileinfo info{};
    info.tmz_date = when;
    // A regular file with mode 0644 has st_mode 0x81A4, which becomes 0x81A40000 here.
    info.external_fa = static_cast<uLong>(e.mode) << 16;
    if (S_ISDIR(e.mode))
        info.external_fa |= 0x10;  // the folder flag of MS-DOS packers
    if (zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, -MAX_WBITS,
                                DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, 0) != ZIP_OK)
        return false;
    bool ok = true;
    if (!S_ISDIR(e.mode)) {
        std::ifstream in(e.path, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        // The last, short read sets eof and fail but still counts its bytes: 2.5 MiB arrives as 1,
        // 1 and 0.5. A file that did not open never reaches eof, so it fails below.
        while (ok && in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<unsigned>(in.gcount());
            if (got > 0)
                ok = zipWriteInFileInZip(zf, buffer.data(), got) == ZIP_OK;
        }
        ok = ok && in.eof();
    }
    // Closing comes first so that the entry is ended even after a failed write.
    return zipCloseFileInZip(zf) == ZIP_OK && ok;
}

}  // namespace

bool packFolder(const fs::path& folder, const fs::path& zip) {
    std::vector<PackedEntry> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        // stat follows links, so a dangling one fails the whole pack.
        if (::stat(it->path().c_str(), &st) != 0)
            return false;
        PackedEntry e;
        e.name = it->path().lexically_relative(folder).generic_string() + (S_ISDIR(st.st_mode) ? "/" : "");
        e.path = it->path();
        e.mode = st.st_mode;
        entries.push_back(std::move(e));
    }
    // An error also ends the loop; only ec tells it from a finished walk.
    if (ec)
        return false;
    // Puts a folder before its contents, since "a/" is a prefix of "a/b".
    std::sort(entries.begin(), entries.end(),
              [](const PackedEntry& a, const PackedEntry& b) { return a.name < b.name; });

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    tm_zip when{};
    when.tm_sec = static_cast<uInt>(local.tm_sec);
    when.tm_min = static_cast<uInt>(local.tm_min);
    when.tm_hour = static_cast<uInt>(local.tm_hour);
    when.tm_mday = static_cast<uInt>(local.tm_mday);
    when.tm_mon = static_cast<uInt>(local.tm_mon);
    // tm counts years from 1900, tm_zip takes the full year: 126 becomes 2026.
    when.tm_year = static_cast<uInt>(local.tm_year + 1900);

    zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const PackedEntry& e : entries)
        ok = ok && addEntry(zf, e, when);
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}
