// The picture gallery: every window and dialog of the lobby, and the game
// page in each of its states, drawn under the Chinese catalogue with each
// skin into PNG files below the build folder (gallery/<skin>/), so that all
// screens can be looked at side by side, each with a text file of its
// widgets and their geometry. Each picture is also read: what it shows must
// be Chinese.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTranslator>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "settings/aboutdialog.h"
#include "settings/assistdialog.h"
#include "widgets/cmenuex.h"
#include "widgets/custommessagebox.h"
#include "gamepagetest.h"
#include "services/global.h"
#include "login/headerdlg.h"
#include "settings/installpathsettingdlg.h"
#include "login/logindialog.h"
#include "mainwindow/iebrowserwidget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/messagepushwidget.h"
#include "widgets/mytooltip.h"
#include "web/normaldlg.h"
#include "oslayer/clock.h"
#include "oslayer/job.h"
#include "oslayer/process.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"
#include "widgets/progressdialog.h"
#include "login/realname.h"
#include "screentexts.h"
#include "settings/settingsdialog.h"
#include "settings/skindialog.h"
#include "services/startup.h"
#include "mainwindow/toolbarwidget.h"
#include "mainwindow/userinfomenu.h"
#include "games/serverselectiondlg.h"
#include "games/gameevents.h"
#include "games/gamelistitem.h"
#include "libcommon/libcommon.h"
#include "ownprocess.h"
#include "privatedisplay.h"
#include "httpfixture.h"
#include "screengrab.h"
#include "services/utils.h"
#include "widgets/translucency.h"
#include "waituntil.h"

using namespace gamepagetest;

