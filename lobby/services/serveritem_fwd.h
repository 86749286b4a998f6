#pragma once
// STAND-IN: the server-list record, until the common library's server-list
// readers provide it. Same fields, order and sizes as the record they fill;
// delete this header once that one exists and include it instead.
#include <cstdint>

#ifndef KIVO_SERVERITEM_DEFINED
#define KIVO_SERVERITEM_DEFINED

constexpr int SERVER_TEXT_SIZE = 130;

// One server of a game's server list. Text fields are zero-terminated
// UTF-16.
struct ServerItem {
    int32_t index = 0;  // position in the list file
    int32_t gameId = 0;
    char16_t name[SERVER_TEXT_SIZE] = {};
    char16_t col1[SERVER_TEXT_SIZE] = {};
    char16_t col4[SERVER_TEXT_SIZE] = {};  // host address; the ping uses it
    char16_t col2[SERVER_TEXT_SIZE] = {};
    char16_t guid[SERVER_TEXT_SIZE] = {};
    int32_t isp = 0;      // 0 none, 1 telecom, 2 netcom, 3 cross-server match
    bool isNew = false;
    int32_t latency = 0;  // ms, written by the ping pass; 0 until then
};

#endif
