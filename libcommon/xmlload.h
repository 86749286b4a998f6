#pragma once
// Loading XML files that may be stored scrambled.
//
// A scrambled file holds the XML text with every byte XORed with a fixed
// 20-byte key, by position; its name is the plain name with 'e' as the
// third-last character ("NewUpdateCfg.xml" -> "NewUpdateCfg.eml").
//
// File names are UTF-8 paths; '\' works as a separator, and a name whose
// exact case does not exist falls back to a case-insensitive match.
#include <tinyxml.h>

#include <string>

// Loads the plain file; when that fails (missing, empty or malformed), loads
// the scrambled twin. True when a document was loaded; on false the document
// carries the last error.
bool LoadFile(TiXmlDocument& doc, const char* name, TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);

// Loads one scrambled file. An unreadable file sets TinyXML's "Failed to
// open file" error unless the document already carries one; an empty file
// gives false without an error of its own.
bool LoadScrambledFile(TiXmlDocument& doc, const char* name, TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);

// Loads one plain file by its path on disk, as TinyXML's own LoadFile does
// (CR LF and a lone CR read as LF), with the text's guards against deep
// nesting and reads past its end.
bool LoadPlainFile(TiXmlDocument& doc, const std::string& path, TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);

// Scrambles plain bytes, or unscrambles scrambled ones (the XOR is its own
// inverse).
std::string ScrambleXmlBytes(const std::string& bytes);
