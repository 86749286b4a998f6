// The small widgets: eliding label, placeholder edit, clickable label,
// avatar button and badge, image progress bar, and the kit's unused pieces.
#include <QComboBox>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <filesystem>

#include "widgets/comboboxex.h"
#include "widgets/cprogressbar.h"
#include "widgets/giflabel.h"
#include "widgets/headbutton.h"
#include "widgets/labelex.h"
#include "widgets/lineeditex.h"
#include "oslayer/clock.h"
#include "widgets/pixmapbutton.h"
#include "widgets/progressdialog.h"
#include "widgets/pushbuttonex.h"
#include "widgets/selectedwidget.h"
#include "waituntil.h"
#include "widgettest.h"

using namespace widgettest;

namespace {

// Drives each small widget through direct calls and synthetic mouse, hover and focus events, then
// checks text, geometry, signal counts and rendered pixels. Fixtures hold shared widgets and
// helpers, and a fresh fixture object is built for every test. Tests that need images write them
// into the sandbox before the widget loads them. The startup progress tests also depend on static
// game counters, which are set before the dialog is created.
TEST_F(WidgetTest, LabelElidesLongTextAndShowsItAsToolTip) {
    // Two characters plus 2000 x's make 2002, enough to overflow both the 80 pixel label and the
    // tool tip's limit of 1024 characters.
    const QString full = "玩家" + QString(2000, QChar('x'));
    LabelEx label;
    label.setFullText(full);
    label.resize(80, 20);
    label.grab();  // one paint
    EXPECT_EQ(label.fullText(), full);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), 80);
    EXPECT_EQ(label.toolTip(), full.left(1024));

    label.resize(label.fontMetrics().horizontalAdvance(full) + 10, 20);
    label.grab();
    EXPECT_EQ(label.text(), full);
    EXPECT_TRUE(label.toolTip().isEmpty());
}

TEST_F(WidgetTest, LabelShortTextShownWholeWithoutToolTip) {
    LabelEx label("Vek", nullptr);
    // Planted first, because elideText has to clear an old tool tip when the text fits, not just
    // refrain from setting one.
    label.setToolTip("stale");
    label.resize(200, 20);
    label.elideText();
    EXPECT_EQ(label.text(), "Vek");
    EXPECT_TRUE(label.toolTip().isEmpty());
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.minimumWidth(), 0);
}

TEST_F(WidgetTest, LabelWidthSetters) {
    LabelEx label;
    const int textWidth = label.fontMetrics().horizontalAdvance("username");
    label.setFullTextMaxWidth("username");
    EXPECT_EQ(label.maximumWidth(), textWidth);
    // The minimum is the smaller of the limit and the measured text width: 5 gives 5, while 5000
    // gives textWidth.
    label.setFullTextMinWidth("username", 5);
    EXPECT_EQ(label.minimumWidth(), 5);
    label.setFullTextMinWidth("username", 5000);
    EXPECT_EQ(label.minimumWidth(), textWidth);
}

class PlaceholderEdit : public WidgetTest {
protected:
    // Sends the event straight to the edit, so no window has to be active. Delivery is
    // synchronous, so the event can live on the stack.
    void focus(QEvent::Type type) {
        QFocusEvent e(type, Qt::TabFocusReason);
        QApplication::sendEvent(&edit, &e);
    }
    LineEditEx edit;
};

TEST_F(PlaceholderEdit, EmptyEditHidesPlaceholderWhileFocused) {
    edit.setPlaceholder("Please input user name");
    EXPECT_EQ(edit.placeholderText(), "Please input user name");
    focus(QEvent::FocusIn);
    EXPECT_TRUE(edit.placeholderText().isEmpty());
    focus(QEvent::FocusOut);
    EXPECT_EQ(edit.placeholderText(), "Please input user name");
}

TEST_F(PlaceholderEdit, TextInEditKeepsPlaceholderOnFocusChanges) {
    edit.setPlaceholder("验证码");
    edit.setText("1234");
    focus(QEvent::FocusIn);
    EXPECT_EQ(edit.placeholderText(), "验证码");
    focus(QEvent::FocusOut);
    EXPECT_EQ(edit.placeholderText(), "验证码");
}

