#pragma once
// The sample games' packages, packed at every start of the platform.
#include <filesystem>

// Packs every file and folder below `folder` into the zip archive `zip`:
// stored, not compressed, in the order of their names, with their modes;
// a link is packed as the file it points to. False when something could
// not be read or written.
bool packFolder(const std::filesystem::path& folder, const std::filesystem::path& zip);
