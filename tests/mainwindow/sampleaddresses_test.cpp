// The sample run's addresses: every page the lobby and the SDK open, built
// as they build them from the files the sample platform gives the program
// folder, is served by the sample platform (nothing answers "not found").
#include <gtest/gtest.h>

#include <QUrl>

#include <filesystem>
#include <string>
#include <vector>

#include "services/global.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"
#include "oslayer/http.h"
#include "oslayer/ini.h"
#include "oslayer/text.h"
#include "sampleplatform.h"

namespace {

using SampleAddressesTest = kivotest::LoggedInTest;

TEST_F(SampleAddressesTest, EveryPageTheSampleRunOpensIsServed) {
    kivotest::SamplePlatform platform;
    ASSERT_TRUE(platform.start(sandbox.path("platform"))) << platform.error();
    // Names the sample platform's own CA file for the certificate check, which the https address
    // in the list below has to pass. It is set before the first fetch.
    sandbox.setEnv("CURL_CA_BUNDLE", platform.caFile());
    // What scripts/run-sample copies over the program folder.
    const std::string site = platform.stateDir() + "/site/lobby/";
    // The fixture has already put files into the program folder, and without overwrite_existing
    // the copy would throw on the first name that exists in both.
    std::filesystem::copy(site, prog,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    CSettings& settings = CGlobal::instance()->m_settings;
    // This has to follow the copy, since linknode.cfg comes with it. The reference taken next then
    // sees the loaded addresses.
    settings.LoadWebUrl(kos::utf8ToWide(prog + "linknode.cfg"));
    const WebUrlSetting& web = settings.m_webUrl;

    // A role on the chosen server, for the video page with a role.
    CKivoAccount& account = CGlobal::instance()->m_account;
    // The role's GUID and the one set below must both be 7001, or the account's chosen role would
    // match nothing. The role name is kept as ANSI bytes, hence the conversion.
    RoleInfo role;
    role.GUID = "7001";
    role.RoleName = kos::wideToAnsi(L"剑圣");
    account.Roles = {role};
    CGlobal::instance()->m_guid.SetGuid(QStringLiteral("7001"));

    const auto wide = [](const std::wstring& w) { return kos::wideToUtf8(w); };
    const std::string sdkHost =
        kos::wideToUtf8(kos::iniGetString(prog + "pcQuix_env.ini", L"QmEnvironment", L"SdkApiHost"));
    const std::string serviceUrl =
        kos::wideToUtf8(kos::iniGetString(prog + "pcQuix_env.ini", L"QmEnvironment", L"ServiceUrl"));
    ASSERT_FALSE(sdkHost.empty());
    // Keep the video row fourth, because the check after the table picks it by index. Its address
    // is encoded, as the role name isn't ASCII.
    const std::vector<std::pair<const char*, std::string>> pages = {
        {"pushed page", wide(web.NewAdPush)},
        {"customer service", MainWindow::CustomerPageUrl().toStdString()},
        {"coin page", MainWindow::CoinPageUrl().toStdString()},
        {"video with role", QUrl(MainWindow::VideoPageUrl()).toEncoded().toStdString()},
        {"video centre", wide(web.LiveVideo)},
        {"forum and game home", wide(web.OfficialForum)},
        {"survey", wide(web.SurveyUrl)},
        {"help", wide(web.HelpFeedback)},
        {"reset password", wide(web.RegetPassword)},
        {"register", wide(web.Register)},
        {"activity", wide(web.AdUrlOnLogin)},
        {"account centre", wide(web.AccountCenter)},
        {"sdk portal login", "http://" + sdkHost + "/portal/login.html"},
        {"sdk portal pay", "http://" + sdkHost + "/portal/pay.html"},
        {"sdk portal notice", "http://" + sdkHost + "/portal/notice.html"},
        {"sdk real name", "https://" + sdkHost + "/v2/service/heartbeat/realname?uid=10003&gameId=g&stage=1"},
        {"sdk customer service", serviceUrl},
    };
    // The name parameter shows that the address was built for a role; without it the loop would
    // fetch a different page from the one the row names.
    EXPECT_NE(pages[3].second.find("list.html?name="), std::string::npos) << pages[3].second;
    for (const auto& [what, url] : pages) {
        kos::HttpRequest request;
        request.url = url;
        const kos::HttpResult reply = kos::httpFetch(request);
        // EXPECT rather than ASSERT, so one dead page doesn't hide the others. The body is
        // searched too, since a page saying "not found" can come with a good status.
        EXPECT_TRUE(reply.ok) << what << ": " << url << " answered " << reply.status << " " << reply.message;
        EXPECT_EQ(reply.body.find("not found"), std::string::npos) << what << ": " << url;
        EXPECT_NE(reply.contentType.find("text/html"), std::string::npos) << what << ": " << url;
    }
}

}  // namespace