// Focus leaves while the edit still holds text, and the placeholder must be restored even then.
// Otherwise a later clear() without a focus change would leave the field blank.
TEST_F(PlaceholderEdit, PlaceholderComesBackAfterTypedTextIsCleared) {
    edit.setPlaceholder("Please input password");
    focus(QEvent::FocusIn);
    edit.setText("secret");
    focus(QEvent::FocusOut);
    edit.clear();  // a failed login empties the field
    EXPECT_EQ(edit.placeholderText(), "Please input password");
}

TEST_F(PlaceholderEdit, DropButtonHiddenAtRightEnd) {
    edit.resize(200, 30);
    edit.show();
    QPushButton* drop = edit.dropButton();
    EXPECT_FALSE(drop->isVisible());
    EXPECT_TRUE(drop->isFlat());
    EXPECT_EQ(drop->geometry(), QRect(180, 1, 19, 28));
    QSignalSpy shown(&edit, &LineEditEx::ShowDroplist);
    // click() does not need a visible button, so being hidden does not by itself explain the zero
    // count below.
    drop->click();
    EXPECT_EQ(shown.count(), 0);
}

TEST_F(WidgetTest, GifLabelClicksOnPressOfAnyButton) {
    GIFLabel label;
    QSignalSpy clicked(&label, &GIFLabel::clicked);
    sendMouse(&label, QEvent::MouseButtonPress, {3, 3}, {3, 3}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);  // before the release
    sendMouse(&label, QEvent::MouseButtonRelease, {3, 3}, {3, 3}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicked.count(), 1);
    sendMouse(&label, QEvent::MouseButtonPress, {3, 3}, {3, 3}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 2);
}

class AvatarButtons : public WidgetTest {
protected:
    void SetUp() override {
        a.setName("01");
        b.setName("02");
        a.resize(70, 70);
    }
    void press(HeadButton& button, Qt::MouseButton which) {
        sendMouse(&button, QEvent::MouseButtonPress, {20, 20}, {20, 20}, which, which);
        sendMouse(&button, QEvent::MouseButtonRelease, {20, 20}, {20, 20}, which, Qt::NoButton);
    }
    HeadButton a, b;
};

TEST_F(AvatarButtons, LeftPressSelectsAndReportsName) {
    QSignalSpy picked(&a, &HeadButton::BtnClicked);
    QSignalSpy clicked(&a, &QPushButton::clicked);
    EXPECT_FALSE(a.isBadgeVisible());
    press(a, Qt::LeftButton);
    EXPECT_TRUE(a.isSelected());
    EXPECT_TRUE(a.isBadgeVisible());
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).toString(), "01");
    // The press is reported through BtnClicked, with the name as argument; code connected to
    // QPushButton's own clicked would miss it.
    EXPECT_EQ(clicked.count(), 0);
}

TEST_F(AvatarButtons, RightPressDoesNothing) {
    QSignalSpy picked(&a, &HeadButton::BtnClicked);
    press(a, Qt::RightButton);
    EXPECT_FALSE(a.isSelected());
    EXPECT_FALSE(a.isBadgeVisible());
    EXPECT_EQ(picked.count(), 0);
}

TEST_F(AvatarButtons, SelectionByNameMarksOnlyTheNamedOne) {
    a.setSelectedByName("01");
    b.setSelectedByName("01");
    // Neither button is shown in this test, so isBadgeVisible has to work without the badge's
    // parent being on screen.
    EXPECT_TRUE(a.isBadgeVisible());
    EXPECT_FALSE(b.isBadgeVisible());
    // The two buttons are not linked here, so a new selection is passed to both: "02" deselects a
    // and selects b.
    a.setSelectedByName("02");
    b.setSelectedByName("02");
    EXPECT_FALSE(a.isSelected());
    EXPECT_FALSE(a.isBadgeVisible());
    EXPECT_TRUE(b.isSelected());
    auto* badge = a.findChild<SelectedWidget*>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->geometry(), QRect(0, 0, 30, 30));
}

