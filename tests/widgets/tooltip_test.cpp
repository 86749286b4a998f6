// Hover hints (MyToolTip), the placed bubble (ToolTip) and the pop-up menu.
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "widgets/cmenuex.h"
#include "widgets/mytooltip.h"
#include "widgets/screenfit.h"
#include "widgets/tooltip.h"
#include "widgettest.h"

using namespace widgettest;

namespace {

// Sends synthetic enter and leave events to plain child widgets and watches a hint show, hide,
// move and die with its target. Other tests cover fitting to the screen, a bubble placed inside
// its page and a menu worked by key presses. The fixture makes the hint a child of the page and
// holds it in a QPointer, which turns null on deletion, so its lifetime can be observed. setTarget
// has to come before the hover events that should show the hint.
class HoverHint : public WidgetTest {
protected:
    void SetUp() override {
        page.resize(400, 300);
        first = new QWidget(&page);
        second = new QWidget(&page);
        other = new QWidget(&page);
        hint = new MyToolTip(&page);
        page.show();
    }
    QWidget page;
    QWidget* first = nullptr;
    QWidget* second = nullptr;
    QWidget* other = nullptr;
    QPointer<MyToolTip> hint;
};

TEST_F(HoverHint, ShowsWhileMouseIsOverTarget) {
    EXPECT_FALSE(hint->isVisible());
    hint->setTarget(first);
    EXPECT_TRUE(first->testAttribute(Qt::WA_MouseTracking));
    sendHover(other, QEvent::Enter);
    EXPECT_FALSE(hint->isVisible());
    sendHover(first, QEvent::Enter);
    EXPECT_TRUE(hint->isVisible());
    sendHover(other, QEvent::Leave);
    EXPECT_TRUE(hint->isVisible());
    sendHover(first, QEvent::Leave);
    EXPECT_FALSE(hint->isVisible());
}

// A hint placed (by its owner or by its first show) past the screen's edge
// is moved inside the available area; one that fits stays where it is.
TEST_F(HoverHint, StaysInsideTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The first case needs an available area of at least 990 by 460: its 10 pixel offset plus this
    // size.
    hint->setFixedSize(980, 450);
    hint->setTarget(first);
    const struct {
        QPoint placed;
        bool moves;
    } cases[] = {{area.topLeft() + QPoint(10, 10), false},
                 {QPoint(area.left() - 300, area.top() - 50), true},
                 {QPoint(area.right() - 100, area.bottom() - 100), true}};
    for (const auto& c : cases) {
        // Moved while hidden; the position is corrected by the time the hint shows. The Leave
        // below hides it, so each case begins with a fresh show.
        hint->move(c.placed);
        sendHover(first, QEvent::Enter);
        ASSERT_TRUE(hint->isVisible());
        EXPECT_TRUE(area.contains(hint->frameGeometry())) << c.placed.x() << "," << c.placed.y();
        EXPECT_EQ(hint->pos() != c.placed, c.moves) << c.placed.x() << "," << c.placed.y();
        sendHover(first, QEvent::Leave);
    }
}

TEST(ScreenFit, KeepsThePopUpInsideTheAvailableArea) {
    // A plain TEST has no fixture to set up the application, and primaryScreen() needs one.
    widgettest::app();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size(125, 120);
    EXPECT_EQ(screenfit::Fit(area.topLeft() + QPoint(5, 5), size), area.topLeft() + QPoint(5, 5));
    EXPECT_EQ(screenfit::Fit(QPoint(area.left() - 48, area.top() + 80), size), QPoint(area.left(), area.top() + 80));
    // bottomRight() is the last pixel inside the area, so a 125 by 120 pop-up starts 124 and 119
    // pixels before it.
    EXPECT_EQ(screenfit::Fit(area.bottomRight(), size), area.bottomRight() - QPoint(124, 119));
    // Larger than the area: its top-left corner shows.
    EXPECT_EQ(screenfit::Fit(QPoint(area.left() - 10, area.top() - 10), area.size() + QSize(50, 50)), area.topLeft());
}

TEST_F(HoverHint, NewTargetReplacesOldOne) {
    hint->setTarget(first);
    hint->setTarget(first);
    // A null target is ignored, so first stays the target.
    hint->setTarget(nullptr);
    EXPECT_EQ(hint->target(), first);
    hint->setTarget(second);
    sendHover(first, QEvent::Enter);
    EXPECT_FALSE(hint->isVisible());
    sendHover(second, QEvent::Enter);
    EXPECT_TRUE(hint->isVisible());
}

TEST_F(HoverHint, GoesAfterItsTargetOnly) {
    hint->setTarget(first);
    hint->setTarget(second);
    delete first;  // a former target no longer owns the hint
    // Runs pending deleteLater() calls now. Without this, a hint wrongly scheduled for deletion
    // would still exist and pass the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(hint.isNull());

    delete second;
    EXPECT_FALSE(hint.isNull());  // deleted later, from the event loop
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(hint.isNull());
}

TEST_F(HoverHint, TitleAppearsWhenSetAndTextsTakeStyles) {
    auto* title = hint->findChild<QLabel*>("lbTitle");
    auto* text = hint->findChild<QLabel*>("lbText");
    // The hint itself is hidden, so isVisible() would be false either way; isVisibleTo asks
    // whether the title would show along with it.
    EXPECT_FALSE(title->isVisibleTo(hint));
    hint->setTitle("《Vek英雄》适龄提示");
    hint->setTitleStyle("font: 30px;");
    hint->setText("line 1\nline 2");
    hint->setTextStyle("font: 20px;");
    EXPECT_TRUE(title->isVisibleTo(hint));
    EXPECT_EQ(title->text(), "《Vek英雄》适龄提示");
    EXPECT_EQ(title->styleSheet(), "font: 30px;");
    EXPECT_EQ(text->text(), "line 1\nline 2");
    EXPECT_EQ(text->styleSheet(), "font: 20px;");
    EXPECT_EQ(hint->windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
}

TEST_F(WidgetTest, BubbleSitsAboveThePoint) {
    useRuntimeUi();
    QWidget page;
    page.resize(800, 400);
    auto* bubble = new ToolTip(&page);
    // An explicitly hidden child stays hidden when its parent is shown, so the bubble's later
    // visibility comes from showText.
    bubble->hide();
    page.show();
    bubble->showText("暂停", QPoint(500, 200));
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->size(), QSize(80, 40));
    // Centred on the point and resting on it: 500 - 80 / 2 = 460 and 200 - 40 = 160, in page
    // coordinates because the bubble is no window.
    EXPECT_EQ(bubble->pos(), QPoint(460, 160));
    EXPECT_EQ(bubble->text(), "暂停");
    EXPECT_FALSE(bubble->isWindow());
}

TEST_F(WidgetTest, MenuTriggersChosenItemWithoutFrame) {
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    CMenuEx menu(&owner);
    EXPECT_EQ(menu.windowFlags(), Qt::Popup | Qt::FramelessWindowHint);
    EXPECT_EQ(menu.styleSheet(), "* {font-size:12px;}");

    QAction* settings = menu.addAction("系统设置");
    QAction* skin = menu.addAction("更换皮肤");
    skin->setProperty("id", 2);
    QSignalSpy triggered(&menu, &QMenu::triggered);

    // exec() blocks, so the keys are queued to arrive in its event loop. The first Down highlights
    // settings, the second skin, and Return triggers it.
    QTimer::singleShot(0, &menu, [&] {
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Return);
    });
    // If the keys have no effect, closing the menu makes exec() return null, so the test fails
    // instead of hanging.
    QTimer::singleShot(5000, &menu, [&] { menu.close(); });
    QAction* chosen = menu.exec(owner.mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(CMenuEx::shadowRemoved());
    ASSERT_EQ(chosen, skin);
    EXPECT_NE(chosen, settings);
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_EQ(triggered.at(0).at(0).value<QAction*>()->property("id").toInt(), 2);
    EXPECT_FALSE(menu.isVisible());
}

}  // namespace
