// The tool bar and the user menu inside a real main window with a logged-in
// account: the buttons reach the window's slots, the menus open where they
// should, and the avatar and name follow the account.
#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>
#include <vector>

#include "busfixtures.h"
#include "widgets/cmenuex.h"
#include "login/headerdlg.h"
#include "widgets/labelex.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"
#include "oslayer/ini.h"
#include "widgets/screenfit.h"
#include "mainwindow/toolbarwidget.h"
#include "mainwindow/userinfomenu.h"
#include "waituntil.h"

namespace {

using kivotest::LoggedInTest;

// Swallows the close events posted to a window, counting them, so that a
// test sees the exit path asked for without running it.
class CloseCatcher : public QObject {
public:
    // Qt drops the filter when the catcher is destroyed, so a catcher local to a test stops
    // catching at the end of that test, before TearDown deletes the window.
    explicit CloseCatcher(QWidget* window) { window->installEventFilter(this); }
    int closes = 0;

protected:
    // Returning true ends the delivery here and the window never sees the close; other events pass
    // on untouched.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Close)
            return false;
        ++closes;
        return true;
    }
};

// Builds a whole main window for each test, in the order the program needs: login step,
// InitWidget, then show. The tests press the bar's buttons and look at the window's signals and
// state.
class ToolbarTest : public LoggedInTest {
protected:
    void SetUp() override {
        LoggedInTest::SetUp();
        // A failed ASSERT in the base SetUp leaves just that function, so without this check a
        // window would be built on a half-made program folder.
        if (HasFatalFailure())
            return;
        window = std::make_unique<MainWindow>();
        ASSERT_FALSE(window->startFailed());
        ASSERT_TRUE(window->InitProgress({}));
        window->InitWidget();
        window->show();
        // Showing a window is asynchronous under X, and the tests on position and size need it
        // really on the screen.
        ASSERT_TRUE(kivotest::waitExposed(window->windowHandle()));
        bar = window->toolbar();
    }
    // The window goes while the sandbox, a member of a base class, still exists. The bar pointer
    // refers into the window and is invalid from here on.
    void TearDown() override { window.reset(); }

    QPushButton* button(const char* name) const { return bar->button(name); }
    // Index of the page on show in the window's stack; both game buttons lead to index 0.
    int page() const { return window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex(); }

    std::unique_ptr<MainWindow> window;
    ToolbarWidget* bar = nullptr;
};

TEST_F(ToolbarTest, BarTakesItsPlaceWithTheButtonsTheWindowNeeds) {
    EXPECT_EQ(bar->objectName(), QStringLiteral("toolbarWidget"));
    EXPECT_EQ(bar->height(), 80);
    // Shown and hidden as the bar starts.
    for (const char* name :
         {"btnMini", "btnMax", "btnExit", "btnGamePage", "btnUserAvatar", "btnVideoPage", "btnGameU3D"})
        EXPECT_TRUE(button(name)->isVisible()) << name;
    // isVisible() is false for any child of a hidden window, so this loop means something only
    // because the fixture has shown the window and the loop before it has passed.
    for (const char* name : {"btnLogo", "btnDropdown", "btnMore", "btnBBSPage", "btnWebBack", "btnWebRefresh",
                             "btnWebHome", "btnGift", "btnPay", "btnVIP"})
        EXPECT_FALSE(button(name)->isVisible()) << name;
    EXPECT_FALSE(button("btnWebBack")->isEnabled());
    EXPECT_FALSE(bar->findChild<QLabel*>(QStringLiteral("lbNickName"))->isVisible());
    // Both game buttons start out checked. The first click on either one leaves just that one
    // checked, as the page test shows.
    EXPECT_TRUE(button("btnGamePage")->isChecked());
    EXPECT_TRUE(button("btnGameU3D")->isChecked());
    EXPECT_EQ(button("btnMax")->toolTip(), QStringLiteral("最大化"));
    EXPECT_EQ(button("btnMini")->toolTip(), QStringLiteral("最小化"));
    EXPECT_EQ(button("btnExit")->toolTip(), QStringLiteral("退出"));
}

