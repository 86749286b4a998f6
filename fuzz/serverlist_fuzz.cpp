// Server lists in each game's format, plain or scrambled.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzfiles.h"
#include "libcommon/serverlist.h"
#include "oslayer/text.h"

// Writes the input to one file and has three games' readers load it in turn, all into the same
// list, which is not emptied here in between.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring path = kos::utf8ToWide(fuzzfiles::write("serverlist.ini", data, size));
    std::vector<ServerItem> list;
    std::string md5;
    CVekHero::GetServerList(path, list, md5);
    CBimzo::GetServerList(path, list);
    CDravo::GetServerList(path, list);
    return 0;
}
