#pragma once
// What the account, bridge and SDK tests share: a sandbox with its own
// program folder, an application object, the sample platform with the
// lobby's addresses pointed at it, a recording stand-in for the screens, a
// fake game client, and readers of the analytics reports and the log.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <string>
#include <vector>

#include "services/accountscreens.h"
#include "libcommon/applog.h"
#include "fakeportalkit.h"
#include "services/bridge/gamebridge.h"
#include "services/global.h"
#include "services/httphelper.h"
#include "oslayer/clock.h"
#include "oslayer/text.h"
#include "qtapp.h"
#include "sampleplatform.h"
#include "sandbox.h"
#include "libcommon/textutil.h"
#include "waituntil.h"

namespace accounttest {

using kivotest::waitUntil;

// Records what the services ask of the screens; real-name dialogs answer
// dialogAnswer.
class RecordingScreens : public IAccountScreens {
public:
    struct Dialog {
        RealNameDialog dialog;
        QWidget* parent;
        bool closable;
        QString phone;
    };

    void ShowMessageBox(const QString& title, const QString& text) override { boxes.push_back({title, text}); }
    void ShowErrorBox(const QString& title, const QString& text) override { errorBoxes.push_back({title, text}); }
    int RunRealNameDialog(RealNameDialog dialog, QWidget* parent, bool closable, const QString& phone) override {
        dialogs.push_back({dialog, parent, closable, phone});
        return dialogAnswer;
    }
    void SdkLoginFinished(bool loggedIn) override { sdkLogins.push_back(loggedIn); }

    int dialogAnswer = 0;
    std::vector<Dialog> dialogs;
    std::vector<std::pair<QString, QString>> boxes;
    std::vector<std::pair<QString, QString>> errorBoxes;
    std::vector<bool> sdkLogins;
};

// The JSON objects in a byte stream without delimiters.
inline std::vector<QByteArray> splitObjects(const QByteArray& bytes) {
    std::vector<QByteArray> objects;
    int depth = 0, start = -1;
    bool inText = false, escaped = false;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inText) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{') {
            if (depth++ == 0)
                start = i;
        } else if (c == '}' && depth > 0 && --depth == 0) {
            objects.push_back(bytes.mid(start, i - start + 1));
        }
    }
    return objects;
}

// A game client on the bridge's port.
class FakeGame {
public:
    explicit FakeGame(int port, const QHostAddress& address = QHostAddress::LocalHost) {
        socket.connectToHost(address, static_cast<quint16>(port));
        waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // Waits until count objects have arrived in all and returns them.
    std::vector<QByteArray> replies(size_t count) {
        waitUntil([&] {
            received += socket.readAll();
            return splitObjects(received).size() >= count;
        });
        received += socket.readAll();
        return splitObjects(received);
    }
    QByteArray reply() {
        std::vector<QByteArray> all = replies(1);
        return all.empty() ? QByteArray() : all.back();
    }

    QTcpSocket socket;
    QByteArray received;
};

class AccountFixture : public kivotest::SandboxTest {
protected:
    void SetUp() override {
        sandbox.useProgramDir();
        fakeportalkit::reset();
        SetAccountScreens(&screens);
    }
    void TearDown() override {
        SetAccountScreens(nullptr);
        kos::setTimeScale(1.0);
    }

    static CGlobal& global() { return *CGlobal::instance(); }
    static CKivoAccount& account() { return global().m_account; }
    static CKivoLogin& bridge() { return GameBridge(); }

    // Starts the sample platform and points the lobby's addresses at it.
    void startPlatform() {
        ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
        WebUrlSetting& w = global().m_settings.m_webUrl;
        w.LoginAPI = url("/sdk/Rv7Hn4W.lg");
        w.PayLimit = url("/sdk/checkoutpaylimit");
        w.Captcha = url("/sdk/Kt3Wz8d");
        w.CaptchaLogin = url("/sdk/v2/captcha.login");
        w.RoleService = url("");
        w.ActivityHost = url("");
        w.SdkApiUrl = url("");
        w.DataUpUrl = url("/api/index?serviceCode=30003");
    }
    std::wstring url(const std::string& path) const { return kos::utf8ToWide(platform.url(path)); }

    // The texts of the analytics reports (event 31) queued so far.
    static std::vector<std::string> reports() {
        std::vector<std::string> texts;
        for (;;) {
            CHttpHelper::LogPair pair = CHttpHelper::GetInstance().PopFirstLog();
            if (pair.second.empty())
                return texts;
            if (pair.second.find("&dataType=31&") == std::string::npos)
                continue;
            const size_t at = pair.second.find("&extend=");
            if (at == std::string::npos)
                continue;
            std::string extend = pair.second.substr(at + 8);
            extend = extend.substr(0, extend.find('&'));
            texts.push_back(UrlDecode(extend));
        }
    }

    std::string logText() const {
        return kivotest::readFile(sandbox.path("Log/KivoNet-" + kos::wideToUtf8(LogDateText()) + ".log"));
    }

    // The request log's lines for path.
    std::vector<std::string> requestsTo(const std::string& path) const {
        std::vector<std::string> lines;
        for (const std::string& line : platform.requests())
            if (line.find("\"path\":\"" + path + "\"") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    TestApp<QCoreApplication> app;
    RecordingScreens screens;
    kivotest::SamplePlatform platform;
};

}  // namespace accounttest