// The window is dragged by its tool bar with the left button, and by
// nothing else.
TEST_F(ToolbarTest, TheToolBarDragsTheWindow) {
    // No real pointer enters the window in this test, so the Enter event is delivered by hand
    // ahead of the drag.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(window.get(), &enter);
    const QPoint start = window->pos();
    // dragBy takes a point in the coordinates of its target, so the middle of the bar is mapped
    // into the window.
    const QPoint onBar = bar->mapTo(window.get(), QPoint(bar->width() / 2, bar->height() / 2));
    kivotest::dragBy(window.get(), onBar, QPoint(30, 20), Qt::LeftButton);
    // The window has moved by exactly the travel, although dragBy sends one more move, to twice
    // the travel, after the release.
    EXPECT_EQ(window->pos(), start + QPoint(30, 20));

    kivotest::dragBy(window.get(), onBar, QPoint(30, 20), Qt::RightButton);
    // The same x as before but 40 pixels below the bar's lower edge, so that only the place
    // differs from the drag that worked. The one check after it covers this drag and the
    // right-button one.
    const QPoint belowBar(onBar.x(), bar->mapTo(window.get(), QPoint(0, bar->height())).y() + 40);
    kivotest::dragBy(window.get(), belowBar, QPoint(30, 20), Qt::LeftButton);
    EXPECT_EQ(window->pos(), start + QPoint(30, 20)) << "only the left button on the tool bar drags";
}

TEST_F(ToolbarTest, PageButtonsSwitchPagesThroughTheWindow) {
    QSignalSpy vek(window.get(), &MainWindow::sigGameVek);
    QSignalSpy u3d(window.get(), &MainWindow::sigGameU3D);
    QSignalSpy home(window.get(), &MainWindow::sigWebHome);

    button("btnGamePage")->click();
    EXPECT_EQ(page(), 0);
    EXPECT_EQ(vek.count(), 1);
    // Each game button also sends the web view home, which is why this count goes to 1 here and to
    // 2 after the other button.
    EXPECT_EQ(home.count(), 1);
    // The shown page stays marked; the others are not.
    EXPECT_TRUE(button("btnGamePage")->isChecked());
    EXPECT_FALSE(button("btnGameU3D")->isChecked());

    button("btnGameU3D")->click();
    EXPECT_EQ(page(), 0);
    EXPECT_EQ(u3d.count(), 1);
    EXPECT_EQ(home.count(), 2);
    EXPECT_TRUE(button("btnGameU3D")->isChecked());
    EXPECT_FALSE(button("btnGamePage")->isChecked());

    // A web page reached from a game page unmarks the game library.
    button("btnGamePage")->click();
    // Called directly, in place of a web view reporting a new page.
    window->on_slot_WebChanged();
    EXPECT_FALSE(button("btnGamePage")->isChecked());
}

TEST_F(ToolbarTest, NavigationAndWindowButtonsReachTheWindow) {
    QSignalSpy back(window.get(), &MainWindow::sigWebGoback);
    QSignalSpy refresh(window.get(), &MainWindow::sigWebRefresh);
    QSignalSpy home(window.get(), &MainWindow::sigWebHome);
    QSignalSpy list(window.get(), &MainWindow::sigShowListPanel);

    // The back button starts disabled, and click() on a disabled button does nothing, so the state
    // has to be switched on before the signal can be counted.
    window->on_btnGoback_statusChanged(true);
    EXPECT_TRUE(button("btnWebBack")->isEnabled());
    button("btnWebBack")->click();
    button("btnWebRefresh")->click();
    button("btnWebHome")->click();
    button("btnDropdown")->click();
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(refresh.count(), 1);
    EXPECT_EQ(home.count(), 1);
    EXPECT_EQ(list.count(), 1);
    window->on_btnGoback_statusChanged(false);
    EXPECT_FALSE(button("btnWebBack")->isEnabled());

    button("btnMax")->click();
    // The window manager carries out the maximising and reports it later, so events are pumped
    // until the new state has arrived. The button's check mark is compared after that.
    EXPECT_TRUE(kivotest::waitUntil([&] {
        QCoreApplication::processEvents();
        return window->isMaximized();
    }));
    EXPECT_TRUE(button("btnMax")->isChecked());
    // The same button takes the window back to its normal size when it is maximised.
    button("btnMax")->click();
    EXPECT_TRUE(kivotest::waitUntil([&] {
        QCoreApplication::processEvents();
        return !window->isMaximized();
    }));
    EXPECT_FALSE(button("btnMax")->isChecked());

    button("btnMini")->click();
    EXPECT_TRUE(window->isMinimized());
}