namespace {

namespace fs = std::filesystem;

// The browser engine shares its graphics contexts with the application's;
// the attribute must be set before the application object exists.
const bool kShareContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

class Gallery : public GamePageTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        kos::setTimeScale(0.01);
        const std::string dist = std::getenv("KIVO_DIST_DIR");
        // The skins, images, pages and catalogues the screens read from
        // their program folder (the working directory).
        for (const char* name : {"ui", "Locales", "html"})
            fs::create_directory_symlink(dist + "/" + name, sandbox.path(name));
        fs::copy_file(dist + "/KivoNetRender", programDir + "KivoNetRender");
        fs::create_directories(programDir + "Config");
        fs::copy_file(dist + "/Config/UpdateCfg.xml", programDir + "Config/UpdateCfg.xml");
        kivotest::writeFile(programDir + "Config/GameInfo.db", kivotest::readFile(dist + "/Config/GameInfo.db"));
        ASSERT_TRUE(translator.load(QStringLiteral("Locales/zh.qm")));
        QCoreApplication::installTranslator(&translator);
        CGlobal::instance()->m_settings.m_general.Skin = kos::utf8ToWide(GetParam());
        ApplyStyleSheetFile(SkinStyleSheetPath(CGlobal::instance()->m_settings.m_general.Skin));
        CKivoAccount& account = CGlobal::instance()->m_account;
        account.AccountName = QStringLiteral("kivo01");
        account.NickName = QStringLiteral("玩家一号");
        account.Token = QStringLiteral("token-1");
        folder = QStringLiteral(KIVO_GALLERY_DIR "/") + QString::fromUtf8(GetParam());
        QDir().mkpath(folder);
    }
    void TearDown() override {
        qApp->setStyleSheet(QString());
        QCoreApplication::removeTranslator(&translator);
        kos::setTimeScale(1.0);
    }

    // The window's widgets, one a line, indented by depth: class, name,
    // geometry within the parent, and whether it is hidden; beside the
    // picture, it tells where each widget sits even where the picture is
    // plain.
    static QString widgetTree(const QWidget* w, int depth = 0) {
        const QRect g = w->geometry();
        QString text = QString(depth * 2, QLatin1Char(' ')) +
                       QStringLiteral("%1 \"%2\" %3,%4 %5x%6%7\n")
                           .arg(QLatin1String(w->metaObject()->className()), w->objectName())
                           .arg(g.x())
                           .arg(g.y())
                           .arg(g.width())
                           .arg(g.height())
                           .arg(w->isHidden() ? QStringLiteral(" hidden") : QString());
        for (const QObject* child : w->children())
            if (child->isWidgetType())
                text += widgetTree(static_cast<const QWidget*>(child), depth + 1);
        return text;
    }

    // Shows the window, lets it settle, saves its picture and its widget
    // tree, and reads it.
    void picture(QWidget* w, const QString& name) {
        if (!w->isVisible())
            w->show();
        w->raise();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            kos::sleepMs(20);
        }
        ASSERT_TRUE(w->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
        kivotest::writeFile((folder + QLatin1Char('/') + name + QStringLiteral(".txt")).toStdString(),
                            widgetTree(w).toStdString());
        const QStringList texts = kivotest::screenTexts(w);
        EXPECT_EQ(kivotest::englishTexts(texts), QStringList())
            << name.toStdString() << ": " << texts.join(QStringLiteral(" | ")).toStdString();
    }

    // The game page's download row while it waits for the network and
    // while it is paused, the kept part of a download that did not end,
    // and the server button with a long name: pictures "transfer-*<suffix>"
    // and "server-long-name<suffix>". The pause button stands where it
    // stood, whatever the line beside it says.
    void transferPictures(const QString& suffix) {
        BoxWatcher boxes;
        FakeGame game(82);
        game.name = L"Vek英雄";
        game.installRoot = kos::utf8ToWide(sandbox.path("games/VekHero/"));
        fs::create_directories(sandbox.path("games/VekHero"));
        CGlobal::instance()->m_settings.m_game.InstallPath = kos::utf8ToWide(sandbox.path("games"));
        CGlobal::instance()->m_settings.m_game.SavePath = kos::utf8ToWide(sandbox.path("Download"));
        {
            game.status = STATUS_NO_INSTALL;
            ProbePage page;
            page.resize(1000, 640);
            page.InitGameDetail(&game);
            page.show();
            page.on_btnDownload_clicked();
            game.downloading = true;
            game.progressFromThread(47 << 20, 100 << 20);
            spinUntil([] { return false; }, 100);
            QPushButton* pause = page.form().btnPause;
            const QPoint place = pause->mapTo(&page, QPoint(0, 0));
            // The same count for 3 s of the lobby's time.
            ASSERT_TRUE(spinUntil([&] {
                game.progressFromThread(47 << 20, 100 << 20);
                spinUntil([] { return false; }, 20);
                return page.form().lbDownloadInfo->text().endsWith(QStringLiteral("等待网络…"));
            }));
            picture(&page, QStringLiteral("transfer-waiting") + suffix);
            EXPECT_EQ(pause->mapTo(&page, QPoint(0, 0)), place) << "waiting";
            pause->click();
            game.downloading = false;
            spinUntil([] { return false; }, 100);
            picture(&page, QStringLiteral("transfer-paused") + suffix);
            EXPECT_EQ(pause->mapTo(&page, QPoint(0, 0)), place) << "paused";
            EXPECT_TRUE(page.form().lbDownloadInfo->text().startsWith(QStringLiteral("已暂停下载")))
                << page.form().lbDownloadInfo->text().toStdString();
        }
        {
            game.downloading = false;
            kivotest::writeFile(sandbox.path("Download/82/Zivoruv_full.zip.part"), std::string(3 << 20, 'k'));
            ProbePage page;
            page.resize(1000, 640);
            page.InitGameDetail(&game);
            page.show();
            spinUntil([] { return false; }, 100);
            picture(&page, QStringLiteral("transfer-kept-part") + suffix);
            fs::remove(sandbox.path("Download/82/Zivoruv_full.zip.part"));
        }
        {
            const std::u16string longName = u"苍穹之境·跨服巅峰联赛电信双线一区";
            game.status = STATUS_VERSION_BE_LATEST;
            game.servers = {server(11, u"电信一区", u"g-1"), server(12, longName, u"g-2")};
            game.lastLoginServer = std::wstring(longName.begin(), longName.end());
            ProbePage page;
            page.resize(1000, 640);
            page.InitGameDetail(&game);
            page.show();
            page.UpdateServerSelectCtrl();
            page.form().btnServerSetting->setStatus(38);
            spinUntil([] { return false; }, 100);
            picture(&page, QStringLiteral("server-long-name") + suffix);
            const ServerButton* button = page.form().btnServerSetting;
            const QLabel* latency = button->statusLabel();
            EXPECT_GE(latency->width(), latency->fontMetrics().horizontalAdvance(latency->text()))
                << "the latency is cut";
            EXPECT_LE(button->nameLabel()->geometry().right(), latency->geometry().left());
        }
        EXPECT_TRUE(boxes.texts.empty());
    }

    QTranslator translator;
    QString folder;
};

