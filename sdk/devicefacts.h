#pragma once
// Facts about the machine that the statistics and the addresses use, and
// the values the SDK keeps for the user in its own INI file (the place of
// the per-user registry values on this platform).
#include <string>

namespace portalkit {

class DeviceManager {
public:
    static DeviceManager& Instance();
    virtual ~DeviceManager() = default;

    // "Linux-" + the system's short name (e.g. "Linux-Debian12"), or
    // "unknown OperatingSystem." when the system does not say.
    virtual std::string GetOsName();
    // Width "*" height of the primary screen in pixels, "0*0" without one.
    virtual std::string GetScreenSize();
    // "%02X-%02X-%02X-%02X-%02X-%02X" of the first network adapter with a
    // 6-byte address; "" when there is none.
    virtual std::string GetMacAddress();
};

// Major version of the browser engine that shows the SDK's pages.
int GetIEMajorVersion();

// Records the document mode the host's pages should run in, under the host
// program's file name.
void SetBrowserEmulation(int value);

// The SDK's own per-user INI file: $XDG_CONFIG_HOME/Quix/portalkit.ini.
// It keeps the login, so every write makes it owner-only.
std::string SdkUserFolder();
std::string SdkUserIniPath();
constexpr unsigned kSdkUserIniMode = 0600;

}  // namespace portalkit
