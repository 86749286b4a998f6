#pragma once
// The avatar chooser "头像设置": twenty built-in pictures, numbered "01" to
// "20". A click on a picture marks it and announces its number at once
// with HeaderChanged, which the dialog joins to its parent's slot
// on_slot_HeadChanged(QString) when the parent has one. There is no confirm
// button: the title bar's exit button closes the dialog.
//
//   CHeaderDlg dialog(mainWindow);
//   dialog.exec();
#include <QString>

#include <memory>
#include <vector>

#include "widgets/cdialogex.h"

class HeadButton;
class Ui_HeaderDlg;

class CHeaderDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CHeaderDlg(QWidget* parent = nullptr);
    ~CHeaderDlg() override;

    // The picture of an avatar number, an embedded resource (the form's
    // style sheet shows it on the button of that number).
    static QString PicturePath(const QString& number);

    // The buttons btn01 to btn20, in number order.
    const std::vector<HeadButton*>& buttons() const { return m_buttons; }

signals:
    void HeaderChanged(QString number);

public slots:
    // Marks the picture of that number (and no other) and announces it.
    void UseHead(QString number);

private:
    std::unique_ptr<Ui_HeaderDlg> ui;
    std::vector<HeadButton*> m_buttons;
};
