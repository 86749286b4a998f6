// The frameless dialog base (drag rule, close button) and the title bar.
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/cdialogex.h"
#include "widgets/titlebarex.h"
#include "widgettest.h"

using namespace widgettest;

namespace {

// A dialog as the screens build one: a title bar on top, a body below,
// slots bound by object name.
class SampleDialog : public CDialogEx {
public:
    explicit SampleDialog(QWidget* parent = nullptr) : CDialogEx(parent) {
        auto* layout = new QVBoxLayout(this);
        title = new TitleBarEx(this);
        title->setObjectName("titleWidget");
        body = new QLabel("body", this);
        body->setMinimumSize(300, 150);
        layout->addWidget(title);
        layout->addWidget(body);
        // Qt matches slots named after an object and its signal against the children that exist at
        // this moment, so the title bar has to be created and named before this call.
        QMetaObject::connectSlotsByName(this);
    }
    TitleBarEx* title;
    QLabel* body;
};

// Plays mouse input to a shown dialog as hand-made events. Positions are kept in screen
// coordinates, because the dialog moves under the pointer and a local point would change its
// meaning during a drag.
class DialogDrag : public WidgetTest {
protected:
    void SetUp() override {
        dialog.move(200, 150);
        dialog.show();
        start = dialog.pos();
        grip = dialog.mapToGlobal(QPoint(40, 60));
    }
    void press(Qt::MouseButton b) { sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(40, 60), grip, b, b); }
    // A move event has no button that caused it, so the state goes in held alone. The local point
    // is worked out at each call from where the dialog stands by then.
    void moveTo(QPoint global, Qt::MouseButtons held) {
        sendMouse(&dialog, QEvent::MouseMove, dialog.mapFromGlobal(global), global, Qt::NoButton, held);
    }
    void release(Qt::MouseButton b, QPoint global) {
        sendMouse(&dialog, QEvent::MouseButtonRelease, dialog.mapFromGlobal(global), global, b, Qt::NoButton);
    }

    SampleDialog dialog;
    QPoint start;
    QPoint grip;
};

// Both moves are measured from the press point, not from each other: after (30, 20) the move to
// (45, -10) leaves the dialog at start + (45, -10), not at the sum (75, 10).
TEST_F(DialogDrag, LeftPressAndMovesDragUntilRelease) {
    press(Qt::LeftButton);
    moveTo(grip + QPoint(30, 20), Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 20));
    moveTo(grip + QPoint(45, -10), Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(45, -10));

    release(Qt::LeftButton, grip + QPoint(45, -10));
    // After the release neither move may count. The second one reports the left button as held, so
    // a dialog that looked only at the held buttons instead of remembering its press would move
    // here.
    moveTo(grip + QPoint(200, 200), Qt::NoButton);
    moveTo(grip + QPoint(220, 210), Qt::LeftButton);  // held without a new press
    EXPECT_EQ(dialog.pos(), start + QPoint(45, -10));
}

TEST_F(DialogDrag, RightButtonNeverDrags) {
    press(Qt::LeftButton);
    moveTo(grip + QPoint(10, 10), Qt::LeftButton);
    release(Qt::LeftButton, grip + QPoint(10, 10));
    const QPoint after = dialog.pos();
    ASSERT_EQ(after, start + QPoint(10, 10));

    // The dialog now stands 10 pixels further right and down, so the old grip no longer matches
    // the local point (40, 60) that press sends with it.
    grip = dialog.mapToGlobal(QPoint(40, 60));
    press(Qt::RightButton);
    moveTo(grip + QPoint(50, 50), Qt::RightButton);
    EXPECT_EQ(dialog.pos(), after);
}

TEST_F(DialogDrag, PressOnBodyLabelDragsButtonsDoNot) {
    // A label passes the press on to the dialog, a button keeps it.
    const QPoint onBody = dialog.body->mapToGlobal(QPoint(5, 5));
    sendMouse(dialog.body, QEvent::MouseButtonPress, QPoint(5, 5), onBody, Qt::LeftButton, Qt::LeftButton);
    sendMouse(dialog.body, QEvent::MouseMove, QPoint(25, 5), onBody + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(20, 0));
    sendMouse(dialog.body, QEvent::MouseButtonRelease, QPoint(25, 5), onBody + QPoint(20, 0), Qt::LeftButton,
              Qt::NoButton);

    auto* exit = dialog.findChild<QPushButton*>("btnTitleExit");
    // The label drag has already moved the dialog, so the button part needs its own base position.
    const QPoint moved = dialog.pos();
    const QPoint onButton = exit->mapToGlobal(QPoint(3, 3));
    sendMouse(exit, QEvent::MouseButtonPress, QPoint(3, 3), onButton, Qt::LeftButton, Qt::LeftButton);
    sendMouse(exit, QEvent::MouseMove, QPoint(40, 40), onButton + QPoint(37, 37), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), moved);
}

