// The game service's own zip extraction, for the setup-program road.
//
// Entries are extracted only below the destination: names with ".."
// steps, absolute names and links are refused, and nothing is ever
// written through a link that already stands in the destination.
#include <unzip.h>

#include <cerrno>
#include <string>
#include <vector>

#include "applog.h"
#include "gameinstaller.h"
#include "gameobject.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "textalgo.h"

namespace {

constexpr unsigned long kUtf8NameFlag = 0x800;  // general-purpose bit 11
constexpr unsigned kMadeByUnix = 3;
constexpr unsigned long kTypeMask = 0170000;
constexpr unsigned long kTypeLink = 0120000;
constexpr size_t kChunk = 1 << 16;

struct ZipFile {
    unzFile handle = nullptr;
    ~ZipFile() {
        if (handle)
            unzClose(handle);
    }
};

// The entry's name as a path of this system: stored names are UTF-8 when
// flagged or valid as such, else in the ANSI code page.
std::string EntryName(const std::string& stored, const unz_file_info64& info) {
    std::string name = stored;
    if (!(info.flag & kUtf8NameFlag) && !kos::isValidUtf8(name))
        name = kos::wideToUtf8(kos::ansiToWide(name));
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// The name's steps below the destination; empty when the name may not be
// extracted (absolute, a drive, a ".." step, nothing at all).
std::vector<std::string> SafeSteps(const std::string& name) {
    if (name.empty() || name[0] == '/' || (name.size() >= 2 && name[1] == ':'))
        return {};
    std::vector<std::string> steps;
    for (const std::string& step : textalgo::splitAt(name, std::string("/"))) {
        if (step == "..")
            return {};
        if (!step.empty() && step != ".")
            steps.push_back(step);
    }
    return steps;
}

bool IsLink(const unz_file_info64& info) {
    return (info.version >> 8) == kMadeByUnix && ((info.external_fa >> 16) & kTypeMask) == kTypeLink;
}

// Folder + every step, each made when missing; false when one of them is
// not a real folder (a file, or a link that would lead elsewhere).
bool MakeFolders(const std::string& base, const std::vector<std::string>& steps, size_t count, std::string& path) {
    path = base;
    for (size_t i = 0; i < count; ++i) {
        path += "/" + steps[i];
        if (!kos::isDirectory(path) && (kos::pathExists(path) || !kos::makeDirectory(path)))
            return false;
    }
    return true;
}

// The current entry into path, through a temporary file beside it, so that
// a failed entry leaves nothing half-written.
bool WriteEntry(unzFile zip, const std::string& path, const unz_file_info64& info) {
    if (kos::pathExists(path) && !kos::isRegularFile(path))
        return false;  // a folder, or a link: never written through
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    const std::string temp = path + ".unzip-part";
    kos::removeFile(temp);
    bool ok = false;
    {
        kos::AppendFile out;
        if (out.open(temp)) {
            std::string chunk(kChunk, '\0');
            ok = true;
            for (;;) {
                int got = unzReadCurrentFile(zip, &chunk[0], static_cast<unsigned>(chunk.size()));
                if (got < 0) {
                    ok = false;
                    break;
                }
                if (got == 0)
                    break;
                if (!out.append(std::string_view(chunk.data(), static_cast<size_t>(got)))) {
                    ok = false;
                    break;
                }
            }
        }
    }
    // The check of the entry's CRC comes with its closing.
    ok = unzCloseCurrentFile(zip) == UNZ_OK && ok;
    if (ok && (info.version >> 8) == kMadeByUnix)
        kos::setMode(temp, (static_cast<unsigned>((info.external_fa >> 16) & 0777) | 0600) & ~0022u);
    ok = ok && kos::renamePath(temp, path);
    if (!ok)
        kos::removeFile(temp);
    return ok;
}

}  // namespace

bool CGameInstaller::UnZipFile(std::wstring zipPath, std::wstring destinationFolder) {
    KIVO_LOGEX(L"UnzipFile:%s to %s", zipPath, destinationFolder);
    const std::string zip = kos::nativePath(zipPath);
    ZipFile archive;
    archive.handle = unzOpen64(zip.c_str());
    if (!archive.handle) {
        KIVO_LOGEX(L"Error:cannot open file %s, ErrorCode:%u", zipPath, errno);
        return false;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive.handle, &global) != UNZ_OK) {
        KIVO_LOGEX(L"Error:cannot get zip item, ErrorCode:%u", errno);
        return false;
    }
    std::string base = kos::nativePath(destinationFolder);
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (!kos::makeDirectories(base) || !kos::isDirectory(base + "/.")) {
        KIVO_LOGEX(L"Error:cannot set unzip base dir, ErrorCode:%u", errno);
        return false;
    }

    bool allWritten = true;
    int entryStatus = unzGoToFirstFile(archive.handle);
    uint64_t i = 0;
    for (; i < global.number_entry && entryStatus == UNZ_OK; ++i) {
        unz_file_info64 info{};
        std::vector<char> stored(4096);
        bool ok = unzGetCurrentFileInfo64(archive.handle, &info, stored.data(), stored.size(), nullptr, 0, nullptr,
                                          0) == UNZ_OK;
        std::string name = ok ? EntryName(std::string(stored.data()), info) : std::string();
        std::vector<std::string> steps = SafeSteps(name);
        if (ok && (steps.empty() || IsLink(info))) {
            KIVO_LOGEX(L"unzip file(%s) refused: outside the folder or a link.", name);
            ok = false;
        } else if (ok) {
            const bool folder = name.back() == '/';
            std::string path;
            ok = MakeFolders(base, steps, folder ? steps.size() : steps.size() - 1, path);
            if (ok && !folder)
                ok = WriteEntry(archive.handle, path + "/" + steps.back(), info);
        }
        if (!ok) {
            KIVO_LOGEX(L"unzip file(%s) failed!", name);
            allWritten = false;
        }
        entryStatus = unzGoToNextFile(archive.handle);
    }
    if (i < global.number_entry) {
        KIVO_LOGEX(L"Error:cannot get zip item, ErrorCode:%u", errno);
        allWritten = false;
    }
    KIVO_LOGEX(allWritten ? L"UnZipFile:End succeed" : L"UnZipFile:End with failed items");
    return allWritten;
}
