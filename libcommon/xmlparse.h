#pragma once
// Handing outside text to TinyXML safely.
//
// TinyXML builds its tree by recursion, one level of the call stack per
// level of elements, and steps over a UTF-8 character by the length its lead
// byte announces, also past the end of the text. So text from outside is
// given to it only through ParseXmlText: the text is copied with zero bytes
// behind it that every such step lands on, and a text whose elements nest
// deeper than kMaxXmlDepth is refused before TinyXML sees it.
#include <tinyxml.h>

#include <cstddef>
#include <string>

// Deeper than any file the lobby reads; shallow enough for any thread's stack.
constexpr size_t kMaxXmlDepth = 256;

// The deepest nesting of elements TinyXML reaches on this text, which ends
// at its first zero byte and must be followed by at least three more zero
// bytes; counting stops once stopAt is passed. It follows TinyXML's own
// reading step by step (encoding, quotes, comments, CDATA, the end of
// parsing at the first error), without recursion.
size_t XmlNestingDepth(const char* text, TiXmlEncoding encoding, size_t stopAt);

// How deep the elements under node nest in a parsed tree (1: only
// elements without element children), walked without recursion.
size_t XmlTreeDepth(const TiXmlNode& node);

// Parses text (up to its first zero byte) into doc, as doc.Parse would. A
// text nested too deeply leaves doc empty with TinyXML's "Error parsing
// Element." error. True when a document was parsed without error.
bool ParseXmlText(TiXmlDocument& doc, const std::string& text, TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);
