#include "platformpages.h"

#include <string>

#include "libcommon/globalservice.h"
#include "services/global.h"

namespace {

// The entries of linknode.cfg that are pages; the others are services
// that no view shows.
std::wstring WebUrlSetting::*const kPageEntries[] = {
    &WebUrlSetting::OfficialForum, &WebUrlSetting::NewAdPush,     &WebUrlSetting::HeroData,
    &WebUrlSetting::LiveVideo,     &WebUrlSetting::HelpFeedback,  &WebUrlSetting::PassportUrl,
    &WebUrlSetting::Register,      &WebUrlSetting::RegetPassword, &WebUrlSetting::WxQQLogin,
    &WebUrlSetting::AdUrlOnLogin,  &WebUrlSetting::SurveyUrl,     &WebUrlSetting::AccountCenter,
    &WebUrlSetting::OfficialSite,
};

// The applications list that the game page of its game shows
// (games/gamedetail_contents.cpp).
const char* const kAppsPage = "https://apps.kivogame.com/";

}  // namespace

QStringList PlatformPageAddresses() {
    const CSettings& settings = AppSettings();
    QStringList addresses;
    auto add = [&addresses](const std::wstring& address) {
        if (!address.empty())
            addresses << QString::fromStdWString(address);
    };
    for (std::wstring WebUrlSetting::*entry : kPageEntries)
        add(settings.m_webUrl.*entry);
    addresses << QLatin1String(kAppsPage);
    add(settings.m_source.CustomUrl);
    add(settings.m_source.CustomMainUrl);
    // The games' pages, from the catalogue as the game service read it.
    for (const std::wstring& page : CGlobalService::Instance().Manager().CataloguePages())
        add(page);
    return addresses;
}

bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}
