// Server-list readers and the player's last server.
#include "serverlist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>

#include "applog.h"
#include "gamedefs.h"
#include "inifile.h"
#include "md5checksum.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "textalgo.h"
#include "textutil.h"

namespace {

// What the readers take of a list file; lists are small.
constexpr size_t kVekHeroMaxBytes = 40960;
constexpr size_t kDravoMaxBytes = 40959;
constexpr size_t kBimzoMaxBytes = 4u << 20;
constexpr unsigned char kListScrambleKey = 0x6B;
constexpr int kDravoTransformLimit = 1024;
// Games with a list format of their own.
constexpr int kGameBimzo = 1002;
constexpr int kGameDravo = 1005;

// Up to max bytes from the start of the file; false when it cannot be
// opened. A name from the catalogue may differ in case from the file's.
bool ReadPrefix(const std::string& path, size_t max, std::string& out) {
    out.clear();
    std::string native = kos::resolveCase(kos::nativePath(path));
    if (!kos::isRegularFile(native))
        return false;  // a folder opens here, but holds no list
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(native.c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    out.resize(max);
    out.resize(std::fread(&out[0], 1, max, file.get()));
    return true;
}

// Only what the file held before its first zero byte is text.
std::string UpToZero(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// The text cut after its last line feed: a line cut by a reader's limit
// would give a server with a cut GUID or host.
std::string WholeLinesOnly(const std::string& text) {
    size_t end = text.rfind('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Lines at every line feed, blank ones kept; a CR before the line feed goes.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines = textalgo::splitAt(text, std::wstring(L"\n"));
    for (std::wstring& line : lines)
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
    return lines;
}

std::wstring FieldAt(const std::vector<std::wstring>& fields, size_t i) {
    return i < fields.size() ? fields[i] : std::wstring();
}

ServerItem ZeroedRecord() {
    ServerItem item;
    std::memset(static_cast<void*>(&item), 0, sizeof item);
    return item;
}

// Display texts are cut to their field; a GUID or host that does not fit
// refuses the line, since a cut one would name another server.
bool FillTexts(ServerItem& item, const std::wstring& name, const std::wstring& col1, const std::wstring& col2,
               const std::wstring& guid, const std::wstring& host) {
    SetServerText(item.name, name);
    SetServerText(item.col1, col1);
    SetServerText(item.col2, col2);
    bool fits = SetServerText(item.guid, guid);
    fits = SetServerText(item.col4, host) && fits;
    if (!fits)
        WriteLibLog(L"[GetServerList]Line %d left out: its GUID or host is longer than %d characters.", item.index,
                    SERVER_TEXT_SIZE - 1);
    return fits;
}

// Fills the record's texts and appends it when it names a whole server
// (name, both columns and GUID; the host may be missing).
void AddServer(std::vector<ServerItem>& list, ServerItem& item, const std::wstring& name, const std::wstring& col1,
               const std::wstring& col2, const std::wstring& guid, const std::wstring& host = std::wstring()) {
    if (!FillTexts(item, name, col1, col2, guid, host))
        return;
    if (item.name[0] == 0 || item.col1[0] == 0 || item.col2[0] == 0 || item.guid[0] == 0)
        return;
    list.push_back(item);
    if (item.gameId == GAME_ID_MAIN)
        WriteLibLog(L"ServerName：%s, Index:%d, guid:%s", ServerText(item.name), item.index, ServerText(item.guid));
    else
        WriteLibLog(L"ServerName：%s, Index:%d", ServerText(item.name), item.index);
}

// Leading blanks, an optional sign, then digits; false without a digit or
// when the number does not fit in 32 bits.
bool ReadDecimal(const std::wstring& text, int& value) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    size_t first = i;
    int64_t n = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        n = n * 10 + (text[i] - L'0');
        if (n > int64_t(INT32_MAX) + 1)
            return false;
    }
    if (i == first)
        return false;
    n = negative ? -n : n;
    if (n > INT32_MAX || n < INT32_MIN)
        return false;
    value = static_cast<int>(n);
    return true;
}

}  // namespace

std::wstring ServerText(const char16_t (&field)[SERVER_TEXT_SIZE]) {
    size_t n = 0;
    while (n < SERVER_TEXT_SIZE && field[n] != 0)
        ++n;
    return kos::utf16ToWide(std::u16string_view(field, n));
}

bool SetServerText(char16_t (&field)[SERVER_TEXT_SIZE], const std::wstring& text) {
    std::u16string units = kos::wideToUtf16(text);
    size_t n = units.size();
    const size_t room = SERVER_TEXT_SIZE - 1;
    bool fits = n <= room;
    if (!fits) {
        n = room;
        if (units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF)
            --n;  // never half a character
    }
    std::memset(field, 0, sizeof field);
    std::memcpy(field, units.data(), n * sizeof(char16_t));
    return fits;
}

// ---- the main game's list

bool RemoveEncrypt(const std::string& path, std::string& text, std::string& md5) {
    text.clear();
    std::string bytes;
    if (!ReadPrefix(path, kVekHeroMaxBytes, bytes)) {
        WriteLibLog(L"[RemoveEncrypt]fp == NULL.");
        return false;
    }
    WriteLibLog(L"[RemoveEncrypt]fp != NULL.");
    WriteLibLog(L"[RemoveEncrypt]fread:%d", bytes.size());
    // Over every byte read: a scrambled list has a zero byte for each 'k',
    // and a digest that stopped there would miss the changes after it.
    md5 = CMD5Checksum::ComputeHex(bytes);
    WriteLibLog(L"[GetServerList]MD5:%s", md5);

    bool scrambled = bytes.compare(0, 4, "node") != 0;
    if (scrambled) {
        for (char& c : bytes)
            c = static_cast<char>(static_cast<unsigned char>(c) ^ kListScrambleKey);
        WriteLibLog(L"[RemoveEncrypt]该文字加密");
    } else {
        WriteLibLog(L"[RemoveEncrypt]该文件未加密");
    }
    if (bytes.empty() || bytes.back() != '\n')
        bytes.push_back('\n');
    text = UpToZero(bytes);
    return scrambled;
}

CVekHero::~CVekHero() = default;

bool CVekHero::GetServerList(const std::wstring& path, std::vector<ServerItem>& list, std::string& md5) {
    list.clear();
    std::string pathA = kos::wideToUtf8(path);
    WriteLibLog(L"[GetServerList]FilePath:%s", pathA);
    std::string text;
    RemoveEncrypt(pathA, text, md5);
    if (text.empty())
        return false;

    std::wstring detail = kos::ansiToWide(text);
    WriteLibLog(L"[GetServerList]serverDetail");
    std::vector<std::wstring> lines = Lines(detail);
    WriteLibLog(L"[GetServerList]Split serverDetial.");

    for (size_t number = 0; number < lines.size(); ++number) {
        ServerItem item = ZeroedRecord();
        item.index = static_cast<int32_t>(number);
        item.gameId = GAME_ID_MAIN;
        std::vector<std::wstring> fields = SplitW(lines[number], L" ");
        std::wstring rawName = FieldAt(fields, 3);
        if (rawName.find(L"电信") != std::wstring::npos)
            item.isp = 1;
        else if (rawName.find(L"网通") != std::wstring::npos)
            item.isp = 2;
        item.isNew = rawName.find(L"电信新") != std::wstring::npos || rawName.find(L"网通新") != std::wstring::npos;
        std::wstring name = rawName.substr(0, rawName.find(L','));
        if (name.find(L"苍穹之境-跨服赛") != std::wstring::npos)
            item.isp = 3;
        WriteLibLog(L"[3]tmpName:%s", name);

        std::wstring host = FieldAt(fields, 7);
        size_t cr = host.find(L'\r');
        if (cr != std::wstring::npos)
            host.erase(cr, 1);
        AddServer(list, item, name, FieldAt(fields, 4), FieldAt(fields, 5), FieldAt(fields, 6), host);
    }
    return true;
}

std::string CVekHero::GetMD5(const std::wstring& path) {
    std::string bytes;
    if (!ReadPrefix(kos::wideToUtf8(path), kVekHeroMaxBytes, bytes)) {
        WriteLibLog(L"[CVekHero::GetMD5]fp is NULL.");
        return std::string();
    }
    WriteLibLog(L"[CVekHero::GetMD5]fread:%d", bytes.size());
    std::string md5 = CMD5Checksum::ComputeHex(bytes);
    WriteLibLog(L"[GetMD5]MD5:%s", md5);
    return md5;
}

std::wstring CVekHero::ReturnEmptyTextA(const std::wstring&) { return std::wstring(); }
std::wstring CVekHero::ReturnEmptyTextB(const std::wstring&) { return std::wstring(); }
std::wstring CVekHero::ReturnEmptyTextC(const std::wstring&) { return std::wstring(); }

// ---- the list of the game 1002

CBimzo::~CBimzo() = default;

bool CBimzo::GetServerList(const std::wstring& path, std::vector<ServerItem>& list) {
    list.clear();
    std::string bytes;
    if (!ReadPrefix(kos::wideToUtf8(path), kBimzoMaxBytes + 1, bytes))
        return false;
    if (bytes.size() > kBimzoMaxBytes)
        bytes = WholeLinesOnly(bytes.substr(0, kBimzoMaxBytes));

    std::vector<std::string> lines = textalgo::splitAt(bytes, std::string("\n"));
    for (size_t number = 1; number < lines.size(); ++number) {
        std::string line = lines[number];
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ServerItem item = ZeroedRecord();
        item.gameId = kGameBimzo;
        std::wstring wide = kos::ansiToWide(line);
        std::vector<std::wstring> fields = SplitW(wide.substr(0, wide.find(L'\0')), L",");
        int index = 0;
        if (ReadDecimal(FieldAt(fields, 0), index))
            item.index = index;
        AddServer(list, item, FieldAt(fields, 1), FieldAt(fields, 5), FieldAt(fields, 6), FieldAt(fields, 7));
    }
    return true;
}

// ---- the list of the game 1005

CDravo::~CDravo() = default;

bool CDravo::ReadServerFile(const std::string& path, std::string& text) {
    text.clear();
    std::string bytes;
    if (!ReadPrefix(path, kDravoMaxBytes + 1, bytes))
        return true;
    const bool cut = bytes.size() > kDravoMaxBytes;
    if (cut)
        bytes.resize(kDravoMaxBytes);
    // The first groups of four bytes are stored reversed and complemented.
    // Signed: a file of four bytes or fewer has no such group.
    const int n = static_cast<int>(bytes.size());
    const int limit = std::min(n - 4, kDravoTransformLimit);
    for (int p = 0; p < limit; p += 4) {
        unsigned char group[4];
        for (int k = 0; k < 4; ++k)
            group[k] = static_cast<unsigned char>(~static_cast<unsigned char>(bytes[p + 3 - k]));
        std::memcpy(&bytes[p], group, 4);
    }
    text = UpToZero(bytes);
    if (cut && text.size() == bytes.size())
        text = WholeLinesOnly(text);
    return true;
}

bool CDravo::GetServerList(const std::wstring& path, std::vector<ServerItem>& list) {
    list.clear();
    std::string text;
    ReadServerFile(kos::wideToUtf8(path), text);
    std::vector<std::wstring> lines = Lines(Utf8ToWString(text));
    for (size_t number = 0; number < lines.size(); ++number) {
        ServerItem item = ZeroedRecord();
        item.index = static_cast<int32_t>(number);
        item.gameId = kGameDravo;
        std::vector<std::wstring> fields = SplitW(lines[number], L" ");
        AddServer(list, item, FieldAt(fields, 0), FieldAt(fields, 1), FieldAt(fields, 2), FieldAt(fields, 3));
    }
    return true;
}

// ---- dispatch and the last server

CGameServerList::~CGameServerList() = default;

std::wstring CGameServerList::GetLastLogin(int gameId) {
    return CIniFile(GameDatabasePath()).ReadString(std::to_wstring(gameId), L"LastLogin");
}

int CGameServerList::GetLastIndex(int gameId) {
    std::wstring text = CIniFile(GameDatabasePath()).ReadString(std::to_wstring(gameId), L"Index");
    int index = -1;
    if (text.empty() || !ReadDecimal(text, index))
        return -1;
    return index;
}

bool CGameServerList::GetServerList(int gameId, const std::wstring& path, std::vector<ServerItem>& list,
                                    std::string& md5) {
    switch (gameId) {
    case GAME_ID_MAIN:
    case GAME_ID_MAIN_ALT:
    case GAME_ID_MAIN_U3D: CVekHero::GetServerList(path, list, md5); break;
    case kGameBimzo: CBimzo::GetServerList(path, list); break;
    case kGameDravo: CDravo::GetServerList(path, list); break;
    default: break;
    }
    return true;
}
