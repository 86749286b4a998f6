/*
 * Uses the position in kSkins to identify a skin: the constructor writes it into each preview, a
 * click brings it back to UseSkin(), and markSkin() moves the mark by it. The settings hold the
 * skin's name instead, which CurrentSkinIndex() turns back into a position.
 */
#include "skindialog.h"

#include "ui_skindialog.h"

#include "services/global.h"
#include "skinbutton.h"
#include "services/skins.h"
#include "services/startup.h"

CSkinDialog::CSkinDialog(QWidget* parent) : CDialogEx(parent), ui(new Ui::SkinDialog) {
    ui->setupUi(this);  // the previews join UseSkin themselves
    for (int i = 0; i < kSkinCount; ++i) {
        SkinButton* button = preview(i);
        button->setProperty("skin", i);
        // Its look alone: the panel and the badge in it keep theirs.
        button->setStyleSheet(
            QStringLiteral("#%1 {\n\t%2\n}").arg(button->objectName(), QString::fromUtf8(kSkins[i].preview)));
    }
}

CSkinDialog::~CSkinDialog() { delete ui; }

SkinButton* CSkinDialog::preview(int index) const {
    if (index < 0 || index >= kSkinCount)
        return nullptr;
    // Object names count from 1, so index 0 finds btnSkin1.
    return findChild<SkinButton*>(QStringLiteral("btnSkin%1").arg(index + 1));
}

void CSkinDialog::CurrentSkinIndex() {
    const std::wstring& current = AppSettings().m_general.Skin;
    for (int i = 0; i < kSkinCount; ++i) {
        if (current == kSkins[i].name) {
            markSkin(i);
            return;
        }
    }
}

void CSkinDialog::UseSkin(int index) {
    if (index < 0 || index >= kSkinCount)
        return;
    ApplyStyleSheetFile(QString::fromUtf8(kSkins[index].file));
    CGlobal::instance()->m_settings.m_general.Skin = kSkins[index].name;
    markSkin(index);
}

// Needs an index inside kSkins; both callers ensure that.
void CSkinDialog::markSkin(int index) {
    for (int i = 0; i < kSkinCount; ++i) {
        if (i == index)
            preview(i)->setSelected();
        else
            preview(i)->setUnselected();
    }
    // The pointer is usually still on the preview just chosen, and leaving a selected one starts
    // no slide, so its panel is hidden here.
    preview(index)->hideShadow();
}
