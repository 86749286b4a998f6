/*
 * Checks what the system queries report by feeding them made-up files: an os-release text and a
 * folder tree of network interfaces, both written below the test's sandbox. The same queries are
 * then asked of the running machine, where only loose claims can hold, since its system and
 * hardware are not known. The last case checks folder permissions and splits on whether the tests
 * run as root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "oslayer/sysinfo.h"
#include "sandbox.h"

namespace {

class SysInfo : public kivotest::SandboxTest {};

TEST_F(SysInfo, ShortNameFromOsRelease) {
    // The short name is ID with its first letter raised, followed by VERSION_ID, so debian and 12
    // give Debian12. Either kind of quote and CR LF line ends are dropped, a missing version adds
    // nothing, and without an ID the name is empty even though NAME is set.
    struct Case {
        const char* text;
        const char* shortName;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
         "Debian12"},
        {"NAME=\"Ubuntu\"\r\nVERSION_ID=\"22.04\"\r\nID=ubuntu\r\n", "Ubuntu22.04"},
        {"ID='arch'\n# rolling, no version\n", "Arch"},
        {"NAME=Mystery\n", ""},
    };
    for (const auto& c : cases) {
        kivotest::writeFile(sandbox.path("os-release"), c.text);
        kos::OsRelease os;
        ASSERT_TRUE(kos::readOsRelease(os, sandbox.path("os-release")));
        EXPECT_EQ(kos::osShortName(os), c.shortName) << c.text;
    }
    kos::OsRelease os;
    EXPECT_FALSE(kos::readOsRelease(os, sandbox.path("missing")));

    // This machine's own answer is the same reading of its file.
    kos::OsRelease mine;
    if (kos::readOsRelease(mine)) {
        EXPECT_EQ(kos::osShortName(), kos::osShortName(mine));
    }
    EXPECT_NE(kos::osDisplayName().find(", 64-bit"), std::string::npos);
    EXPECT_TRUE(kos::is64BitSystem());
    EXPECT_GT(kos::kernelVersion().major, 2u);
}

TEST_F(SysInfo, MacAddressOfTheFirstRealInterface) {
    // Among the Ethernet entries (type 1) with a usable address the lowest ifindex wins, not the
    // order of listing: eth0 with 4 beats eth1 with 5. The broken entry has index 0, so it would
    // win if its address were not refused.
    struct Iface {
        const char* name;
        const char* type;
        const char* index;
        const char* address;
    } ifaces[] = {
        {"lo", "772", "1", "00:00:00:00:00:00"},
        {"dummy0", "1", "2", "00:00:00:00:00:00"},  // all zero: no address
        {"ib0", "32", "3", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:bc:de"},
        {"eth1", "1", "5", "52:54:00:aa:bb:02"},
        {"eth0", "1", "4", "52:54:00:AA:BB:01"},
        {"broken", "1", "0", "zz:54:00:aa:bb:02"},
    };
    for (const auto& i : ifaces) {
        const std::string dir = sandbox.path(std::string("net/") + i.name + "/");
        kivotest::writeFile(dir + "type", std::string(i.type) + "\n");
        kivotest::writeFile(dir + "ifindex", std::string(i.index) + "\n");
        kivotest::writeFile(dir + "address", std::string(i.address) + "\n");
    }
    EXPECT_EQ(kos::macAddress(sandbox.path("net")), (std::vector<uint8_t>{0x52, 0x54, 0x00, 0xaa, 0xbb, 0x01}));
    EXPECT_TRUE(kos::macAddress(sandbox.path("nothing")).empty());
    auto real = kos::macAddress();
    EXPECT_TRUE(real.empty() || real.size() == 6);
}

TEST_F(SysInfo, WritableFolders) {
    EXPECT_TRUE(kos::canWriteFolder(sandbox.root()));
    EXPECT_TRUE(kos::canWriteFolder(sandbox.path("not/yet/made")));  // may be created
    kivotest::writeFile(sandbox.path("file"), "x");
    EXPECT_FALSE(kos::canWriteFolder(sandbox.path("file")));
    EXPECT_FALSE(kos::canWriteFolder(sandbox.path("file/below")));

    // Root has its rights whatever the paths, even for a plain file; the checks below need a user
    // whom mode 0555 really stops.
    if (kos::isRoot()) {
        EXPECT_TRUE(kos::hasAdminRights({sandbox.path("file")}));
        EXPECT_TRUE(kos::isUserInAdminGroup());
        return;
    }
    ::mkdir(sandbox.path("locked").c_str(), 0555);
    EXPECT_FALSE(kos::canWriteFolder(sandbox.path("locked")));
    EXPECT_FALSE(kos::canWriteFolder(sandbox.path("locked/inner")));
    EXPECT_TRUE(kos::hasAdminRights({sandbox.root(), sandbox.path("data/Kivo.net")}));
    // One locked folder in the list is enough to refuse.
    EXPECT_FALSE(kos::hasAdminRights({sandbox.root(), sandbox.path("locked")}));
    ::chmod(sandbox.path("locked").c_str(), 0755);
}

}  // namespace
