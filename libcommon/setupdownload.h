#pragma once
// Pieces of a game's setup download that stand apart from the game object:
// the library's error texts and the log's words for a failure.
#include <string>

// The text of a completion error code of the download library; empty for a
// code it does not name.
const char* DownloadErrorText(int errorCode);

// What failed, for the log, from the library's error code and the cause it
// told (the refused answer's HTTP status or a WEBFETCH_CAUSE_ value; 0 when
// none): a missing file (404), a server error (5xx), no line to the server,
// a certificate nothing trusts, a silent or cut connection.
std::string DownloadFailureText(int errorCode, int cause);
