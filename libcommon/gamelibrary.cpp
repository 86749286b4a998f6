#include "gamelibrary.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "applog.h"
#include "oslayer/files.h"
#include "oslayer/text.h"
#include "pathutil.h"
#include "xmlparse.h"
#include "textutil.h"

namespace {

// The text of the first child element of that name; null when there is no
// such element or its first child is not a text.
const char* ChildText(const TiXmlElement* game, const char* name) {
    const TiXmlElement* element = game->FirstChildElement(name);
    return element ? element->GetText() : nullptr;
}

bool Flag(const char* text) { return std::strcmp(text, "1") == 0; }

// The id as atoi reads it (white space, sign, digits; 0 when the text holds
// no digits); false for a number out of range, which leaves the game
// unusable.
bool ParseId(const char* text, int& id) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text) {
        id = 0;
        return true;
    }
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    id = static_cast<int>(value);
    return true;
}

}  // namespace

bool CGameLibrary::ReadConfigText(const std::string& path, std::string& text) {
    std::string bytes;
    if (!kos::readWholeFile(path, bytes, kMaxFileBytes))
        return false;
    // The marker is looked for in the text before its first zero byte.
    std::string_view head(bytes.data(), std::strlen(bytes.c_str()));
    if (head.find(kPlainMarker) == std::string_view::npos)
        for (char& c : bytes)
            c = static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleKey);
    if (bytes.empty() || bytes.back() != '\n')
        bytes.push_back('\n');
    text.assign(bytes.c_str());
    return true;
}

bool CGameLibrary::LoadLocalLibrary(std::map<int, CGameObject>& games) {
    std::string path = kos::wideToUtf8(GetSpecialPath(0) + L"Config\\GameInfo.db");
    if (!kos::pathExists(path))
        return false;
    std::string text;
    if (!ReadConfigText(path, text))
        return false;

    TiXmlDocument doc;
    ParseXmlText(doc, text, TIXML_ENCODING_UTF8);
    const TiXmlElement* root = doc.Error() ? nullptr : doc.RootElement();
    if (!root || std::strcmp(root->Value(), "Root") != 0)
        return false;

    KIVO_LOGEX(L"Game list Init Begin:");
    for (const TiXmlElement* element = root->FirstChildElement("Game"); element;
         element = element->NextSiblingElement("Game")) {
        const char* idText = ChildText(element, "ID");
        int id = -1;
        if (!idText || !ParseId(idText, id))
            continue;

        CGameObject game;
        game.ID = id;
        // An absent element leaves the field's default.
        for (const CatalogueText& row : kCatalogueTexts)
            if (const char* value = ChildText(element, row.element))
                (game.*row.member).set(Utf8ToWString(value, -1));
        for (const CatalogueFlag& row : kCatalogueFlags)
            if (const char* value = ChildText(element, row.element))
                game.*row.member = Flag(value);
        if (!game.RegKey.empty())
            game.RegKey.set(GameCatalogue::kUninstallKeys + game.RegKey.get());
        // Only a game with an uninstall key can be offered.
        game.IsOnline = game.IsOnline && !game.RegKey.empty();

        KIVO_LOGEX(L"\t\t%d\t\tGame Name:%s", static_cast<int>(games.size()), game.Name.get());
        games.try_emplace(id, game);  // the first entry of an id wins
    }
    KIVO_LOGEX(L"Game list Init End.");
    return true;
}
