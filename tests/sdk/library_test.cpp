// The shared library as the host loads it: the six exports by name and
// nothing of the SDK's inside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "oslayer/library.h"
#include "sdk/portalkit.h"

namespace {

TEST(SharedLibraryTest, ExportsTheSixFunctionsOnly) {
    const char* dist = std::getenv("KIVO_DIST_DIR");
    ASSERT_TRUE(dist && *dist);
    kos::Library lib = kos::Library::loadFrom(dist, "portalkit.dll");
    ASSERT_TRUE(lib.loaded()) << lib.error();
    for (const char* name : {"InitWqmSDK", "DoQmLogin", "DoQmLogout", "DoQmPay", "GetQmVersion", "SetGameProcessId"})
        EXPECT_NE(nullptr, lib.symbol(name)) << name;
    auto version = lib.function<const char* (*)()>("GetQmVersion");
    ASSERT_NE(nullptr, version);
    EXPECT_STREQ("1.3.5", version());
    // The SDK's own classes stay inside, and so do the OS layer and the
    // engine's host side it is built with: a host's copies never mix with
    // them.
    EXPECT_EQ(nullptr, lib.symbol("_ZN9portalkit7Session8InstanceEv"));
    EXPECT_EQ(nullptr, lib.symbol("_ZN3kos11programDirB5cxx11Ev"));
    EXPECT_EQ(nullptr, lib.symbol("_ZN7kivoweb6engineEv"));
}

}  // namespace
