#include "skindialog.h"

#include "ui_skindialog.h"

#include "services/global.h"
#include "skinbutton.h"
#include "services/startup.h"

const wchar_t* const CSkinDialog::kSkinNames[kSkinCount] = {L"classic", L"blue", L"gray"};

CSkinDialog::CSkinDialog(QWidget* parent) : CDialogEx(parent), ui(new Ui::SkinDialog) {
    ui->setupUi(this);  // the previews join UseSkin themselves
    for (int i = 0; i < kSkinCount; ++i)
        preview(i)->setProperty("skin", i);
}

CSkinDialog::~CSkinDialog() { delete ui; }

SkinButton* CSkinDialog::preview(int index) const {
    switch (index) {
    case 0: return ui->btnSkin1;
    case 1: return ui->btnSkin2;
    case 2: return ui->btnSkin3;
    default: return nullptr;
    }
}

void CSkinDialog::CurrentSkinIndex() {
    const std::wstring& current = CGlobal::instance()->m_settings.m_general.Skin;
    for (int i = 0; i < kSkinCount; ++i) {
        if (current == kSkinNames[i]) {
            markSkin(i);
            return;
        }
    }
}

void CSkinDialog::UseSkin(int index) {
    if (index < 0 || index >= kSkinCount)
        return;
    ApplyStyleSheetFile(SkinStyleSheetPath(kSkinNames[index]));
    CGlobal::instance()->m_settings.m_general.Skin = kSkinNames[index];
    markSkin(index);
}

void CSkinDialog::markSkin(int index) {
    for (int i = 0; i < kSkinCount; ++i) {
        if (i == index)
            preview(i)->setSelected();
        else
            preview(i)->setUnselected();
    }
    preview(index)->hideShadow();
}