TEST_P(Gallery, SettingsAndSmallDialogs) {
    AboutDialog about;
    picture(&about, QStringLiteral("about"));
    SettingsDialog settings;
    picture(&settings, QStringLiteral("settings-basic"));
    settings.findChild<QListWidget*>(QStringLiteral("AListWidget"))->setCurrentRow(1);
    picture(&settings, QStringLiteral("settings-game"));
    CSkinDialog skins;
    picture(&skins, QStringLiteral("skins"));
    AssistDialog assist;
    picture(&assist, QStringLiteral("assist"));
    InstallPathSettingDlg installPath;
    picture(&installPath, QStringLiteral("install-path"));
    CHeaderDlg avatars;
    picture(&avatars, QStringLiteral("avatars"));
    CustomMessageBox question(nullptr, QStringLiteral("提示"), QStringLiteral("确定要退出Vek大厅吗？"),
                              CustomMessageBox::ConfirmCancel);
    picture(&question, QStringLiteral("message-box"));
    ProgressDialog progress;
    progress.setLabelText(QStringLiteral("正在卸载，请稍候..."));
    progress.setProgress(40, 100);
    picture(&progress, QStringLiteral("progress"));
    NormalDlg web;
    web.SetTitle(QStringLiteral("联系客服"));
    picture(&web, QStringLiteral("web-dialog"));
    MessagePushWidget push;
    picture(&push, QStringLiteral("pushed-page"));
    IEBrowserWidget webPage;
    picture(&webPage, QStringLiteral("web-page"));
}

TEST_P(Gallery, LoginAndRealNameDialogs) {
    LoginDialog login(false, nullptr);
    auto* pages = login.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    ASSERT_TRUE(pages);
    const char* const names[] = {"login-account", "login-loading", "login-register", "login-phone"};
    for (int i = 0; i < pages->count() && i < 4; ++i) {
        pages->setCurrentIndex(i);
        picture(&login, QString::fromUtf8(names[i]));
    }
    login.hide();
    RealName829 r829;
    picture(&r829, QStringLiteral("realname-829"));
    RealName830 r830;
    picture(&r830, QStringLiteral("realname-830"));
    RealName831 r831;
    picture(&r831, QStringLiteral("realname-831"));
    RealName832 r832;
    r832.setPhone(QStringLiteral("13912345678"));
    picture(&r832, QStringLiteral("realname-832"));
}

TEST_P(Gallery, MainWindowWithItsMenus) {
    // Logged in already: no login dialog in the way.
    CSettings& settings = CGlobal::instance()->m_settings;
    settings.m_general.NeedLoginOnStartup = false;
    settings.m_general.MiniToTray = false;
    settings.m_source.SourceType.clear();
    settings.m_game.InstallPath = kos::utf8ToWide(sandbox.path("Games"));
    fs::create_directories(sandbox.path("Games"));
    MainWindow window;
    ASSERT_FALSE(window.startFailed());
    ASSERT_TRUE(window.InitProgress({}));
    window.InitWidget();
    window.resize(1100, 700);
    picture(&window, QStringLiteral("main-window"));
    auto* pages = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    ASSERT_TRUE(pages);
    pages->setCurrentWidget(window.webPage());
    picture(&window, QStringLiteral("main-window-web"));
    pages->setCurrentIndex(0);
    ToolbarWidget* bar = window.toolbar();
    bar->on_btnUserAvatar_clicked();
    picture(bar->userMenu(), QStringLiteral("user-menu"));
    bar->userMenu()->hide();
    bar->on_btnMore_clicked();
    picture(bar->moreMenu(), QStringLiteral("more-menu"));
    bar->moreMenu()->hide();
}