TEST_F(WidgetTest, TitleExitButtonRejectsAnyDialogEx) {
    SampleDialog dialog;
    dialog.setResult(QDialog::Accepted);
    const int result = execWith(dialog, [&] { dialog.findChild<QPushButton*>("btnTitleExit")->click(); });
    EXPECT_EQ(result, QDialog::Rejected);
}

// Translucent where a compositor runs: compositor_test.cpp.
TEST_F(WidgetTest, DialogExIsFrameless) {
    CDialogEx dialog(nullptr, Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
}

// The bar is shown only where its layout is measured. Elsewhere isVisibleTo asks whether a child
// would appear if the bar did; isVisible would be false for every child of an unshown bar.
class TitleBar : public WidgetTest {
protected:
    QPushButton* button(const char* name) { return bar.findChild<QPushButton*>(name); }
    QLabel* label(const char* name) { return bar.findChild<QLabel*>(name); }
    TitleBarEx bar;
};

TEST_F(TitleBar, StartsWithCloseOnlyDefaultTitleAndHeight) {
    EXPECT_EQ(bar.buttonType(), 256);
    EXPECT_TRUE(button("btnTitleExit")->isVisibleTo(&bar));
    EXPECT_FALSE(button("btnTitleMini")->isVisibleTo(&bar));
    EXPECT_FALSE(button("btnTitleMax")->isVisibleTo(&bar));
    EXPECT_TRUE(button("btnTitleMax")->isCheckable());
    EXPECT_EQ(bar.title(), QStringLiteral("Vek英雄"));
    EXPECT_EQ(label("lbTitle")->font().pointSize(), 9);
    EXPECT_EQ(bar.minimumHeight(), 38);
    EXPECT_EQ(bar.maximumHeight(), 38);
    EXPECT_EQ(bar.objectName(), "TitleBarEx");
}

TEST_F(TitleBar, ButtonTypesShowTheirButtons) {
    struct Case {
        int type;
        bool mini, max, exit;
    } cases[] = {
        {0, true, true, true},    {1, true, false, true},    {256, false, false, true},
        {2, false, false, false}, {-1, false, false, false},
    };
    // One bar goes through every row, so a row must also undo the one before: 256 after 1 has to
    // hide btnTitleMini again. The types 2 and -1 leave no button at all, not even btnTitleExit.
    for (const Case& c : cases) {
        bar.setButtonType(c.type);
        EXPECT_EQ(bar.buttonType(), c.type);
        EXPECT_EQ(button("btnTitleMini")->isVisibleTo(&bar), c.mini) << c.type;
        EXPECT_EQ(button("btnTitleMax")->isVisibleTo(&bar), c.max) << c.type;
        EXPECT_EQ(button("btnTitleExit")->isVisibleTo(&bar), c.exit) << c.type;
    }
}

TEST_F(TitleBar, LongTitleKeepsCloseButtonAtRightEnd) {
    useRuntimeUi();
    bar.setTitle(QString(200, QChar('W')), 9);
    bar.resize(300, 38);
    bar.show();
    QPushButton* exit = button("btnTitleExit");
    EXPECT_EQ(exit->size(), QSize(12, 12));
    QWidget* bg = bar.findChild<QWidget*>("titleBgWidget");
    // right() is the last pixel inside the button, hence the extra 1: with a 12 pixel margin on a
    // background 300 wide it is 287.
    EXPECT_EQ(exit->geometry().right(), bg->width() - 12 - 1);
    EXPECT_LT(label("lbTitle")->geometry().right(), exit->geometry().left());
    EXPECT_EQ(label("lbTitle")->text(), QString(200, QChar('W')));
}

TEST_F(TitleBar, IconIsScaledToExactlyTheGivenSize) {
    QPixmap wide(40, 10);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(QString::fromStdString(sandbox.path("icon.png"))));
    // The source is 40 by 10; keeping its proportions would give 20 by 5, so the size check proves
    // that they are given up.
    bar.setIcon(QString::fromStdString(sandbox.path("icon.png")), QSize(20, 20));
    EXPECT_EQ(label("lbAppIcon")->pixmap(Qt::ReturnByValue).size(), QSize(20, 20));

    // A file that cannot be loaded clears the icon set just before instead of leaving it.
    bar.setIcon("no/such/icon.png", QSize(20, 20));
    EXPECT_TRUE(label("lbAppIcon")->pixmap(Qt::ReturnByValue).isNull());
}

TEST_F(TitleBar, LanguageChangeKeepsTitleAndSpacerCanHide) {
    bar.setTitle("设置", 12);
    // Retranslating the form could put the default title back, so the title and size set above
    // must survive it. sendEvent delivers at once, so no event loop is needed before the checks.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&bar, &change);
    EXPECT_EQ(label("lbTitle")->text(), "设置");
    EXPECT_EQ(label("lbTitle")->font().pointSize(), 12);

    EXPECT_TRUE(label("lbRe")->isVisibleTo(&bar));
    bar.hideLeftSpacer();
    EXPECT_FALSE(label("lbRe")->isVisibleTo(&bar));
}

}  // namespace
