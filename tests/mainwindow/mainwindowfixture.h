#pragma once
// The main window's tests: a sandbox with a program folder holding the real
// relay and a one-game catalogue, and settings that need no login.
#include <QApplication>
#include <QMouseEvent>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gamefixtures.h"
#include "services/global.h"
#include "guiapp.h"
#include "oslayer/text.h"
#include "oslayer/winbus.h"
#include "protocol/relaydefs.h"
#include "sandbox.h"

namespace kivotest {

class MainWindowTest : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        guiApplication();
        prog = sandbox.useProgramDir();
        const char* dist = std::getenv("KIVO_DIST_DIR");
        ASSERT_TRUE(dist) << "KIVO_DIST_DIR names the staged program folder";
        std::filesystem::copy_file(std::string(dist) + "/KivoNetRender", prog + "KivoNetRender");
        kivotest::writeCatalogue(
            prog,
            kivotest::catalogueXml({kivotest::gameXml("82", "<Name>Vek英雄</Name><InstallDir>VekHero</InstallDir>")}));
        CSettings& settings = CGlobal::instance()->m_settings;
        settings.m_general.NeedLoginOnStartup = false;
        settings.m_general.MiniToTray = false;
        settings.m_source.SourceType.clear();
        settings.m_game.InstallPath = kos::utf8ToWide(sandbox.path("Games"));
        std::filesystem::create_directories(sandbox.path("Games"));
    }

    std::string logText() const { return kivotest::logText(); }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    static kos::BusMessage copyData(uint64_t code, const std::string& bytes) {
        return kos::copyDataMessage(code, bytes);
    }
    template <typename Record>
    static std::string bytesOf(const Record& r) {
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    }
    static kos::WindowRef relayWindow() { return kos::findWindow(RELAY_WINDOW_CLASS, RELAY_WINDOW_TITLE); }

    std::string prog;
};

// The same, with an account logged in as a login would leave it.
class LoggedInTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        CKivoAccount& account = CGlobal::instance()->m_account;
        account.AccountName = QStringLiteral("player01");
        account.NickName = QStringLiteral("玩家一号");
        account.Token = QStringLiteral("token-1");
    }
};

// A press of button at local in target, a move of the pointer by travel with
// the button held, and the release: what dragging a window by hand sends.
inline void dragBy(QWidget* target, QPoint local, QPoint travel, Qt::MouseButton button) {
    const QPoint global = target->mapToGlobal(local);
    auto send = [target](QEvent::Type type, QPoint at, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(type, target->mapFromGlobal(at), at, b, held, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, global, button, button);
    send(QEvent::MouseMove, global + travel, Qt::NoButton, button);
    send(QEvent::MouseButtonRelease, global + travel, button, Qt::NoButton);
    // After the release the pointer moves the window no more.
    send(QEvent::MouseMove, global + travel * 2, Qt::NoButton, Qt::NoButton);
}

}  // namespace kivotest