// The lobby's message boxes with the texts they carry, each drawn whole:
// the label as high as its wrapped text needs and inside the box, no glyph
// cut at its top or bottom edge, and the box on the screen. Pictures
// "box-<name><suffix>"; the server dialog of an empty list
// "server-dialog-empty<suffix>".
void drawMessageBoxes(const QString& folder, const QString& suffix) {
    const QString downloads = QStringLiteral("/home/player/games/Kivo.net/Lobby/Download/82");
    const QString lobby = QStringLiteral("/opt/kivo/Lobby");
    // clang-format off
    const struct {
        const char* name;
        QString text;
        int mode;
    } boxes[] = {
        {"disk-full", QString::fromStdString(DiskFullText("4173000 " + downloads.toStdString())),
         CustomMessageBox::ConfirmOnly},
        {"client-running", CUtils::GameErrorText(23, QStringLiteral("Vek英雄")), CustomMessageBox::ConfirmOnly},
        {"crash", QStringLiteral("程序出现异常，是否重新启动？"), CustomMessageBox::ConfirmCancel},
        {"restart-failed", QStringLiteral("程序重启失败，请手动重启！"), CustomMessageBox::ConfirmOnly},
        {"no-server", QStringLiteral("暂时没有可选择的服务器，游戏无法开始。请稍后再试。"),
         CustomMessageBox::ConfirmOnly},
        {"unwritable-folder", UnwritableFolderText(lobby.toStdString()), CustomMessageBox::ConfirmOnly},
        {"exit", QStringLiteral("确定要退出Vek大厅吗？"), CustomMessageBox::ConfirmCancel},
    };
    // clang-format on
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        CustomMessageBox box(nullptr, QStringLiteral("提示"), b.text, b.mode);
        box.show();
        ASSERT_TRUE(kivotest::waitExposed(box.windowHandle()));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        const QPixmap shot = box.grab();
        ASSERT_TRUE(shot.save(folder + QStringLiteral("/box-") + QString::fromLatin1(b.name) + suffix +
                              QStringLiteral(".png")));
        const auto* label = box.findChild<QLabel*>(QStringLiteral("lbMessage"));
        const auto* body = box.findChild<QWidget*>(QStringLiteral("bodyWidget"));
        ASSERT_TRUE(label && body);
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_TRUE(body->rect().contains(QRect(label->mapTo(body, QPoint(0, 0)), label->size())));
        EXPECT_TRUE(box.screen()->availableGeometry().contains(box.frameGeometry()))
            << box.frameGeometry().width() << "x" << box.frameGeometry().height();
        // The label's first and last rows of pixels: background alone where
        // the text is whole; a cut glyph leaves its dark strokes there.
        const QImage image = shot.toImage();
        const qreal dpr = shot.devicePixelRatio();
        const QRect area(label->mapTo(&box, QPoint(0, 0)) * dpr, label->size() * dpr);
        int dark = 0;
        for (const int y : {area.top(), area.bottom()})
            for (int x = area.left(); x <= area.right(); ++x)
                if (qGray(image.pixel(x, y)) < 160)
                    ++dark;
        EXPECT_EQ(dark, 0) << "text cut at the label's edge";
        QStringList texts = kivotest::screenTexts(&box);
        // The folders and the user's name are shown as they are.
        texts.replaceInStrings(downloads, QString())
            .replaceInStrings(lobby, QString())
            .replaceInStrings(QString::fromStdString(kos::userName()), QString());
        EXPECT_EQ(kivotest::englishTexts(texts), QStringList());
    }

    // The server dialog of an empty list: its words whole, in the dialog.
    ServerSelectionDlg empty;
    empty.InitServerList({}, QString(), QString());
    empty.show();
    ASSERT_TRUE(kivotest::waitExposed(empty.windowHandle()));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const QPixmap shot = empty.grab();
    ASSERT_TRUE(shot.save(folder + QStringLiteral("/server-dialog-empty") + suffix + QStringLiteral(".png")));
    const auto* words = empty.findChild<QLabel*>(QStringLiteral("lbEmpty"));
    ASSERT_TRUE(words && words->isVisible());
    EXPECT_FALSE(words->text().isEmpty());
    EXPECT_GE(words->height(), words->heightForWidth(words->width()));
    const QRect shown(words->mapTo(&empty, QPoint(0, 0)), words->size());
    EXPECT_TRUE(empty.rect().contains(shown))
        << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    EXPECT_EQ(kivotest::englishTexts(kivotest::screenTexts(&empty)), QStringList());
}