// A system tray on the display, as a desktop panel offers one: another X
// client owns the tray selection of the screen while this lives.
class SystemTray {
public:
    SystemTray() : m_c(xcb_connect(nullptr, nullptr)) {
        // xcb_connect returns an object even when it fails, and that object still has to be passed
        // to xcb_disconnect, so the destructor needs no case of its own.
        if (xcb_connection_has_error(m_c))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        // A selection must be owned by a window, and that is this one's whole use: one pixel,
        // input only and never mapped.
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // The selection name ends in the screen number, so this one stands for the tray of screen
        // 0.
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        // The 0 for only_if_exists creates the atom when no client has used the name yet. The
        // reply is allocated by xcb and has to be freed here.
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::strlen(name), name), nullptr);
        if (atom) {
            xcb_set_selection_owner(m_c, m_window, atom->atom, XCB_CURRENT_TIME);
            free(atom);
        }
        xcb_aux_sync();
    }
    // Closing the connection makes the server destroy the window and with it the ownership, so the
    // tray is gone at the end of the scope.
    ~SystemTray() { xcb_disconnect(m_c); }

private:
    // Requests wait in a buffer and the server handles those of one client in order. Waiting for
    // the answer to a harmless question therefore means that the ownership request before it has
    // been carried out.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }
    xcb_connection_t* m_c;
    xcb_window_t m_window = 0;
};

TEST_F(ToolbarTest, ExitButtonAsksOrHidesToTheTray) {
    CloseCatcher catcher(window.get());
    CGlobal::instance()->m_settings.m_general.MiniToTray = true;
    // No tray on the display: the lobby minimises, so that it can be found.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    button("btnExit")->click();
    EXPECT_TRUE(kivotest::waitUntil([&] {
        QCoreApplication::processEvents();
        return window->isMinimized();
    }));
    EXPECT_TRUE(window->isVisible());
    // Back to a normal window, so that the hiding checked next starts from a window that is on the
    // screen.
    window->showNormal();
    {
        SystemTray tray;
        EXPECT_TRUE(kivotest::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
        button("btnExit")->click();
        // With a tray the window is hidden outright, not minimised.
        EXPECT_FALSE(window->isVisible());
    }
    // A close would be posted, not run at once, so events are pumped before the count is read;
    // otherwise 0 would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(catcher.closes, 0);

    // Without the tray the bar asks first; Cancel keeps the lobby.
    CGlobal::instance()->m_settings.m_general.MiniToTray = false;
    // The tray part left the window hidden.
    window->show();
    // Each pass answers one question box, first with Cancel and then with Confirm. Both passes
    // together may post just one close.
    for (const char* answer : {"btnCancel", "btnConfirm"}) {
        QTimer::singleShot(100, [answer] {
            if (QWidget* box = QApplication::activeModalWidget())
                if (auto* b = box->findChild<QPushButton*>(QLatin1String(answer)))
                    b->click();
        });
        button("btnExit")->click();
        // Delivers the posted close to the catcher, which counts it.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(catcher.closes, 1);
}

TEST_F(ToolbarTest, MoreMenuOffersFourItemsThatReachTheWindow) {
    CMenuEx* menu = bar->moreMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->objectName(), QStringLiteral("moreSettingMenu"));
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 4);
    // The ids aren't the positions in the menu: the four items carry 0, 3, 4 and 6, so code that
    // acts on an item must go by the id property.
    const struct {
        const char* text;
        int id;
    } expected[] = {{"换肤", 0}, {"帮助反馈", 3}, {"关于我们", 4}, {"退出平台", 6}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i]->text(), QString::fromUtf8(expected[i].text));
        EXPECT_EQ(items[i]->property("id").toInt(), expected[i].id);
    }

    // The menu opens centred under its button when asked.
    bar->on_btnMore_clicked();
    EXPECT_TRUE(menu->isVisible());
    const QPoint p = bar->mapToGlobal(button("btnMore")->pos());
    // The menu's middle lies 15 pixels right of the button's left edge, and its top 5 pixels below
    // the button. Both are in screen coordinates, which is why the button's position is mapped
    // first.
    EXPECT_EQ(menu->pos(), QPoint(p.x() - menu->width() / 2 + 15, p.y() + button("btnMore")->height() + 5));
    menu->hide();

    // "退出平台" asks for the exit path and nothing else.
    CloseCatcher catcher(window.get());
    // trigger() runs the action without a click, so the menu can stay hidden.
    items[3]->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(catcher.closes, 1);
}

TEST_F(ToolbarTest, UserMenuOpensUnderTheAvatarAndReopensInPlace) {
    UserInfoMenu* menu = bar->userMenu();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(menu->size(), QSize(125, 120));

    QPushButton* avatar = button("btnUserAvatar");
    QTest::mouseClick(avatar, Qt::LeftButton);
    ASSERT_TRUE(menu->isVisible());
    const QPoint p = bar->mapToGlobal(avatar->pos());
    // The avatar sits at x 15 in the bar and the menu is 125 wide, so the wanted x is 15 - 62 + 15
    // = -32 from the bar's left edge. With the window at the screen's left edge that lies outside,
    // and Fit moves it back in.
    const QPoint where = screenfit::Fit(QPoint(p.x() - menu->width() / 2 + 15, p.y() + avatar->height() + 5),
                                        menu->frameGeometry().size());
    EXPECT_EQ(menu->pos(), where);

    // Asking again while the menu is open neither closes it nor moves it.
    bar->on_btnUserAvatar_clicked();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->pos(), where);

    // Deactivating its window closes it.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(menu, &deactivate);
    EXPECT_FALSE(menu->isVisible());
}

