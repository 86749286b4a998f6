#pragma once
// Pieces of a game's setup download that stand apart from the game object:
// the library's error texts, the log's words for a failure, and the search
// of a download page for a package address.
#include <string>

// The text of a completion error code of the download library; empty for a
// code it does not name.
const char* DownloadErrorText(int errorCode);

// What failed, for the log, from the library's error code and the cause it
// told (the refused answer's HTTP status or a WEBFETCH_CAUSE_ value; 0 when
// none): a missing file (404), a server error (5xx), no line to the server,
// a certificate nothing trusts, a silent or cut connection.
std::string DownloadFailureText(int errorCode, int cause);

// The first match of pattern (an ECMAScript regular expression) in the page
// saved at pagePath, whose UTF-8 text is searched in the ANSI code page;
// empty when there is none, or the page or pattern is unusable. The outcome
// is also written to the standard output.
std::string ExtractUrlByRegex(const std::string& pagePath, const std::string& pattern);
