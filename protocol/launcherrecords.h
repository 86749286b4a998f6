#pragma once
// The fixed-size records with which a game's own launcher reports to
// the lobby (WM_COPYDATA on the window bus, forwarded by the relay byte for
// byte). Little-endian, byte-packed, 8-bit zero-terminated texts in fixed
// 260-byte fields. Records are read by copying the received bytes after a
// size check, never by casting received memory.
//
// Shared, header-only, by the relay, the common library and test launchers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

constexpr size_t LAUNCHER_TEXT_SIZE = 260;

// Version report (main window's code 10025).
struct LauncherVersionInfo {
    int32_t gameId;                                // 0: routes the record
    int32_t value1;                                // 4: not read
    int32_t value2;                                // 8: not read
    char localVersion[LAUNCHER_TEXT_SIZE];         // 12: installed version, UTF-8
    char serverVersion[LAUNCHER_TEXT_SIZE];        // 272: newest version, UTF-8
    char launcherWindowClass[LAUNCHER_TEXT_SIZE];  // 532: ANSI code page
    char launcherWindowTitle[LAUNCHER_TEXT_SIZE];  // 792: ANSI code page
    char text5[LAUNCHER_TEXT_SIZE];                // 1052: not read
};

// Update result (main window's code 9033).
struct LauncherUpdateResult {
    int32_t gameId;                          // 0: routes the record
    int32_t result;                          // 4: not 0 = the update succeeded
    int32_t value1;                          // 8: not read
    int32_t value2;                          // 12: not read
    char info[LAUNCHER_TEXT_SIZE];           // 16: narrow, passed on as the event's text
    char localVersion[LAUNCHER_TEXT_SIZE];   // 276: installed version, UTF-8
    char serverVersion[LAUNCHER_TEXT_SIZE];  // 536: newest version, UTF-8
    char text4[LAUNCHER_TEXT_SIZE];          // 796: not read
    char text5[LAUNCHER_TEXT_SIZE];          // 1056: not read
};

// Update progress as the lobby receives it (9027). The launcher's 10026
// record has the same leading fields at the same offsets.
struct UpdateProgressData {
    int32_t gameId;                 // 0
    uint32_t done;                  // 4, bytes done
    uint32_t total;                 // 8, bytes in all
    int32_t value3;                 // 12, 0
    int32_t value4;                 // 16, 0
    char text[LAUNCHER_TEXT_SIZE];  // 20, ANSI code page
    char unused[780];               // 280, 0
};

static_assert(sizeof(LauncherVersionInfo) == 1312, "wire size");
static_assert(offsetof(LauncherVersionInfo, value1) == 4, "wire layout");
static_assert(offsetof(LauncherVersionInfo, localVersion) == 12, "wire layout");
static_assert(offsetof(LauncherVersionInfo, serverVersion) == 272, "wire layout");
static_assert(offsetof(LauncherVersionInfo, launcherWindowClass) == 532, "wire layout");
static_assert(offsetof(LauncherVersionInfo, launcherWindowTitle) == 792, "wire layout");
static_assert(offsetof(LauncherVersionInfo, text5) == 1052, "wire layout");

static_assert(sizeof(LauncherUpdateResult) == 1316, "wire size");
static_assert(offsetof(LauncherUpdateResult, result) == 4, "wire layout");
static_assert(offsetof(LauncherUpdateResult, value1) == 8, "wire layout");
static_assert(offsetof(LauncherUpdateResult, info) == 16, "wire layout");
static_assert(offsetof(LauncherUpdateResult, localVersion) == 276, "wire layout");
static_assert(offsetof(LauncherUpdateResult, serverVersion) == 536, "wire layout");
static_assert(offsetof(LauncherUpdateResult, text4) == 796, "wire layout");
static_assert(offsetof(LauncherUpdateResult, text5) == 1056, "wire layout");

static_assert(sizeof(UpdateProgressData) == 1060, "wire size");
static_assert(offsetof(UpdateProgressData, text) == 20, "wire layout");
static_assert(offsetof(UpdateProgressData, unused) == 280, "wire layout");

// Copies received bytes into a record. False, leaving the record alone, when
// fewer bytes arrived than the record holds; bytes beyond it are ignored.
template <typename Record>
bool ReadLauncherRecord(const void* data, size_t size, Record& out) {
    if (!data || size < sizeof(Record))
        return false;
    std::memcpy(&out, data, sizeof(Record));
    return true;
}

// A text field up to its first zero byte, never past the field's end.
inline std::string LauncherText(const char (&field)[LAUNCHER_TEXT_SIZE]) {
    const void* zero = std::memchr(field, 0, LAUNCHER_TEXT_SIZE);
    size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : LAUNCHER_TEXT_SIZE;
    return std::string(field, length);
}