TEST_F(WidgetTest, BadgeStaysThirtySquareAndDrawsWhiteTickOnDark) {
    SelectedWidget badge;
    badge.resize(80, 50);
    EXPECT_EQ(badge.size(), QSize(30, 30));
    const QImage img = badge.grab().toImage();
    // Stops here if the grab has another size, as on a scaled display, because the fixed sample
    // points would miss their targets.
    ASSERT_EQ(img.size(), QSize(30, 30));
    const QColor tick = img.pixelColor(15, 14);  // on the tick's long stroke
    const QColor disc = img.pixelColor(20, 20);  // inside the disc, off the tick
    EXPECT_GT(tick.lightness(), 200);
    EXPECT_LT(disc.lightness(), 60);
}

// Progress bars drawn from images the test lays out in the sandbox's "ui".
class ImageBar : public WidgetTest {
protected:
    // Both images must be on disk before a bar is constructed, since it takes its size from the
    // background. Keep the file names as spelled, bg_progrss included: the default bar finds its
    // images by name.
    void SetUp() override {
        solid(202, 8, Qt::red).save(QString::fromStdString(sandbox.path("ui/games/operation/bg_progrss.jpg")));
        solid(10, 8, Qt::green).save(QString::fromStdString(sandbox.path("ui/games/operation/bg_progress_chunk.jpg")));
    }
    QImage solid(int w, int h, Qt::GlobalColor c) {
        std::filesystem::create_directories(sandbox.path("ui/games/operation"));
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(c);
        return img;
    }
};

TEST_F(ImageBar, TakesBackgroundSizeAndFillsDonePart) {
    CProgressBar bar;
    EXPECT_EQ(bar.size(), QSize(202, 8));
    EXPECT_EQ(bar.orientation(), Qt::Horizontal);
    bar.setRange(0, 100);
    bar.setValue(50);
    // Two of the 202 pixels do not count towards progress: 50 of 100 over the remaining 200 gives
    // 100.
    EXPECT_EQ(bar.fillWidth(), 100);
    const QImage img = bar.grab().toImage();
    // Pixel 99 is the last filled one and 100 the first of background, so a shift by one fails.
    // JPEG is lossy, hence thresholds instead of exact colours.
    EXPECT_GT(img.pixelColor(99, 4).green(), 200);
    EXPECT_LT(img.pixelColor(99, 4).red(), 60);
    EXPECT_GT(img.pixelColor(100, 4).red(), 200);
    EXPECT_LT(img.pixelColor(100, 4).green(), 60);
}

// The expected fill is (value - min) * (width - 2) / (max - min) in whole pixels. For 150 in
// 0..300 at width 402 that is 150 * 400 / 300 = 200; for 1 it is 1.33, which becomes 1. The range
// 5..5 has no span and must give 0 instead of dividing by zero.
TEST_F(ImageBar, FillWidthCases) {
    struct Case {
        int min, max, value, width, fill;
    } cases[] = {
        {0, 100, 50, 202, 100}, {0, 100, 0, 202, 0},  {0, 100, 100, 202, 200}, {0, 300, 150, 402, 200},
        {0, 300, 1, 402, 1},    {10, 20, 10, 202, 0}, {5, 5, 5, 202, 0},
    };
    for (const Case& c : cases) {
        CProgressBar bar{QString(), QString()};
        bar.resize(c.width, 8);
        // Range before value: a QProgressBar ignores a value outside its current range, so 150
        // would be lost against the default 0..100.
        bar.setRange(c.min, c.max);
        bar.setValue(c.value);
        EXPECT_EQ(bar.fillWidth(), c.fill) << c.min << ".." << c.max << " value " << c.value;
    }
}

TEST_F(WidgetTest, BarWithoutSkinImagesKeepsUsableSize) {
    CProgressBar bar;  // no "ui" folder in this sandbox
    // Without a background there is no size to take. Fixing the bar to an empty pixmap's size
    // would pin it at 0 by 0, so both limits must stay open.
    EXPECT_EQ(bar.minimumSize(), QSize(0, 0));
    EXPECT_GT(bar.maximumWidth(), 1000);
    bar.resize(300, 8);
    EXPECT_EQ(bar.size(), QSize(300, 8));
}