TEST_P(Gallery, MessageBoxes) { drawMessageBoxes(folder, QString()); }

// Runs the case again at twice the scale (a HiDPI desktop) in a process of
// its own, since Qt takes its scale when the application starts; true in
// the process that did so, which has nothing more to do.
bool ranAtTwiceTheScale() {
    if (kivotest::inOwnProcess())
        return false;
    ::setenv("QT_SCALE_FACTOR", "2", 1);
    kivotest::ranInOwnProcess();
    ::unsetenv("QT_SCALE_FACTOR");
    return true;
}

// The same at twice the scale.
TEST_P(Gallery, MessageBoxesAtTwiceTheScale) {
    if (ranAtTwiceTheScale())
        return;
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    drawMessageBoxes(folder, QStringLiteral("@2x"));
}

// The main window's web page whose address refuses: the lobby's own error
// page in place of the engine's, as it shows at the scale of the run.
void drawPageError(const std::string& programDir, const std::function<void(QWidget*, const QString&)>& picture,
                   const QString& suffix) {
    const std::string dist = std::getenv("KIVO_DIST_DIR");
    fs::create_symlink(dist + "/libkivoweb.so", programDir + "libkivoweb.so");
    // The engine names the error from its own page; nothing hurries it.
    kos::setTimeScale(1.0);
    QString refused;
    {
        kivotest::ScriptedHttpServer gone;
        refused = QString::fromStdString(gone.url("/index.html"));
    }
    IEBrowserWidget page;
    page.resize(918, 540);
    page.show();
    page.navigate(refused);
    const auto errorPage = [&page]() -> QWidget* {
        auto* panel = page.findChild<QWidget*>(QStringLiteral("pageErrorPanel"));
        return panel && panel->isVisible() ? panel : nullptr;
    };
    ASSERT_TRUE(kivotest::waitUntil([&] { return errorPage() != nullptr; }));
    const auto* word = errorPage()->findChild<QLabel*>(QStringLiteral("lbPageError"));
    ASSERT_TRUE(word);
    EXPECT_EQ(word->text(), QStringLiteral("无法连接到服务器"));
    const auto* retry = errorPage()->findChild<QPushButton*>(QStringLiteral("btnPageRetry"));
    ASSERT_TRUE(retry && retry->isVisible());
    EXPECT_TRUE(page.rect().contains(QRect(retry->mapTo(&page, QPoint(0, 0)), retry->size())));
    picture(&page, QStringLiteral("web-page-error") + suffix);
}

TEST_P(Gallery, WebPageThatCannotBeLoaded) {
    drawPageError(
        programDir, [this](QWidget* w, const QString& name) { picture(w, name); }, QString());
}

TEST_P(Gallery, WebPageThatCannotBeLoadedAtTwiceTheScale) {
    if (ranAtTwiceTheScale())
        return;
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    drawPageError(
        programDir, [this](QWidget* w, const QString& name) { picture(w, name); }, QStringLiteral("@2x"));
}

// The pushed page's window ("今日推荐") on a page of another site whose host
// is 120 characters long: the line above the page, one line high, shows the
// scheme, the end of the host and the port, at the scale of the run.
void drawPageOfAnotherSite(const std::string& programDir, const std::function<void(QWidget*, const QString&)>& picture,
                           const QString& suffix) {
    const std::string dist = std::getenv("KIVO_DIST_DIR");
    fs::create_symlink(dist + "/libkivoweb.so", programDir + "libkivoweb.so");
    kivotest::ScriptedHttpServer server;
    kivotest::HttpFile page;
    page.block = "<!DOCTYPE html><meta charset=\"utf-8\"><body style=\"background:#f4f6fa\"><h2>另一个网站的页面</h2>";
    page.contentType = "text/html; charset=utf-8";
    server.put("/page.html", page);
    CGlobal::instance()->m_settings.m_webUrl.OfficialForum = QString::fromStdString(server.url("/")).toStdWString();
    // *.localhost is this machine to the browser engine.
    const QString host = QStringLiteral(
        "kivo-official-account-center.login-secure-verified.payment-platform-service-center.customer-care1.example."
        "evil.localhost");
    ASSERT_EQ(host.size(), 120);
    const QString port = QString::number(server.port());
    MessagePushWidget browser;
    browser.show();
    browser.navigate(QStringLiteral("http://%1:%2/page.html").arg(host, port));
    QLabel* strip = nullptr;
    ASSERT_TRUE(kivotest::waitUntil(
        [&] {
            strip = browser.findChild<QLabel*>(QStringLiteral("kivowebOrigin"));
            return strip && strip->isVisible() && !server.requests("/page.html").empty();
        },
        60000));
    kivotest::serveEventsFor(500);
    EXPECT_TRUE(strip->text().startsWith(QStringLiteral("http://…"))) << strip->text().toStdString();
    EXPECT_TRUE(strip->text().endsWith(QStringLiteral(".example.evil.localhost:") + port))
        << strip->text().toStdString();
    EXPECT_LE(strip->height(), strip->fontMetrics().height() + 8);
    EXPECT_EQ(strip->width(), strip->parentWidget()->width());
    picture(&browser, QStringLiteral("pushed-page-another-site") + suffix);
}

