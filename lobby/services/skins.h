#pragma once
// The lobby's skins, one entry each. A skin's file gives only its colours
// (lines "@name: value;"); the rules every skin shares are ui/skin.qss
// beside it, where each @name stands for that value.
#include <string>

struct Skin {
    const wchar_t* name;  // its [General] Skin value
    const char* file;     // its colours, relative to the working folder
    // The look of its preview in the skin dialog (style sheet
    // declarations), whose form has a place for it (btnSkin1 on).
    const char* preview;
};

inline constexpr Skin kSkins[] = {
    {L"classic", "ui/classic.qss",
     "border-image: url(ui/mainwindow/top_title/bg_toolbar.png);\n\t"
     "border-radius: 4px;\n\t"
     "border: none;"},
    {L"blue", "ui/blue.qss",
     "border: none;\n\t"
     "border-radius: 4px;\n\t"
     "background: qlineargradient(x1:1, y1:0, x2:0, y2:0,stop:1 #330867, stop:0 #30cfd0);"},
    {L"gray", "ui/gray.qss",
     "border: none;\n\t"
     "border-radius: 4px;\n\t"
     "background: qlineargradient(x1:1, y1:0, x2:0, y2:0,stop:1 #304352, stop:0 #d7d2cc);"},
};
inline constexpr int kSkinCount = static_cast<int>(sizeof kSkins / sizeof kSkins[0]);

// The skin named name; the first (classic) for any other name.
inline const Skin& SkinNamed(const std::wstring& name) {
    for (const Skin& skin : kSkins)
        if (name == skin.name)
            return skin;
    return kSkins[0];
}
