#pragma once
// Server lists of the games that let the player choose a server, and the
// player's last server.
//
// One reader per family of list formats: CVekHero for the main game and its
// variants (82, 10011, 10083), CBimzo for 1002, CDravo for 1005. None holds
// data; every operation is static and reads the file afresh.
#include <cstdint>
#include <string>
#include <vector>

// Units of a text field of ServerItem, the terminating zero included.
constexpr int SERVER_TEXT_SIZE = 130;

// One server of a game's list: a fixed 1320-byte record, copied by value
// into the caller's vector. Text fields are zero-terminated UTF-16 of at
// most 129 units.
struct ServerItem {
    int32_t index = 0;   // line number in the list file (1002: the number in the line)
    int32_t gameId = 0;  // 82 for the main game's format, 1002 or 1005
    char16_t name[SERVER_TEXT_SIZE] = {};
    char16_t col1[SERVER_TEXT_SIZE] = {};
    char16_t col4[SERVER_TEXT_SIZE] = {};  // host address (main game only); the ping uses it
    char16_t col2[SERVER_TEXT_SIZE] = {};
    char16_t guid[SERVER_TEXT_SIZE] = {};  // server GUID passed to the game
    int32_t isp = 0;                       // 0 none, 1 telecom, 2 netcom, 3 cross-server match
    bool isNew = false;
    int32_t latency = 0;  // ms, written by the ping pass; 0 when read
};
static_assert(sizeof(ServerItem) == 1320, "the server record keeps its size");

// A record's text field as a wide string (up to its zero, never past it).
std::wstring ServerText(const char16_t (&field)[SERVER_TEXT_SIZE]);
// Stores text in a record's field, zero-terminated. False when it does not
// fit (more than 129 UTF-16 units); the field then holds the longest prefix
// that fits without splitting a character.
bool SetServerText(char16_t (&field)[SERVER_TEXT_SIZE], const std::wstring& text);

// The main game's list file. path: UTF-8 file path. text receives the list
// as stored, unscrambled, up to its first zero byte and ending with a line
// feed; md5 the digest of every byte read. True when the file was
// scrambled; false when it was plain or cannot be opened (text empty, md5
// untouched).
bool RemoveEncrypt(const std::string& path, std::string& text, std::string& md5);

class CVekHero {
public:
    virtual ~CVekHero();
    // Fills list (emptied first) and md5. True when the list text was not
    // empty.
    static bool GetServerList(const std::wstring& path, std::vector<ServerItem>& list, std::string& md5);
    // Lowercase hex MD5 of the list file's stored bytes (at most the first
    // 40960); empty when the file cannot be opened.
    static std::string GetMD5(const std::wstring& path);
    // Nothing calls these: an empty text whatever the argument.
    static std::wstring ReturnEmptyTextA(const std::wstring& text);
    static std::wstring ReturnEmptyTextB(const std::wstring& text);
    static std::wstring ReturnEmptyTextC(const std::wstring& text);
};

class CBimzo {
public:
    virtual ~CBimzo();
    // The comma-separated list of the game 1002 (first line a header). True
    // when the file could be opened.
    static bool GetServerList(const std::wstring& path, std::vector<ServerItem>& list);
};

class CDravo {
public:
    virtual ~CDravo();
    // The list of the game 1005; always true.
    static bool GetServerList(const std::wstring& path, std::vector<ServerItem>& list);
    // The stored file (UTF-8 path) read back into its text, up to its first
    // zero byte; empty when it cannot be opened. A file longer than the
    // reader's limit loses its cut last line. Always true.
    static bool ReadServerFile(const std::string& path, std::string& text);
};

class CGameServerList {
public:
    virtual ~CGameServerList();
    // LastLogin of the game's section in "Vavovuz.od"; empty when absent.
    static std::wstring GetLastLogin(int gameId);
    // Index of the game's section in "Vavovuz.od"; -1 when absent or not a
    // 32-bit decimal number.
    static int GetLastIndex(int gameId);
    // Reads the list with the reader of the game id; other ids read
    // nothing. Always true.
    static bool GetServerList(int gameId, const std::wstring& path, std::vector<ServerItem>& list, std::string& md5);
};
