/*
 * Turns what the system helpers report into texts, each with a fallback for a machine that does
 * not answer, and settles where the user's files lie: the INI file and the cookie file both build
 * on SdkUserFolder.
 */
#include "devicefacts.h"

#include <cstdio>

#include "oslayer/ewmh.h"
#include "oslayer/files.h"
#include "oslayer/ini.h"
#include "oslayer/paths.h"
#include "oslayer/sysinfo.h"
#include "oslayer/text.h"

namespace portalkit {

namespace {

// The SDK's pages run in the bundled engine, which is always a current one.
constexpr int kBrowserEngineMajorVersion = 11;

}  // namespace

DeviceManager& DeviceManager::Instance() {
    static auto* instance = new DeviceManager();
    return *instance;
}

std::string DeviceManager::GetOsName() {
    const std::string name = kos::osShortName();
    return name.empty() ? std::string("unknown OperatingSystem.") : "Linux-" + name;
}

std::string DeviceManager::GetScreenSize() {
    // Zero from the start, so a call that sets nothing yields "0*0".
    int width = 0, height = 0;
    kos::x11ScreenSize(width, height);
    return std::to_string(width) + "*" + std::to_string(height);
}

std::string DeviceManager::GetMacAddress() {
    const std::vector<uint8_t> mac = kos::macAddress();
    // The format below reads six bytes, so another length has to leave here. The text needs 12
    // digits, 5 dashes and the final zero: 18.
    if (mac.size() != 6)
        return std::string();
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

int GetIEMajorVersion() { return kBrowserEngineMajorVersion; }

std::string SdkUserFolder() { return kos::specialFolder(kos::SpecialFolder::RoamingAppData) + "/Quix"; }

std::string SdkUserIniPath() { return SdkUserFolder() + "/portalkit.ini"; }

void SetBrowserEmulation(int value) {
    if (!kos::makeDirectories(SdkUserFolder()))
        return;
    std::string program = kos::programFilePath();
    // "/opt/game/run" gives "run"; without a slash, npos + 1 wraps to 0 and the whole text stays.
    program = program.substr(program.find_last_of('/') + 1);
    kos::iniWriteString(SdkUserIniPath(), L"FEATURE_BROWSER_EMULATION", kos::utf8ToWide(program),
                        std::to_wstring(value), kSdkUserIniMode);
}

}  // namespace portalkit
