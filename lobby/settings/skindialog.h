#pragma once
// The skin dialog: a preview per skin of services/skins.h, in its order
// (the form has a place, btnSkin1 on, for each). "立即使用" on a preview
// applies that skin's style sheet to the whole application at once
// and records its name in [General] Skin (written with the settings
// store's next save); the dialog stays open. The creator calls
// CurrentSkinIndex after construction so the current skin is marked.
#include "widgets/cdialogex.h"

namespace Ui {
class SkinDialog;
}

class SkinButton;

class CSkinDialog : public CDialogEx {
    Q_OBJECT
public:
    explicit CSkinDialog(QWidget* parent = nullptr);
    ~CSkinDialog() override;

    // Marks the preview of the skin the settings name; an unknown name
    // marks none.
    void CurrentSkinIndex();

    SkinButton* preview(int index) const;

public slots:
    // Applies and records skin index (of kSkins); other values do nothing.
    void UseSkin(int index);

private:
    void markSkin(int index);

    Ui::SkinDialog* ui;
};