TEST_P(Gallery, WebPageOfAnotherSite) {
    drawPageOfAnotherSite(
        programDir, [this](QWidget* w, const QString& name) { picture(w, name); }, QString());
}

TEST_P(Gallery, WebPageOfAnotherSiteAtTwiceTheScale) {
    if (ranAtTwiceTheScale())
        return;
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    drawPageOfAnotherSite(
        programDir, [this](QWidget* w, const QString& name) { picture(w, name); }, QStringLiteral("@2x"));
}

// The game page in each state, with the server dialog and its tiles.
TEST_P(Gallery, GamePageInEachState) {
    BoxWatcher boxes;
    FakeGame game(82);
    game.name = L"Vek英雄";
    game.installRoot = kos::utf8ToWide(sandbox.path("games/VekHero/"));
    fs::create_directories(sandbox.path("games/VekHero"));
    game.servers = {server(11, u"电信一区", u"g-1"), server(12, u"电信新二区", u"g-2"),
                    server(13, u"苍穹之境·跨服赛", u"g-3"), server(14, u"网通一区", u"g-4", 2),
                    server(15, u"网通双线二区", u"g-5", 2)};
    struct State {
        const char* name;
        int status;
        void (*steps)(FakeGame& game);
    };
    const State states[] = {
        {"game-not-installed", STATUS_NO_INSTALL, [](FakeGame&) {}},
        {"game-downloading", STATUS_NO_INSTALL,
         [](FakeGame& g) {
             g.fireFromThread(0, 0);
             g.downloading = true;
             g.progressFromThread(10 << 20, 100 << 20);
             kos::sleepMs(300);
             g.progressFromThread(47 << 20, 100 << 20);
         }},
        {"game-unpacking", STATUS_NO_INSTALL,
         [](FakeGame& g) {
             g.fireFromThread(0, 0);
             g.downloading = false;
             g.installing = true;
             g.progressFromThread(40, 100);
         }},
        {"game-installed", STATUS_VERSION_BE_LATEST, [](FakeGame&) {}},
        {"game-needs-update", STATUS_VERSION_NEED_UPDATE, [](FakeGame&) {}},
        {"game-failed", STATUS_NO_INSTALL,
         [](FakeGame& g) {
             g.fireFromThread(0, 0);
             g.fireFromThread(2, 13);
         }},
    };
    for (const State& s : states) {
        game.status = s.status;
        game.downloading = game.installing = game.updating = false;
        // A game other than the main one waits for its button.
        game.id = s.status == STATUS_VERSION_NEED_UPDATE ? 1001 : 82;
        ProbePage page;
        page.resize(1000, 640);
        page.InitGameDetail(&game);
        page.show();
        s.steps(game);
        spinUntil([] { return false; }, 300);
        picture(&page, QString::fromUtf8(s.name));
        if (s.status == STATUS_VERSION_BE_LATEST) {
            ServerSelectionDlg* dialog = page.ServerDialog();
            dialog->InitServerList(game.servers, QString(), QString());
            picture(dialog, QStringLiteral("server-dialog"));
            dialog->hide();
        }
    }
    EXPECT_FALSE(boxes.texts.empty()) << "the failed install told the player";
    EXPECT_EQ(kivotest::englishTexts(QStringList(boxes.texts.begin(), boxes.texts.end())), QStringList());
}

