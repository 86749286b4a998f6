#pragma once
// Facts about the system: its name and version, word size, the network
// adapter's address, the user we run as, and whether we hold administrator
// rights.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kos {

struct OsRelease {
    std::string id;          // "debian"
    std::string versionId;   // "12"
    std::string name;        // "Debian GNU/Linux"
    std::string prettyName;  // "Debian GNU/Linux 12 (bookworm)"
};

// Reads an os-release file; with an empty path /etc/os-release, else
// /usr/lib/os-release. False when none can be read.
bool readOsRelease(OsRelease& out, std::string_view path = {});

// Short name: the id with a capital first letter and the version id, e.g.
// "Debian12"; empty when unknown.
std::string osShortName(const OsRelease& os);
std::string osShortName();

// Long description: the pretty name, the kernel release and the word size,
// e.g. "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64), 64-bit".
std::string osDisplayName();

struct KernelVersion {
    unsigned major = 0, minor = 0, patch = 0;
};
KernelVersion kernelVersion();

// The system runs 64-bit programs.
bool is64BitSystem();

// Bytes of the first network interface (by interface index) that is not a
// loopback and has a 6-byte address that is not all zero; empty when none.
// netDir is the sysfs folder of interfaces (tests give their own).
std::vector<uint8_t> macAddress(std::string_view netDir = "/sys/class/net");

// The user whose rights the process has (its effective user id).
unsigned effectiveUserId();
bool isRoot();
// Root, or a member of one of the groups that administer the system
// ("sudo", "wheel", "admin").
bool isUserInAdminGroup();

// Whether we can create files in the folder; a folder that does not exist
// yet counts when its deepest existing ancestor is writable.
bool canWriteFolder(std::string_view folder);

// Administrator rights as the system needs them: root, or every given
// folder writable.
bool hasAdminRights(const std::vector<std::string>& folders);

}  // namespace kos