TEST_F(WidgetTest, ComboBoxEditMovesClearOfIcon) {
    ComboBoxEx combo;
    combo.setEditable(true);
    combo.resize(200, 30);
    // A hidden widget gets its pending resize event when it is shown, so the edit's geometry is
    // read after this call.
    combo.show();
    const QRect before = combo.lineEdit()->geometry();
    combo.resize(240, 30);
    const QRect after = combo.lineEdit()->geometry();
    EXPECT_EQ(after.width(), 200);
    EXPECT_GE(after.x(), 20);
    EXPECT_EQ(before.width(), 160);
}

TEST_F(WidgetTest, PixmapButtonSplitsStatesAndReportsId) {
    QImage strip(40, 10, QImage::Format_ARGB32);
    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::gray};
    // Paints four squares side by side: state i covers x from i * 10 to i * 10 + 9, so blue is at
    // 20 to 29.
    for (int i = 0; i < 4; ++i)
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 10; ++y)
                strip.setPixelColor(i * 10 + x, y, colours[i]);
    ASSERT_TRUE(strip.save(QString::fromStdString(sandbox.path("strip.png"))));

    PixmapButton button(nullptr, 7);
    ASSERT_TRUE(button.setImage(QString::fromStdString(sandbox.path("strip.png"))));
    // A failed load must return false and leave the earlier size and state images in place, as the
    // next checks confirm.
    EXPECT_FALSE(button.setImage("missing.png"));
    EXPECT_EQ(button.size(), QSize(10, 10));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(button.statePixmap(StatePixmapButton::State(i)).toImage().pixelColor(5, 5), colours[i]);

    QSignalSpy clicked(&button, qOverload<int>(&PixmapButton::clicked));
    sendHover(&button, QEvent::Enter);
    EXPECT_EQ(button.state(), StatePixmapButton::Hover);
    sendMouse(&button, QEvent::MouseButtonPress, {5, 5}, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(button.state(), StatePixmapButton::Pressed);
    sendMouse(&button, QEvent::MouseButtonRelease, {5, 5}, {5, 5}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(button.state(), StatePixmapButton::Hover);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 7);
    // The qualified call runs the base class's non-virtual setEnabled, so the button must reach
    // Disabled without a setEnabled of its own.
    button.QPushButton::setEnabled(false);
    EXPECT_EQ(button.state(), StatePixmapButton::Disabled);
}

TEST_F(WidgetTest, PushButtonExFadesWhenDisabled) {
    QPixmap p(24, 16);
    p.fill(Qt::red);
    PushButtonEx button;
    button.setPixmaps(p, p, p, p);
    EXPECT_EQ(button.size(), QSize(24, 16));
    button.setDisabled(true);
    EXPECT_FALSE(button.isEnabled());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.4);
    button.setEnabled(true);
    // Fetched again because QWidget deletes its old effect when another is installed, which could
    // leave the first pointer dangling.
    effect = qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
}

TEST_F(WidgetTest, StartupProgressFollowsStatusChecksThenCloses) {
    kos::setTimeScale(0.01);
    std::atomic<int> finished{0};
    CThreadProgress::setGameCounters([] { return 3; }, [&finished] { return finished.load(); });
    ProgressDialog dialog;
    EXPECT_EQ(dialog.labelText(), QStringLiteral("正在启动平台......"));
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&finished] {
        if (finished < 3)
            ++finished;
    });
    ticker.start(20);
    // Watchdog: a dialog that does not close by itself ends with kStuck and fails the Accepted
    // check instead of hanging the run.
    QTimer::singleShot(static_cast<int>(kivotest::stretchedMs(20000)), &dialog, [&dialog] { dialog.done(kStuck); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.maximum(), 3000);
    EXPECT_EQ(dialog.value(), 3000);
    // The callback holds a reference to the local finished, so it must be removed before this
    // function returns.
    CThreadProgress::setGameCounters(nullptr, nullptr);
}

TEST_F(WidgetTest, StartupProgressWithoutGamesClosesAtOnce) {
    CThreadProgress::setGameCounters(nullptr, nullptr);
    ProgressDialog dialog;
    QTimer::singleShot(static_cast<int>(kivotest::stretchedMs(20000)), &dialog, [&dialog] { dialog.done(kStuck); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

}  // namespace
