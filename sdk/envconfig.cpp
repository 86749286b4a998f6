/*
 * Reads one section of the environment file at each call and keeps nothing itself, with built-in
 * fallbacks for the hosts and addresses.
 */
#include "envconfig.h"

#include "oslayer/ini.h"
#include "oslayer/paths.h"
#include "oslayer/text.h"

namespace portalkit {

namespace {

const wchar_t kSection[] = L"QmEnvironment";

// An empty value counts like a missing key: both arrive as "" and give the fallback.
std::string orDefault(const wchar_t* key, const char* fallback) {
    std::string v = EnvConfig::GetUtf8(key);
    return v.empty() ? std::string(fallback) : v;
}

}  // namespace

// The file name is appended directly, so this relies on programDir ending in a slash.
std::string EnvConfig::FilePath() { return kos::programDir() + "pcQuix_env.ini"; }

std::wstring EnvConfig::Get(const wchar_t* key) { return kos::iniGetString(FilePath(), kSection, key, L"", 260); }

std::string EnvConfig::GetUtf8(const wchar_t* key) { return kos::wideToUtf8(Get(key)); }

std::string EnvConfig::SdkApiHost() { return orDefault(L"SdkApiHost", "sdkapi.pcquix.com"); }
std::string EnvConfig::AntiAddictHost() { return orDefault(L"AntiAddictHost", "fcm.pcquix.com"); }
std::string EnvConfig::StatHost() { return orDefault(L"StatHost", "stat.pcquix.com"); }
std::string EnvConfig::CookieRoot() { return orDefault(L"CookieRoot", "http://pcquix.com/"); }
std::string EnvConfig::ServiceUrl() { return orDefault(L"ServiceUrl", "https://user.pcquix.com/kf/im"); }

}  // namespace portalkit