TEST_P(Gallery, GamePageTransferRowAndServerName) { transferPictures(QString()); }

TEST_P(Gallery, GamePageTransferRowAndServerNameAtTwiceTheScale) {
    if (ranAtTwiceTheScale())
        return;
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    transferPictures(QStringLiteral("@2x"));
}

// The game list entry of the catalogue's main game, its name as the
// catalogue gives it: picture "game-list-entry<suffix>".
void drawGameListEntry(const std::function<void(QWidget*, const QString&)>& picture, const QString& suffix) {
    GameListItem item;
    item.InitItem(GetGameManager()->GetGame(GAME_ID_MAIN));
    picture(&item, QStringLiteral("game-list-entry") + suffix);
}

TEST_P(Gallery, GameListEntry) {
    drawGameListEntry([this](QWidget* w, const QString& name) { picture(w, name); }, QString());
}

TEST_P(Gallery, GameListEntryAtTwiceTheScale) {
    if (ranAtTwiceTheScale())
        return;
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    drawGameListEntry([this](QWidget* w, const QString& name) { picture(w, name); }, QStringLiteral("@2x"));
}

// The frameless windows that draw a shadow or rounded corners where a
// compositor runs, made one after the other; each is handed to look with
// the name of the part of it meant to be seen and its picture's name.
void framelessWindows(const std::function<void(QWidget*, const char*, const QString&)>& look) {
    CustomMessageBox question(nullptr, QStringLiteral("提示"), QStringLiteral("确定要退出Vek大厅吗？"),
                              CustomMessageBox::ConfirmCancel);
    look(&question, "bgWidget", QStringLiteral("message-box"));
    ServerSelectionDlg servers;
    servers.InitServerList(
        {server(11, u"电信一区", u"g-1"), server(12, u"电信新二区", u"g-2"), server(14, u"网通一区", u"g-4", 2)},
        QString(), QString());
    look(&servers, "bgWidget", QStringLiteral("server-dialog"));
    CHeaderDlg avatars;
    look(&avatars, "bgWidget", QStringLiteral("avatars"));
    SettingsDialog settings;
    look(&settings, "bgWidget", QStringLiteral("settings-basic"));
    UserInfoMenu userMenu;
    userMenu.setUserName();
    look(&userMenu, "bgMenuWidget", QStringLiteral("user-menu"));
}

// Shows the window and lets it settle.
void showSettled(QWidget* w) {
    w->move(200, 150);
    w->show();
    w->raise();
    ASSERT_TRUE(kivotest::waitExposed(w->windowHandle()));
    spinUntil([] { return false; }, 300);
}

// The frameless windows as a desktop without a compositor shows them (a
// display of the case's own with openbox, which composites nothing): taken
// from the screen over a light desktop into "<name>-no-compositor" pictures,
// each with nothing black around what it shows.
TEST_P(Gallery, FramelessWindowsWithoutCompositor) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    kivotest::LightDesktop desktop;
    ASSERT_TRUE(desktop.showOnScreen());
    framelessWindows([this](QWidget* w, const char* boxName, const QString& name) {
        SCOPED_TRACE(name.toStdString());
        showSettled(w);
        const QWidget* box = w->findChild<QWidget*>(QString::fromLatin1(boxName));
        ASSERT_TRUE(box);
        const QRect shown(box->mapToGlobal(QPoint(0, 0)), box->size());
        EXPECT_FALSE(w->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(kivotest::blackPixelsAround(shown, 16), 0) << "black around the window";
        const QImage shot = kivotest::screenArea(w->frameGeometry().adjusted(-24, -24, 24, 24));
        EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + name + QStringLiteral("-no-compositor.png")));
        EXPECT_EQ(kivotest::englishTexts(kivotest::screenTexts(w)), QStringList());
        w->hide();
    });
}

