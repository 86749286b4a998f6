// XML of outside origin: the text as the parser gets it, in both encodings
// the lobby uses, with a check that the depth guard never counts less than
// the parser nests; and the files as the loaders read them (plain,
// scrambled, the catalogue).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzzfiles.h"
#include "libcommon/gamelibrary.h"
#include "libcommon/gameobject.h"
#include "libcommon/xmlload.h"
#include "libcommon/xmlparse.h"
#include "oslayer/files.h"
#include "oslayer/paths.h"

namespace {

void parseText(const std::string& text, TiXmlEncoding encoding) {
    TiXmlDocument doc;
    if (!ParseXmlText(doc, text, encoding) && doc.FirstChild() == nullptr)
        return;
    std::string padded(text.c_str());
    padded.append(4, '\0');
    // The guard let it through: the tree is no deeper than the guard counted.
    if (XmlTreeDepth(doc) > XmlNestingDepth(padded.c_str(), encoding, kMaxXmlDepth))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    parseText(bytes, TIXML_ENCODING_UNKNOWN);
    parseText(bytes, TIXML_ENCODING_UTF8);

    fuzzfiles::write("cfg.xml", bytes);
    fuzzfiles::write("cfg.eml", ScrambleXmlBytes(bytes));
    TiXmlDocument doc;
    LoadFile(doc, (fuzzfiles::folder() + "/cfg.xml").c_str());
    LoadScrambledFile(doc, (fuzzfiles::folder() + "/cfg.eml").c_str());

    // The catalogue beside the program, plain or scrambled as it comes.
    static const std::string config = kos::programDir() + "Config";
    kos::makeDirectories(config);
    fuzzfiles::writeAt(config + "/GameInfo.db", bytes);
    std::map<int, CGameObject> games;
    CGameLibrary().LoadLocalLibrary(games);
    return 0;
}
