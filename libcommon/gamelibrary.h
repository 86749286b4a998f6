#pragma once
// The game catalogue: "Config/GameInfo.db" beside the program, an XML file
// stored plain or scrambled with a one-byte XOR. Every "Game" element under
// "Root" becomes one game object in the game map.
#include <cstdint>
#include <map>
#include <string>

#include "gameobject.h"

class CGameLibrary {
public:
    // Largest catalogue read; a bigger file counts as unreadable.
    static constexpr uint64_t kMaxFileBytes = 16u * 1024 * 1024;
    // Key of the scrambled form, and the text that marks the plain form.
    static constexpr unsigned char kScrambleKey = 0x6B;
    static constexpr const char* kPlainMarker = "xml version=\"1.0\"";

    virtual ~CGameLibrary() = default;

    // Adds one game per accepted "Game" element; an id already in the map
    // keeps its first entry. True when the file was read and parsed with
    // its "Root" element (also without games); false, adding nothing, when
    // it is missing, unreadable, does not parse or has no "Root".
    bool LoadLocalLibrary(std::map<int, CGameObject>& games);

    // The file's text in plain form, ending with a line feed and cut at its
    // first zero byte. False when the file cannot be read.
    bool ReadConfigText(const std::string& path, std::string& text);
};
