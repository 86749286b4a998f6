#pragma once
// Small files fetched through the URL cache: temporary files in the
// program's "cache" folder, read and then removed.
#include <string>

namespace kos {
class Event;  // oslayer/event.h
}  // namespace kos

// Fetches url into the cache; true when the whole reply arrived.
bool DownloadToCacheA(const std::string& url);

// The setup package a game's client file list names: fetches
// base + "kivonet/" + index + "_clientfile.ini" and returns base + its first
// line when that line begins with "Zivoruv_" and ends with "zip" and the base
// is at most 100 characters long; empty in every other case. The address is
// narrow UTF-8, as the transfer takes it. A set cancel event ends the fetch
// (and so gives the empty string).
std::string FetchClientFileEntry(std::wstring base, std::wstring index, const kos::Event* cancel = nullptr);
