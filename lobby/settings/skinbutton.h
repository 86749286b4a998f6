#pragma once
// A skin preview of the skin dialog. Unless it is the current skin, the
// pointer entering it slides a panel in from the left with "立即使用", and
// leaving slides the panel out again; the button then reports its skin
// (the dynamic property "skin") to the dialog's slot UseSkin(int). The
// current skin's preview carries the selection badge and does not animate.
#include <QPushButton>

class QTimeLine;
class SelectedWidget;
class ShadowWidget;

class SkinButton : public QPushButton {
    Q_OBJECT
public:
    explicit SkinButton(QWidget* parent = nullptr);

    void setSelected();
    void setUnselected();
    void hideShadow();

    bool isSelected() const { return selected; }
    ShadowWidget* shadowWidget() const { return shadow; }
    SelectedWidget* badge() const { return frame; }
    QTimeLine* enterTimeLine() const { return enterLine; }
    QTimeLine* leaveTimeLine() const { return leaveLine; }

signals:
    void SkinBtnClicked(int skin);

public slots:
    void moveShadow(int offset);
    void leaveWindow(int value);
    void useSkin();

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    ShadowWidget* shadow;
    QTimeLine* enterLine;
    QTimeLine* leaveLine;
    bool selected = false;
    SelectedWidget* frame;
};
