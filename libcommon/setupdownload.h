#pragma once
// Pieces of a game's setup download that stand apart from the game object:
// the progress sink of the fallback transfer, the library's error texts, and
// the search of a download page for a package address.
#include <cstdint>
#include <string>

class IGameHandler;

// Receives the byte counts of the fallback transfer and hands them to the
// game's progress fan-out under the tag "UrlDownloadToFile". Lives for one
// transfer; the game is set before use and not owned.
class CDownloadProgress {
public:
    CDownloadProgress() = default;

    void OnProgress(uint64_t progress, uint64_t progressMax);

    IGameHandler* game = nullptr;
};

// The text of a completion error code of the download library; empty for a
// code it does not name.
const char* DownloadErrorText(int errorCode);

// The first match of pattern (an ECMAScript regular expression) in the page
// saved at pagePath, whose UTF-8 text is searched in the ANSI code page;
// empty when there is none, or the page or pattern is unusable. The outcome
// is also written to the standard output.
std::string ExtractUrlByRegex(const std::string& pagePath, const std::string& pattern);