// Esc closes the user menu, from wherever its focus is, as it closes the
// more-menu.
TEST_F(ToolbarTest, EscapeClosesTheUserMenu) {
    UserInfoMenu* menu = bar->userMenu();
    QTest::mouseClick(button("btnUserAvatar"), Qt::LeftButton);
    ASSERT_TRUE(menu->isVisible());
    // The key goes to the child that has the focus, if there is one, so Esc has to work from
    // inside the menu too.
    QWidget* focus = menu->focusWidget() ? menu->focusWidget() : menu;
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
}

// At the screen's left edge (a maximised window, a small screen) the menus
// open whole inside the screen's available area.
TEST_F(ToolbarTest, MenusStayInsideTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last column inside, hence the + 1: in an area of 0 to 1919, a window
    // 939 wide goes to x 981 and covers columns 981 to 1919.
    for (const QPoint& at : {area.topLeft(), QPoint(area.right() - window->width() + 1, area.top())}) {
        window->move(at);
        QCoreApplication::processEvents();
        // The window manager moves the window in its own time, and the menus take their place from
        // where the bar is, so opening them too early would test the old position.
        EXPECT_TRUE(kivotest::waitUntil([&] {
            QCoreApplication::processEvents();
            return window->frameGeometry().topLeft() == at;
        }));
        for (QWidget* menu : {static_cast<QWidget*>(bar->userMenu()), static_cast<QWidget*>(bar->moreMenu())}) {
            if (menu == bar->userMenu())
                bar->on_btnUserAvatar_clicked();
            else
                bar->on_btnMore_clicked();
            ASSERT_TRUE(menu->isVisible());
            EXPECT_TRUE(area.contains(menu->frameGeometry())) << menu->objectName().toStdString() << " at " << menu->x()
                                                              << "," << menu->y() << " window at " << at.x();
            // Closed before the next one opens, so each menu is placed and measured alone.
            menu->hide();
        }
    }
}

TEST_F(ToolbarTest, LogOutHidesTheMenuAndStartsTheUserSwitch) {
    CloseCatcher catcher(window.get());
    UserInfoMenu* menu = bar->userMenu();
    bar->on_btnUserAvatar_clicked();
    ASSERT_TRUE(menu->isVisible());

    // The menu is gone once the click has been handled.
    QPushButton* logout = menu->findChild<QPushButton*>(QStringLiteral("btnSwitchUser"));
    ASSERT_TRUE(logout);
    bool hidden = false;
    // Qt calls slots in the order they were connected. This one was connected after the window was
    // built, so it sees the menu as the earlier handlers have left it.
    QObject::connect(logout, &QPushButton::clicked, [&] { hidden = !menu->isVisible(); });
    logout->click();
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(window->switchingUser());
    EXPECT_EQ(count(logText(), "ePointChangeUser Dataup success."), 1);
    // The user switch posts its close, so the catcher can count it only after events have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(catcher.closes, 1);
    EXPECT_EQ(logout->text(), QStringLiteral("Logout"));
}

TEST_F(ToolbarTest, NameAndAvatarFollowTheAccount) {
    // Filled by the window's InitWidget from the logged-in account.
    EXPECT_EQ(bar->findChild<QLabel*>(QStringLiteral("lbNickName"))->text(), QStringLiteral("玩家一号"));
    EXPECT_EQ(button("btnUserAvatar")->toolTip(), QStringLiteral("玩家一号"));
    UserInfoMenu* menu = bar->userMenu();
    EXPECT_EQ(menu->userNameLabel()->fullText(), QStringLiteral("玩家一号"));
    EXPECT_EQ(menu->findChild<QPushButton*>(QStringLiteral("btnSetHead"))->text(), QStringLiteral("换头像"));
    EXPECT_EQ(button("btnUserAvatar")->styleSheet(), ToolbarWidget::AvatarStyleSheet(QStringLiteral("01")));

    // A new avatar from the chooser shows and is kept for the next start.
    window->on_slot_HeadChanged(QStringLiteral("07"));
    // The style is spelled out here and not taken from AvatarStyleSheet, so the resource path and
    // the selector are pinned too.
    EXPECT_EQ(button("btnUserAvatar")->styleSheet(),
              QStringLiteral("#btnUserAvatar{border-image:url(:/new/Resources/ui/header/07.jpg);}"));
    CSettings& settings = CGlobal::instance()->m_settings;
    EXPECT_EQ(settings.m_kivoNet.HeaderNo, L"07");
    // Puts a different number into memory before the reload. When 07 comes back it can only have
    // come from the database file.
    settings.m_kivoNet.HeaderNo = L"01";
    settings.LoadKivoNet(settings.DatabaseFile());
    EXPECT_EQ(settings.m_kivoNet.HeaderNo, L"07");
}