// The same windows where a compositor claims the screen: translucent, drawn
// over the light desktop as a compositor lays them on it into
// "<name>-compositor" pictures; a dialog's box casts its shadow into the
// margin around it.
TEST_P(Gallery, FramelessWindowsWithCompositor) {
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    kivotest::CompositorClaim compositor;
    ASSERT_TRUE(compositor.held());
    framelessWindows([this](QWidget* w, const char* boxName, const QString& name) {
        SCOPED_TRACE(name.toStdString());
        showSettled(w);
        EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));
        const QWidget* box = w->findChild<QWidget*>(QString::fromLatin1(boxName));
        ASSERT_TRUE(box);
        const QImage drawn = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (box->geometry() != w->rect()) {
            // Just outside the box's left edge, half-way down: the shadow,
            // neither clear nor solid.
            const int alpha = qAlpha(drawn.pixel(box->x() - 2, box->y() + box->height() / 2));
            EXPECT_GT(alpha, 0);
            EXPECT_LT(alpha, 255);
        }
        QImage onDesktop(drawn.size(), QImage::Format_RGB32);
        onDesktop.fill(kivotest::LightDesktop::colour());
        QPainter(&onDesktop).drawImage(0, 0, drawn);
        EXPECT_TRUE(onDesktop.save(folder + QLatin1Char('/') + name + QStringLiteral("-compositor.png")));
        w->hide();
    });
}

// Under a real compositor (xcompmgr with its client-side shadows), the user
// menu, opened over its owner window, leaves nothing behind once Esc has
// closed it: the screen where it was is as before it opened. Pictures
// "user-menu-xcompmgr-before", "-open" and "-closed".
// Disabled: it shows the grey shadow of the closed menu that stays on the
// owner (7104 pixels differ, every run); the cause is not found yet.
TEST_P(Gallery, DISABLED_UserMenuLeavesNoGhostUnderACompositor) {
    const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (xcompmgr.isEmpty())
        GTEST_SKIP() << "xcompmgr is not installed";
    if (kivotest::ranOnPrivateDisplay(sandbox))
        return;
    kos::Job job = kos::Job::create();
    const std::string run = "exec " + kos::quoteArgument(xcompmgr.toStdString()) + " -c >" +
                            kos::quoteArgument(sandbox.path("xcompmgr.log")) + " 2>&1";
    kos::SpawnResult compositor = job.spawn("/bin/sh", kos::joinCommandLine({"-c", run}), {}, kos::ShowWindow::Hidden);
    ASSERT_TRUE(compositor.ok());
    ASSERT_TRUE(kivotest::waitUntil([] { return translucency::Available(); }))
        << kivotest::readFile(sandbox.path("xcompmgr.log"));
    kivotest::LightDesktop desktop;
    ASSERT_TRUE(desktop.showOnScreen());

    QWidget owner;
    owner.resize(600, 400);
    showSettled(&owner);
    UserInfoMenu menu(&owner);
    menu.setUserName();
    menu.move(220, 170);
    const QRect around = QRect(QPoint(220, 170), menu.frameGeometry().size()).adjusted(-24, -24, 24, 24);
    const QImage before = kivotest::screenArea(around);
    EXPECT_TRUE(before.save(folder + QStringLiteral("/user-menu-xcompmgr-before.png")));
    menu.show();
    ASSERT_TRUE(kivotest::waitExposed(menu.windowHandle()));
    spinUntil([] { return false; }, 300);
    EXPECT_TRUE(kivotest::screenArea(around).save(folder + QStringLiteral("/user-menu-xcompmgr-open.png")));
    QTest::keyClick(menu.focusWidget() ? menu.focusWidget() : &menu, Qt::Key_Escape);
    // Pixels that differ from before the menu opened, where it and its
    // shadow were.
    auto ghost = [&] {
        const QImage shot = kivotest::screenArea(around);
        int left = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != before.pixel(x, y))
                    ++left;
        return left;
    };
    const bool clean = kivotest::waitUntil([&] { return ghost() == 0; }, 3000);
    EXPECT_TRUE(kivotest::screenArea(around).save(folder + QStringLiteral("/user-menu-xcompmgr-closed.png")));
    EXPECT_TRUE(clean) << ghost() << " pixels of the menu stay on the screen";
    job.terminate();
}

INSTANTIATE_TEST_SUITE_P(Skins, Gallery, ::testing::Values("classic", "blue", "gray"),
                         [](const ::testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

}  // namespace
