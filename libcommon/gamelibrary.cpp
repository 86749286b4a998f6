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

bool Flag(const char* text) { return text && std::strcmp(text, "1") == 0; }

// Reads a text element into a field; an absent one leaves the default.
void ReadText(const TiXmlElement* game, const char* name, GameText& field) {
    if (const char* text = ChildText(game, name))
        field.set(Utf8ToWString(text, -1));
}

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
        ReadText(element, "Name", game.Name);
        ReadText(element, "InstallDir", game.InstallDir);
        ReadText(element, "ClientExeName", game.ClientExeName);
        ReadText(element, "LauncherExeName", game.LauncherExeName);
        ReadText(element, "UninstallExeName", game.UninstallExeName);
        ReadText(element, "Parameter", game.Parameter);
        if (const char* key = ChildText(element, "RegKey"))
            if (*key)
                game.RegKey.set(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + Utf8ToWString(key, -1));
        // Only a game with an uninstall key can be offered.
        game.IsOnline = Flag(ChildText(element, "IsOnline")) && !game.RegKey.empty();
        game.Is64Bit = Flag(ChildText(element, "Is64Bit"));
        ReadText(element, "ServerList", game.ServerList);
        ReadText(element, "ConfigDir", game.ConfigDir);
        ReadText(element, "Cfg", game.Cfg);
        ReadText(element, "UDir", game.UDir);
        ReadText(element, "UClientExeName", game.UClientExeName);
        ReadText(element, "MainWebUrl", game.MainWebUrl);
        ReadText(element, "GameForumUrl", game.GameForumUrl);
        ReadText(element, "SetupFileUrl", game.SetupFileUrl);
        ReadText(element, "GameFileName", game.GameFileName);
        ReadText(element, "SetupFileUrl2", game.SetupFileUrl2);
        ReadText(element, "SetupFileUrl3", game.SetupFileUrl3);
        ReadText(element, "SetupIndex", game.SetupIndex);
        ReadText(element, "DownloadWebPage", game.DownloadWebPage);
        ReadText(element, "NewUpdateUrl", game.NewUpdateUrl);
        const char* check = ChildText(element, "NeedCheckUpdate");
        game.NeedCheckUpdate = check ? Flag(check) : true;
        game.SupportServerSelect = Flag(ChildText(element, "SupportServerSelect"));
        game.NeedMarkNew = Flag(ChildText(element, "NeedMarkNew"));
        game.NeedMarkHot = Flag(ChildText(element, "NeedMarkHot"));
        ReadText(element, "RegularExpression", game.RegularExpression);

        KIVO_LOGEX(L"\t\t%d\t\tGame Name:%s", static_cast<int>(games.size()), game.Name.get());
        games.try_emplace(id, game);  // the first entry of an id wins
    }
    KIVO_LOGEX(L"Game list Init End.");
    return true;
}