TEST_F(ToolbarTest, ChangeAvatarInTheUserMenuOpensTheChooserWhoseChoiceShows) {
    bool chose = false;
    QTimer::singleShot(100, [&] {
        // Gives null when another kind of modal window is up; the shot then does nothing and chose
        // stays false.
        auto* chooser = qobject_cast<CHeaderDlg*>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        chooser->UseHead(QStringLiteral("12"));
        chose = true;
        // The choice has taken effect in UseHead already, so leaving the chooser by reject()
        // closes it without undoing the avatar.
        chooser->reject();
    });
    bar->userMenu()->findChild<QPushButton*>(QStringLiteral("btnSetHead"))->click();
    EXPECT_TRUE(chose);
    EXPECT_EQ(button("btnUserAvatar")->styleSheet(), ToolbarWidget::AvatarStyleSheet(QStringLiteral("12")));
    EXPECT_EQ(CGlobal::instance()->m_settings.m_kivoNet.HeaderNo, L"12");
}

TEST_F(ToolbarTest, WindowButtonsKeepToTheRightEdge) {
    for (int width : {939, 1200, 1600}) {
        bar->resize(width, 80);
        // Sent by hand so that the buttons are placed again for this width before they are
        // measured.
        QResizeEvent resize(QSize(width, 80), bar->size());
        QApplication::sendEvent(bar, &resize);
        QPushButton *exit = button("btnExit"), *max = button("btnMax"), *mini = button("btnMini");
        // QRect::right() is the last column inside the button, so + 1 gives its edge: in a bar 939
        // wide the exit button ends at 929. The other two follow leftwards, each 10 pixels from
        // its neighbour.
        EXPECT_EQ(exit->geometry().right() + 1, width - 10) << width;
        EXPECT_EQ(max->geometry().right() + 1, exit->x() - 10) << width;
        EXPECT_EQ(mini->geometry().right() + 1, max->x() - 10) << width;
        EXPECT_EQ(exit->y(), 10);
        // The buttons on the left keep their places whatever the width.
        EXPECT_EQ(button("btnGamePage")->pos(), QPoint(138, 20));
        EXPECT_EQ(button("btnUserAvatar")->pos(), QPoint(15, 15));
    }
}

struct SourceCase {
    const char* source;
    bool pagesShown;
};

// The quotes keep a row without a source name readable in the output.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << '"' << c.source << '"'; }

class ToolbarSourceTest : public LoggedInTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ToolbarSourceTest, SomeSourcesHaveNoVideoOrSecondGamePage) {
    // The source has to be set before the bar is built. The bar stands alone here, without a main
    // window, so nothing else decides which buttons it shows.
    CGlobal::instance()->m_settings.m_source.SourceType = kos::utf8ToWide(GetParam().source);
    ToolbarWidget bar;
    // Needed for the checks below, since the buttons of a hidden bar all count as not visible.
    bar.show();
    EXPECT_EQ(bar.button("btnVideoPage")->isVisible(), GetParam().pagesShown);
    EXPECT_EQ(bar.button("btnGameU3D")->isVisible(), GetParam().pagesShown);
    EXPECT_TRUE(bar.button("btnGamePage")->isVisible());
    bar.hide();
}

// Three named sources lose both buttons; "Other" shows that a name outside those three keeps them.
INSTANTIATE_TEST_SUITE_P(Sources, ToolbarSourceTest,
                         ::testing::Values(SourceCase{"", true}, SourceCase{"Quix", false},
                                           SourceCase{"KivoLogin", false}, SourceCase{"Reredev", false},
                                           SourceCase{"Other", true}),
                         [](const ::testing::TestParamInfo<SourceCase>& row) {
                             // A test name can't end in an empty part, so a row whose source has
                             // no first character is called "Empty".
                             return std::string(*row.param.source ? row.param.source : "Empty");
                         });

}  // namespace
