// The widget kit's windows on a desktop, each case on a display of its own
// with openbox, which composites nothing. There the windows are opaque: a
// dialog shows its box with nothing black around it where its shadow
// margin was, and the mask darkens what it covers instead of hiding it.
// Where a compositor claims the screen, they are translucent: the box casts
// its shadow into the margin, the mask is a see-through window.
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QLayout>

#include <cstdlib>

#include "widgets/cmenuex.h"
#include "widgets/custommessagebox.h"
#include "widgets/maskwidget.h"
#include "widgets/mytooltip.h"
#include "privatedisplay.h"
#include "screengrab.h"
#include "waituntil.h"
#include "widgettest.h"

using namespace widgettest;

namespace {

// Lets the window manager place the window and the window draw itself.
void settle(QWidget* w) {
    ASSERT_TRUE(kivotest::waitExposed(w->windowHandle()));
    kivotest::serveEventsFor(200);
}

QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

QWidget* box(const QWidget* w) { return w->findChild<QWidget*>(QStringLiteral("bgWidget")); }

const QString kQuestion = QStringLiteral("确定要退出Vek大厅吗？");

// A red window the mask covers while a listed dialog is open over it.
class Covered : public QWidget {
public:
    Covered() : QWidget(nullptr, Qt::FramelessWindowHint) {
        QPalette red = palette();
        red.setColor(QPalette::Window, QColor(255, 0, 0));
        setPalette(red);
        setAutoFillBackground(true);
        setGeometry(100, 100, 600, 400);
    }
    // Opens the listed dialog, which brings the mask up over this window.
    MaskWidget* openDialog() {
        MaskWidget* mask = MaskWidget::instance();
        mask->setMainWidget(this);
        mask->setDialogNames({QStringLiteral("Notice")});
        notice.setParent(this, Qt::Dialog);
        notice.setObjectName(QStringLiteral("Notice"));
        notice.resize(120, 60);
        notice.show();
        return mask;
    }
    QDialog notice;
};

TEST_F(WidgetTest, WithoutCompositorDialogsShowNoBlackFrame) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    kivotest::LightDesktop desktop;
    ASSERT_TRUE(desktop.showOnScreen());

    CustomMessageBox question(nullptr, QStringLiteral("提示"), kQuestion, CustomMessageBox::ConfirmCancel);
    question.move(300, 200);
    question.show();
    settle(&question);
    EXPECT_FALSE(question.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(box(&question)->geometry(), question.rect()) << "no margin left around the box";
    EXPECT_EQ(box(&question)->graphicsEffect(), nullptr);
    EXPECT_EQ(kivotest::blackPixelsAround(globalRect(box(&question)), 16), 0);

    CMenuEx menu;
    menu.addAction(QStringLiteral("系统设置"));
    menu.addAction(QStringLiteral("更换皮肤"));
    menu.popup(QPoint(900, 300));
    settle(&menu);
    EXPECT_FALSE(menu.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(kivotest::blackPixelsAround(globalRect(&menu), 16), 0);
    menu.hide();

    MyToolTip hint(&desktop);
    hint.setText(QStringLiteral("适龄提示"));
    hint.setGeometry(300, 600, 300, 120);
    hint.show();
    settle(&hint);
    EXPECT_FALSE(hint.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(kivotest::blackPixelsAround(globalRect(&hint), 16), 0);
}

// The mask over a red window: the screen shows the red darkened, not black.
TEST_F(WidgetTest, WithoutCompositorMaskDarkensWhatItCovers) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    Covered main;
    main.show();
    const QPoint probe = main.geometry().topLeft() + QPoint(10, 12);
    auto seen = [&] { return kivotest::screenArea(QRect(probe, QSize(1, 1))).pixelColor(0, 0); };
    ASSERT_TRUE(kivotest::waitUntil([&] { return seen() == QColor(255, 0, 0); })) << "the window is on screen";
    MaskWidget* mask = main.openDialog();
    ASSERT_TRUE(mask->isVisible());
    // Red under black at 0.7: 30 % of the red.
    EXPECT_TRUE(kivotest::waitUntil([&] {
        const QColor c = seen();
        return std::abs(c.red() - 77) <= 8 && c.green() < 8 && c.blue() < 8;
    })) << seen().name().toStdString();
    main.notice.hide();
    EXPECT_FALSE(mask->isVisible());
}

// A compositor's claim on the screen: the windows made after it are
// translucent, the box casts its shadow into the margin around it and keeps
// the size it has without one; the mask draws only its veil.
TEST_F(WidgetTest, WithCompositorWindowsAreTranslucent) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    CustomMessageBox plain(nullptr, QStringLiteral("提示"), kQuestion, CustomMessageBox::ConfirmCancel);
    plain.show();
    settle(&plain);
    const QSize plainBox = box(&plain)->size();
    plain.hide();

    kivotest::CompositorClaim compositor;
    ASSERT_TRUE(compositor.held());
    CustomMessageBox question(nullptr, QStringLiteral("提示"), kQuestion, CustomMessageBox::ConfirmCancel);
    question.show();
    settle(&question);
    EXPECT_TRUE(question.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(box(&question)->geometry(), question.rect().adjusted(11, 11, -11, -11));
    EXPECT_EQ(box(&question)->size(), plainBox);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(box(&question)->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(0, 0));
    EXPECT_EQ(shadow->color(), QColor(QStringLiteral("Gray")));
    EXPECT_EQ(shadow->blurRadius(), 18);

    CMenuEx menu;
    EXPECT_TRUE(menu.testAttribute(Qt::WA_TranslucentBackground));
    MyToolTip hint;
    EXPECT_TRUE(hint.testAttribute(Qt::WA_TranslucentBackground));

    Covered main;
    main.show();
    settle(&main);
    MaskWidget* mask = main.openDialog();
    ASSERT_TRUE(mask->isVisible());
    EXPECT_NEAR(mask->windowOpacity(), 0.7, 0.01);
    EXPECT_EQ(mask->grab().toImage().pixelColor(10, 10), QColor(0, 0, 0)) << "the veil alone";
    main.notice.hide();
}

}  // namespace
