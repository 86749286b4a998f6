// The window mask: shown and hidden by the Show and Hide events of the
// listed windows, placed over the covered window minus its bars.
#include <QDialog>

#include "widgets/maskwidget.h"
#include "widgettest.h"

using namespace widgettest;

namespace {

// The mask is one object for the whole process, so SetUp hides it and sets window, list and bar
// sizes anew; a case would otherwise start with what the last one left.
class Mask : public WidgetTest {
protected:
    void SetUp() override {
        mask = MaskWidget::instance();
        mask->hide();
        main.setGeometry(100, 50, 1000, 700);
        main.show();
        mask->setMainWidget(&main);
        mask->setDialogNames({"Notice"});
        mask->setToolbarH(60);
        mask->setListW(180);
        mask->setControlbarH(80);
    }
    // Owned by main and so deleted with the fixture; a QDialog stays a window of its own even with
    // a parent.
    QDialog* dialog(const QString& name) {
        auto* d = new QDialog(&main);
        d->setObjectName(name);
        return d;
    }
    MaskWidget* mask = nullptr;
    QWidget main;
};

TEST_F(Mask, OneInstanceWithItsWindowSetUp) {
    EXPECT_EQ(MaskWidget::instance(), mask);
    EXPECT_EQ(mask->windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
    EXPECT_NEAR(mask->windowOpacity(), 0.7, 0.01);  // the display keeps 8 bits
    EXPECT_EQ(mask->palette().color(QPalette::Inactive, QPalette::Window), QColor(0, 0, 0, 255));
    EXPECT_EQ(mask->parentWidget(), nullptr);
}

TEST_F(Mask, ListedDialogShowsAndHidesMaskOverMainWidgetMinusBars) {
    QDialog* notice = dialog("Notice");
    notice->show();
    EXPECT_TRUE(notice->isVisible());  // the filter lets the window itself show
    EXPECT_TRUE(mask->isVisible());
    // Left 100 + 180 and width 1000 - 180 leave out the list; top 50 + 60 + 2 and height 700 - 60
    // - 2 - 80 leave out the toolbar, 2 pixels more, and the control bar.
    EXPECT_EQ(mask->geometry(), QRect(280, 112, 820, 558));

    notice->hide();
    EXPECT_FALSE(mask->isVisible());
}

TEST_F(Mask, NamesMatchExactlyWithCase) {
    dialog("notice")->show();
    dialog("Notice2")->show();
    dialog(QString())->show();
    EXPECT_FALSE(mask->isVisible());
}

TEST_F(Mask, NewListReplacesOldOne) {
    mask->setDialogNames({"PhoneDlg"});
    // Setting the same list again must not double the name.
    mask->setDialogNames({"PhoneDlg"});
    EXPECT_EQ(mask->dialogNames(), QStringList{"PhoneDlg"});
    mask->setDialogNames({"Notice"});
    dialog("PhoneDlg")->show();
    EXPECT_FALSE(mask->isVisible());
    dialog("Notice")->show();
    EXPECT_TRUE(mask->isVisible());
}

// The mask keeps no count of open listed windows: the first Hide takes it away even while second
// is still up.
TEST_F(Mask, HidingOneOfTwoListedWindowsHidesMask) {
    QDialog* first = dialog("Notice");
    QDialog* second = dialog("Notice");
    first->show();
    second->show();
    first->hide();
    EXPECT_FALSE(mask->isVisible());
    EXPECT_TRUE(second->isVisible());
}

TEST_F(Mask, GeometryIsTakenOnlyWhenShown) {
    QDialog* notice = dialog("Notice");
    notice->show();
    main.setGeometry(300, 300, 900, 600);
    EXPECT_EQ(mask->geometry(), QRect(280, 112, 820, 558));

    notice->hide();
    // This height too is used at the next show, together with the moved window: 300 + 180 = 480,
    // 300 + 60 + 2 = 362, 900 - 180 = 720 and 600 - 62 - 0 = 538.
    mask->setControlbarH(0);
    notice->show();
    EXPECT_EQ(mask->geometry(), QRect(480, 362, 720, 538));
}

TEST_F(Mask, WithoutMainWidgetKeepsItsGeometry) {
    mask->setMainWidget(nullptr);
    mask->setGeometry(10, 20, 300, 200);
    dialog("Notice")->show();
    EXPECT_TRUE(mask->isVisible());
    EXPECT_EQ(mask->geometry(), QRect(10, 20, 300, 200));
}

TEST_F(Mask, ColourAndOpacityCanChange) {
    // The one instance outlives the case: what it changes is put back, so
    // a case after it in the same process finds the mask as made.
    const QColor madeColour = mask->palette().color(QPalette::Active, QPalette::Window);
    const double madeOpacity = mask->windowOpacity();
    mask->setBgColor(QColor(20, 30, 40));
    mask->setOpacity(0.5);
    EXPECT_EQ(mask->palette().color(QPalette::Active, QPalette::Window), QColor(20, 30, 40));
    EXPECT_EQ(mask->palette().color(QPalette::Disabled, QPalette::Window), QColor(20, 30, 40));
    EXPECT_NEAR(mask->windowOpacity(), 0.5, 0.01);
    // EXPECT lets the case go on after a failed check, so the mask is put back then too.
    mask->setBgColor(madeColour);
    mask->setOpacity(madeOpacity);
}

}  // namespace
